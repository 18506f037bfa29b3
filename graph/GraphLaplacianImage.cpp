#include "graph/GraphLaplacianImage.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/Log.h"
#include "sdk/lib/SharedImage.h"
#include "sdk/lib/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		constexpr float kEpsilon = 1e-5f;

		// Sum over the channels of |float(a_c) - float(b_c)|, in ascending channel order.
		template <typename T>
		struct ChannelDifference
		{
			const T* data;
			int channels;
			float operator()(size_t a, size_t b) const
			{
				float d = 0.f;
				const T* pa = data + a * size_t(channels);
				const T* pb = data + b * size_t(channels);
				for (int c = 0; c < channels; ++c)
					d += std::fabs(float(pa[c]) - float(pb[c]));
				return d;
			}
		};
	}

	GraphLaplacianImage::GraphLaplacianImage() = default;

	GraphLaplacianImage::~GraphLaplacianImage() = default;

	bool GraphLaplacianImage::fitsMatrix(size_t nodes, size_t entriesPerColumn)
	{
		const size_t limit = size_t(std::numeric_limits<int>::max());
		if (nodes > limit || nodes * entriesPerColumn > limit)
		{
			QV_LOG(Log::Warning, "", "Maximum matrix size exceeded");
			return false;
		}
		return true;
	}

	void GraphLaplacianImage::generateGraph(SharedImage& image, SharedImage& labels)
	{
		this->image = &image;
		this->labels = &labels;
		if (image.descriptor().slices > 1)
			generateGraph3D(&image);
		else
			generateGraph2D(&image);

		auto* labelImage = dynamic_cast<TypedImage<uint8_t>*>(labels.mem());
		const ImageDescriptor id = image.descriptor();
		if (!labelImage || labelImage->channels() != 1 || labelImage->dimensions() != id.dimensions())
		{
			// Seeds of another grid would name nodes the graph does not have.
			QV_LOG(Log::Error, "", "Problem with label image");
			laplacian.resize(0, 0);
			seedValues.clear();
			seedIndices.clear();
			unknownIndices.clear();
			return;
		}
		generateSeeds(labelImage);
	}

	void GraphLaplacianImage::generateGraph2D(SharedImage* image)
	{
		laplacian.resize(0, 0);
		if (!image)
			return;
		const PixelType type = image->descriptor().pixelType;
		Utils::typeSwitch(type, [&]<typename T>() { generateGraph2D<T>(dynamic_cast<TypedImage<T>*>(image->mem())); });
	}

	void GraphLaplacianImage::generateGraph3D(SharedImage* image)
	{
		laplacian.resize(0, 0);
		if (!image)
			return;
		const PixelType type = image->descriptor().pixelType;
		Utils::typeSwitch(type, [&]<typename T>() { generateGraph3D<T>(dynamic_cast<TypedImage<T>*>(image->mem())); });
	}

	template <typename T>
	void GraphLaplacianImage::generateGraph2D(TypedImage<T>* image)
	{
		if (!image)
			return;
		buildGridLaplacian(image->width(), image->height(), 1, ChannelDifference<T>{image->pointer(), image->channels()});
	}

	template <typename T>
	void GraphLaplacianImage::generateGraph3D(TypedImage<T>* image)
	{
		if (!image)
			return;
		buildGridLaplacian(image->width(), image->height(), image->slices(),
						   ChannelDifference<T>{image->pointer(), image->channels()});
	}

	void GraphLaplacianImage::generateSeeds(TypedImage<uint8_t>* labels)
	{
		seedValues.clear();
		seedIndices.clear();
		unknownIndices.clear();
		if (!labels)
			return;
		const size_t n = labels->elementCount();
		if (n == 0)
			return;
		if (unknownIndices.capacity() < n)
		{
			// Most nodes of a segmentation are unknown: room for all of them at once, on huge
			// pages, instead of growing the list step by step.
			std::vector<size_t>().swap(unknownIndices);
			unknownIndices.reserve(n);
			adviseHugePages(unknownIndices.data(), sizeof(size_t) * n);
		}
		const uint8_t* data = labels->pointer();
		const double scale = labels->scale(), shift = labels->shift();
		const int L = int(activeLabel.value);
		const size_t W = size_t(labels->width()), H = size_t(labels->height()), D = size_t(labels->slices());
		const size_t plane = W * H;
		const bool edges = imageEdgesAsBackground.value;
		for (size_t i = 0; i < n; ++i)
		{
			const int r = int(std::trunc(double(data[i]) / scale - shift + 0.5));
			if (r == L)
			{
				seedIndices.push_back(i);
				seedValues.push_back(1.f);
				continue;
			}
			if (r == L + 1)
			{
				seedIndices.push_back(i);
				seedValues.push_back(0.f);
				continue;
			}
			if (edges)
			{
				// One slice: its border rows and columns; a volume: its six faces.
				const size_t z = i / plane, y = (i - z * plane) / W, x = i - z * plane - y * W;
				const bool border = x == 0 || x + 1 == W || y == 0 || y + 1 == H || (D > 1 && (z == 0 || z + 1 == D));
				if (border)
				{
					seedIndices.push_back(i);
					seedValues.push_back(0.f);
					continue;
				}
			}
			unknownIndices.push_back(i);
		}
	}

	void GraphLaplacianImage::generateImageFromVector(const Eigen::VectorXf& x, SharedImage& out) const
	{
		if (size_t(x.size()) != unknownIndices.size())
		{
			QV_LOG(Log::Warning, "", "Problem in vector size");
			return;
		}
		MemImage* mem = out.mem();
		auto* floats = dynamic_cast<TypedImage<float>*>(mem);
		auto* bytes = dynamic_cast<TypedImage<uint8_t>*>(mem);
		if (!floats && !bytes)
		{
			// Shift and scale stay as they are: nothing is written into such an image.
			QV_LOG(Log::Error, "", "Problem with label image");
			return;
		}
		const size_t elements = mem->elementCount();
		const bool fits = std::all_of(unknownIndices.begin(), unknownIndices.end(), [&](size_t i) { return i < elements; }) &&
						  std::all_of(seedIndices.begin(), seedIndices.end(), [&](size_t i) { return i < elements; });
		if (!fits)
		{
			QV_LOG(Log::Error, "", "Problem with label image");
			return;
		}
		mem->setScale(1.0);
		mem->setShift(0.0);
		if (floats)
		{
			float* data = floats->pointer();
			for (size_t k = 0; k < unknownIndices.size(); ++k)
				data[unknownIndices[k]] = x[Eigen::Index(k)];
			for (size_t j = 0; j < seedIndices.size(); ++j)
				data[seedIndices[j]] = seedValues[j];
		}
		else
		{
			const uint8_t object = uint8_t(activeLabel.value), background = uint8_t(activeLabel.value + 1);
			uint8_t* data = bytes->pointer();
			for (size_t k = 0; k < unknownIndices.size(); ++k)
				data[unknownIndices[k]] = x[Eigen::Index(k)] > 0.5f ? object : background;
			for (size_t j = 0; j < seedIndices.size(); ++j)
				data[seedIndices[j]] = seedValues[j] > 0.5f ? object : background;
		}
		out.setDirtyMem();
	}

	Eigen::VectorXf GraphLaplacianImage::generateVectorFromImage(const SharedImage& img) const
	{
		Eigen::VectorXf result = Eigen::VectorXf::Zero(Eigen::Index(unknownIndices.size()));
		const Image* reference = labels ? labels->img() : nullptr;
		if (!Image::compatible(img.img(), reference, true, false, false))
		{
			QV_LOG(Log::Error, "", "[GraphLaplacianSuperpixels] Image is not compatible");
			return result;
		}
		if (!img.hasMem())
			return result;
		const MemImage* mem = img.mem();
		const size_t elements = mem->elementCount();
		for (size_t k = 0; k < unknownIndices.size(); ++k)
			if (unknownIndices[k] < elements)
				result[Eigen::Index(k)] = float(mem->valueAt(unknownIndices[k]));
		return result;
	}
}
