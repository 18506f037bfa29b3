/*
 * Builds the pixel graph of an image, sorts its pixels into seeds and unknowns by a label map, and
 * converts between solution vectors and images. Graph generation picks the slice or volume
 * builder, dispatches on the pixel type and hands a channel difference to the shared grid builder,
 * then reads the seeds. The index lists filled there fix the order of every solution vector, so
 * both conversions need them in place first. The label image is kept by pointer and consulted
 * again when an image is turned into a vector.
 */
#include "graph/GraphLaplacianImage.h"
#include "graph/SeedKinds.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		constexpr float kEpsilon = 1e-5f;

		// One channel's |a - b| of stored values, in double, which holds every difference of two
		// integers exactly and of two floats to their own precision, so that values beyond float's
		// whole numbers (2^24) keep their contrast and differences beyond the float range stay
		// finite until they are brought to true values.
		template <typename T>
		double edgeIntensityDifference(T a, T b)
		{
			// Converting before subtracting also keeps unsigned types from wrapping: 3 and 5 give
			// 2, not a huge number.
			return std::fabs(double(a) - double(b));
		}

		// Sum over the channels of |a_c - b_c|, in ascending channel order.
		template <typename T>
		struct ChannelDifference
		{
			const T* data;
			int channels;
			double operator()(size_t a, size_t b) const
			{
				double d = 0.0;
				// Channels are interleaved, so with 3 channels pixel 2 starts at element 6.
				const T* pa = data + a * size_t(channels);
				const T* pb = data + b * size_t(channels);
				for (int c = 0; c < channels; ++c)
					d += edgeIntensityDifference(pa[c], pb[c]);
				return d;
			}
		};
	}

	GraphLaplacianImage::GraphLaplacianImage() = default;

	GraphLaplacianImage::~GraphLaplacianImage() = default;

	bool GraphLaplacianImage::fitsMatrix(size_t nodes, size_t entriesPerColumn)
	{
		const size_t limit = size_t(std::numeric_limits<int>::max());
		// Testing the node count first keeps the product within 64 bits. With 7 entries per column
		// the largest volume has 306783378 nodes, with 5 the largest slice has 429496729.
		if (nodes > limit || nodes * entriesPerColumn > limit)
		{
			QV_LOG(Log::Warning, "", "Maximum matrix size exceeded");
			return false;
		}
		return true;
	}

	float GraphLaplacianImage::differenceRangeFloor(float dmax)
	{
		// A largest difference of 0.01 gives a floor of 1e-7, while 200 gives 1e-5. The floor
		// keeps beta finite when all differences are equal and dmax - dmin is 0.
		return dmax > 0.f && dmax < 1.f ? kEpsilon * dmax : kEpsilon;
	}

	void GraphLaplacianImage::generateGraph(SharedImage& image, SharedImage& labels)
	{
		this->image = &image;
		this->labels = &labels;
		// Both calls are virtual, so a derived graph can replace the slice builder and still share
		// the label check and the seeds below.
		if (image.descriptor().slices > 1)
			generateGraph3D(&image);
		else
			generateGraph2D(&image);

		// The cast gives null for any pixel type but unsigned 8-bit, which the next check rejects
		// together with extra channels and other dimensions.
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
		// The seeds are read even if the build above left the Laplacian at 0 x 0; buildGridSystem
		// then refuses the graph because its size does not match the grid.
		generateSeeds(labelImage);
	}

	void GraphLaplacianImage::generateGraph2D(SharedImage* image)
	{
		// Emptied before anything can return early, so a missing image or one without matching
		// memory does not keep the previous graph.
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
		// The shift cancels out of a difference, so only the scale is needed: with a scale of 2,
		// stored values 10 and 4 differ by 6 * 0.5 = 3. The absolute value keeps differences
		// non-negative under a negative scale.
		buildGridLaplacian(image->width(), image->height(), 1, ChannelDifference<T>{image->pointer(), image->channels()},
						   1.0 / std::abs(image->scale()));
	}

	template <typename T>
	void GraphLaplacianImage::generateGraph3D(TypedImage<T>* image)
	{
		if (!image)
			return;
		buildGridLaplacian(image->width(), image->height(), image->slices(),
						   ChannelDifference<T>{image->pointer(), image->channels()}, 1.0 / std::abs(image->scale()));
	}

	void GraphLaplacianImage::generateSeeds(TypedImage<uint8_t>* labels)
	{
		// Only the lists are rebuilt here and the Laplacian is not touched, since the edge weights
		// do not depend on the labels.
		seedValues.clear();
		seedIndices.clear();
		unknownIndices.clear();
		if (!labels)
			return;
		const size_t n = labels->elementCount();
		if (n == 0)
			return;

		// What each stored label value makes of its pixel.
		using Kind = SeedKind;
		using enum SeedKind;
		// A byte has 256 possible values, so scale, shift and active label are resolved once and
		// each pixel costs one table read.
		const std::array<Kind, 256> kinds = seedKindsOfStoredValues(labels->scale(), labels->shift(), int(activeLabel.value));
		const uint8_t* data = labels->pointer();
		const size_t W = size_t(labels->width()), H = size_t(labels->height()), D = size_t(labels->slices());
		const bool edges = imageEdgesAsBackground.value;
		// Unlabelled border pixels count as background: in one slice its border rows and columns,
		// in a volume its six faces.
		auto kindAt = [&](size_t row, size_t x, size_t i)
		{
			// A labelled pixel keeps its kind even on the border; the edge option changes unknown
			// ones only.
			const Kind kind = kinds[data[i]];
			if (kind != Unknown || !edges)
				return kind;
			// Rows are numbered through all slices: with H = 3, row 7 is y = 1 in slice z = 2.
			const size_t y = row % H, z = row / H;
			// Without the D > 1 guard every pixel of a single slice would be border, as z is 0 for
			// all of them.
			const bool border = x == 0 || x + 1 == W || y == 0 || y + 1 == H || (D > 1 && (z == 0 || z + 1 == D));
			return border ? Background : Unknown;
		};

		// Two passes over the grid's rows: count the seeds of each row, then write every row's
		// nodes at its place in the lists, which stay in ascending order.
		const size_t rowCount = H * D;
		std::vector<size_t> seedsBefore(rowCount + 1, 0), unknownsBefore(rowCount + 1, 0);
#pragma omp parallel for schedule(static) if ((long long)(rowCount * W) >= kParallelElements)
		for (long long row = 0; row < (long long)rowCount; ++row)
		{
			size_t seeds = 0;
			for (size_t x = 0, i = size_t(row) * W; x < W; ++x, ++i)
				seeds += kindAt(size_t(row), x, i) != Unknown;
			// Stored one place further on, so that the running sum below turns counts into start
			// positions.
			seedsBefore[size_t(row) + 1] = seeds;
			unknownsBefore[size_t(row) + 1] = W - seeds;
		}
		// With W = 4 and rows holding 1, 0 and 2 seeds, seedsBefore becomes 0, 1, 1, 3 and
		// unknownsBefore 0, 3, 7, 9. The third row then writes its seeds from 1 and its unknowns
		// from 7, and the last entries are the list sizes.
		for (size_t row = 0; row < rowCount; ++row)
		{
			seedsBefore[row + 1] += seedsBefore[row];
			unknownsBefore[row + 1] += unknownsBefore[row];
		}
		if (unknownIndices.capacity() < unknownsBefore[rowCount])
		{
			// Most nodes of a segmentation are unknown: their list goes on huge pages.
			std::vector<size_t>().swap(unknownIndices);
			unknownIndices.reserve(unknownsBefore[rowCount]);
			adviseHugePages(unknownIndices.data(), sizeof(size_t) * unknownsBefore[rowCount]);
		}
		unknownIndices.resize(unknownsBefore[rowCount]);
		seedIndices.resize(seedsBefore[rowCount]);
		seedValues.resize(seedsBefore[rowCount]);
#pragma omp parallel for schedule(static) if ((long long)(rowCount * W) >= kParallelElements)
		for (long long row = 0; row < (long long)rowCount; ++row)
		{
			// Each row writes only between its own start and the next row's, so the threads need
			// no locking. Both passes must classify through kindAt alike, or these ranges would
			// overlap.
			size_t seed = seedsBefore[size_t(row)], unknown = unknownsBefore[size_t(row)];
			for (size_t x = 0, i = size_t(row) * W; x < W; ++x, ++i)
			{
				const Kind kind = kindAt(size_t(row), x, i);
				if (kind == Unknown)
					unknownIndices[unknown++] = i;
				else
				{
					seedIndices[seed] = i;
					seedValues[seed++] = kind == Object ? 1.f : 0.f;
				}
			}
		}
	}

	void GraphLaplacianImage::generateImageFromVector(const Eigen::VectorXf& x, SharedImage& out) const
	{
		// The k-th value belongs to the k-th unknown, so a vector solved for other labels has no
		// valid place here.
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
		// All indices are checked before the first write, so a too small image is left whole
		// instead of half filled.
		const bool fits = std::all_of(unknownIndices.begin(), unknownIndices.end(), [&](size_t i) { return i < elements; }) &&
						  std::all_of(seedIndices.begin(), seedIndices.end(), [&](size_t i) { return i < elements; });
		if (!fits)
		{
			QV_LOG(Log::Error, "", "Problem with label image");
			return;
		}
		// Probabilities and labels are written as true values, which any earlier scale or shift
		// would distort on reading.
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
			// With active label 1, a probability of 0.7 writes 1 and one of 0.3 writes 2; exactly
			// 0.5 goes to the background.
			for (size_t k = 0; k < unknownIndices.size(); ++k)
				data[unknownIndices[k]] = x[Eigen::Index(k)] > 0.5f ? object : background;
			for (size_t j = 0; j < seedIndices.size(); ++j)
				data[seedIndices[j]] = seedValues[j] > 0.5f ? object : background;
		}
		out.setDirtyMem();
	}

	Eigen::VectorXf GraphLaplacianImage::generateVectorFromImage(const SharedImage& img) const
	{
		// Every failure below returns this zero vector, whose length still matches the unknowns.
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
		Utils::typeSwitch(mem->type(),
						  [&]<typename T>()
						  {
							  const auto* typed = dynamic_cast<const TypedImage<T>*>(mem);
							  if (!typed)
								  return;
							  const T* data = typed->pointer();
#pragma omp parallel for schedule(static) if ((long long)unknownIndices.size() >= kParallelElements)
							  // Stored values are taken without scale and shift, which suits float
							  // images written by generateImageFromVector with 1 and 0. An index
							  // beyond the image leaves its entry at 0.
							  for (long long k = 0; k < (long long)unknownIndices.size(); ++k)
								  if (unknownIndices[size_t(k)] < elements)
									  result[Eigen::Index(k)] = float(double(data[unknownIndices[size_t(k)]]));
						  });
		return result;
	}
}
