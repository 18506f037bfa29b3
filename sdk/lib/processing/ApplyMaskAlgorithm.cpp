/*
 * Clears the voxels of a frame that lie outside a mask and, on request, trims the frame to what
 * remains. compute calls apply for the frames in turn and, when cropping, builds the inside flags
 * a second time to find the margins it passes to BasicImageProcessing::crop. The flags lie in x,
 * then y, then z order, and clearOutside and insideBounds rely on that order to step through them
 * with one running index. Results are gathered first and only then added to a clone of the set or
 * swapped into the set itself.
 */
#include "sdk/lib/processing/ApplyMaskAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/BasicImageProcessing.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Quorvane
{
	namespace ApplyMaskDetail
	{
		// One byte per voxel of `frame`: 1 where the mask's first channel is not 0 at the voxel.
		std::vector<unsigned char> insideFlags(const SharedImage& frame, const SharedImage& mask)
		{
			const MemImage* m = mask.mem();
			const Eigen::Vector3i d = frame.descriptor().dimensions();
			// The flags start as outside, so a mask without pixels clears the whole frame and
			// voxels skipped below need no write. Bytes, unlike the packed bits of a
			// std::vector<bool>, can be written by several threads at neighbouring positions.
			std::vector<unsigned char> inside(size_t(d.prod()), 0);
			if (!m)
				return inside;
			const bool sameGrid = m->dimensions() == d;
			const Eigen::Matrix4d frameToMask = mask.worldToPixelMatrix() * frame.pixelToWorldMatrix();
			const Eigen::Vector3i md = m->dimensions();
#pragma omp parallel for schedule(static) if ((long long)d.prod() >= kParallelElements)
			for (int z = 0; z < d.z(); ++z)
				for (int y = 0; y < d.y(); ++y)
					for (int x = 0; x < d.x(); ++x)
					{
						int i = x, j = y, k = z;
						if (!sameGrid)
						{
							const Eigen::Vector3d p = (frameToMask * Eigen::Vector4d(x, y, z, 1.0)).head<3>();
							// Rounds to the nearest voxel. The floor matters below zero: -0.6
							// gives floor(-0.1) = -1 and is rejected, where a bare cast would give
							// 0 and pick the border voxel.
							i = int(std::floor(p.x() + 0.5));
							j = int(std::floor(p.y() + 0.5));
							k = int(std::floor(p.z() + 0.5));
							if (i < 0 || j < 0 || k < 0 || i >= md.x() || j >= md.y() || k >= md.z())
								continue;
						}
						inside[size_t(x) + size_t(d.x()) * (size_t(y) + size_t(d.y()) * size_t(z))] =
							m->valueAt(m->index(i, j, k)) != 0.0;
					}
			return inside;
		}

		template <typename T>
		void clearOutside(TypedImage<T>& image, const std::vector<unsigned char>& inside, double zero)
		{
			// `zero` is already a storage value; it is converted to the pixel type once and
			// written to all channels of a voxel.
			const T value = TypedImage<T>::convert(zero);
			const int channels = image.channels();
			T* data = image.pointer();
			const long long n = (long long)inside.size();
#pragma omp parallel for schedule(static) if (n * channels >= kParallelElements)
			for (long long i = 0; i < n; ++i)
				if (!inside[size_t(i)])
					for (int c = 0; c < channels; ++c)
						data[size_t(i) * size_t(channels) + size_t(c)] = value;
		}

		// Voxels to remove at the low and high side of each axis so that only the bounding box of
		// the inside remains; false when nothing is inside.
		bool insideBounds(const std::vector<unsigned char>& inside, const Eigen::Vector3i& d, Eigen::Vector3i& lower,
						  Eigen::Vector3i& upper)
		{
			// Both corners start beyond the opposite end, so the first inside voxel sets them.
			// Without one hi stays -1, and as its axes change together, testing x is enough.
			Eigen::Vector3i lo = d, hi = Eigen::Vector3i::Constant(-1);
			size_t i = 0;
			for (int z = 0; z < d.z(); ++z)
				for (int y = 0; y < d.y(); ++y)
					for (int x = 0; x < d.x(); ++x, ++i)
						if (inside[i])
						{
							lo = lo.cwiseMin(Eigen::Vector3i(x, y, z));
							hi = hi.cwiseMax(Eigen::Vector3i(x, y, z));
						}
			if (hi.x() < 0)
				return false;
			lower = lo;
			// With 10 voxels along x and the last inside one at index 6, 10 - 1 - 6 = 3 voxels go
			// from the high side.
			upper = d - Eigen::Vector3i::Ones() - hi;
			return true;
		}
	}

	ApplyMaskAlgorithm::ApplyMaskAlgorithm(SharedImageSet* images, SharedImageSet* mask)
		: m_images(images)
		, m_mask(mask)
	{
	}

	ApplyMaskAlgorithm::~ApplyMaskAlgorithm() = default;

	bool ApplyMaskAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (data.size() != 2 || sets.size() != 2 || sets[0]->empty() || sets[1]->empty())
			return false;
		if (sets[1]->size() != 1 && sets[1]->size() != sets[0]->size())
			return false;
		if (algorithm)
			*algorithm = new ApplyMaskAlgorithm(sets[0], sets[1]);
		return true;
	}

	std::unique_ptr<SharedImage> ApplyMaskAlgorithm::apply(const SharedImage& frame, const SharedImage& mask)
	{
		const MemImage* in = frame.mem();
		if (!in)
			return nullptr;
		std::unique_ptr<MemImage> copy = MemImage::create(in->descriptor());
		if (!copy)
			return nullptr;
		std::memcpy(copy->pointer(), in->pointer(), in->descriptor().byteSize());
		const auto inside = ApplyMaskDetail::insideFlags(frame, mask);
		// The true value 0 need not be stored as 0, so it goes through the frame's own value
		// mapping first.
		const double zero = in->descriptor().originalToStorage(0.0);
		Utils::typeSwitch(copy->descriptor().pixelType, [&]<typename T>() {
			ApplyMaskDetail::clearOutside(static_cast<TypedImage<T>&>(*copy), inside, zero);
		});
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(copy)));
		result->setMatrix(frame.matrix());
		return result;
	}

	void ApplyMaskAlgorithm::compute()
	{
		// Drops the result of an earlier run, so that takeOutput cannot hand it out after a
		// failure.
		m_output.reset();
		if (!m_images || !m_mask || m_images->empty() || m_mask->empty())
		{
			QV_LOG(Log::Error, "ApplyMaskAlgorithm", "No image or no mask");
			setStatus(IncompleteInput);
			return;
		}
		// Every frame is masked before any is replaced, so a failure leaves the set unchanged.
		std::vector<std::shared_ptr<SharedImage>> results;
		for (int i = 0; i < m_images->size(); ++i)
		{
			const SharedImage& frame = *m_images->get(i);
			const SharedImage& mask = *m_mask->get(m_mask->size() == 1 ? 0 : i);
			std::unique_ptr<SharedImage> masked = apply(frame, mask);
			if (!masked)
			{
				QV_LOG(Log::Error, "ApplyMaskAlgorithm", "Frame " + std::to_string(i) + " cannot be masked");
				setStatus(Error);
				return;
			}
			if (p_cropAutomatically.value)
			{
				Eigen::Vector3i lower, upper;
				const Eigen::Vector3i d = frame.descriptor().dimensions();
				// The flags are built on the grid of the uncropped frame, which the masked copy
				// shares, so the margins fit that copy.
				if (!ApplyMaskDetail::insideBounds(ApplyMaskDetail::insideFlags(frame, mask), d, lower, upper))
				{
					QV_LOG(Log::Error, "ApplyMaskAlgorithm", "The mask of frame " + std::to_string(i) + " is empty");
					setStatus(InvalidInput);
					return;
				}
				masked = BasicImageProcessing::crop(*masked, lower, upper);
				if (!masked)
				{
					setStatus(OutOfMemoryHost);
					return;
				}
			}
			results.push_back(std::move(masked));
		}
		if (p_createNew.value)
		{
			m_output = m_images->clone(SharedImageSet::NoFrames);
			for (auto& frame : results)
				m_output->add(frame, frame->matrix());
		}
		else
			for (int i = 0; i < int(results.size()); ++i)
				m_images->replace(i, results[size_t(i)]);
		setStatus(Success);
	}

	OwningDataList ApplyMaskAlgorithm::takeOutput()
	{
		// Moves the set out, so a second call without another compute has nothing to pass on; an
		// in-place run leaves m_output null.
		return OwningDataList(std::move(m_output));
	}
}
