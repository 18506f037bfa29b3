/*
 * Sums each frame's values on the GPU, and a second time as weights of an image of voxel centres,
 * to get a scaled value sum and a centre of gravity per frame. compute() builds the coordinate
 * image once from the first frame's size, so every frame must share that size. Its two result
 * vectors run parallel to the frames, and centersOfGravityWorld() later combines the stored
 * centres with the frames' geometry.
 */
#include "labelmap/SegmentationReductionsAlgorithm.h"

#include "labelmap/GlSumReduction.h"
#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlUtils.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <limits>

namespace Quorvane
{
	namespace
	{
		constexpr const char* reductionsCategory = "Seg.SegmentationReductionsAlgorithm";

		/// W × H × D image of c channels holding each voxel's centre, x + 0.5, y + 0.5, z + 0.5.
		std::unique_ptr<TypedImage<float>> voxelCentreImage(const Eigen::Vector3i& size, int channels)
		{
			auto image = TypedImage<float>::create(size, channels);
			for (int z = 0; z < size.z(); ++z)
				for (int y = 0; y < size.y(); ++y)
					for (int x = 0; x < size.x(); ++x)
					{
						const float centre[3] = {x + 0.5f, y + 0.5f, z + 0.5f};
						// At most three channels: centre has no fourth entry.
						for (int c = 0; c < channels; ++c)
							image->at(x, y, z, c) = centre[c];
					}
			return image;
		}
	}

	// The set is neither copied nor deleted here, and centersOfGravityWorld() reads it again after
	// compute().
	SegmentationReductionsAlgorithm::SegmentationReductionsAlgorithm(SharedImageSet* input)
		: m_input(input)
	{
	}

	SegmentationReductionsAlgorithm::~SegmentationReductionsAlgorithm() = default;

	bool SegmentationReductionsAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		SharedImageSet* set = data.size() == 1 ? data.getImage() : nullptr;
		if (!set || set->empty())
			return false;
		if (algorithm)
			*algorithm = new SegmentationReductionsAlgorithm(set);
		return true;
	}

	void SegmentationReductionsAlgorithm::compute()
	{
		if (!m_input || m_input->empty())
		{
			setStatus(3);
			return;
		}
		const Eigen::Vector3i size = m_input->get(0)->descriptor().dimensions();
		// One channel per axis that needs a centre: 64 × 64 × 1 gives 2, 64 × 64 × 20 gives 3.
		const int channels = size.z() >= 2 ? 3 : size.y() >= 2 ? 2 : 1;
		auto coordinates = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(voxelCentreImage(size, channels)));
		GlImage* coordinatesGl = coordinates->gl();
		if (!coordinatesGl)
		{
			QV_LOG(Log::Error, reductionsCategory, "Cannot bring the coordinate image onto the GPU");
			setStatus(1);
			return;
		}
		// Results gather in locals and reach the members only after the last frame, so a failed
		// run leaves the earlier results whole.
		std::vector<double> sums(m_input->size());
		std::vector<Eigen::Vector3d> centres(m_input->size());
		const Eigen::Vector3d s = m_input->get(-1)->descriptor().spacing;
		const double factor = s.x() * s.y() * (channels == 3 ? s.z() : 1.0);
		GlSumReduction reduction;
		for (int i = 0; i < m_input->size(); ++i)
		{
			const SharedImage& frame = *m_input->get(i);
			GlImage* frameGl = frame.gl();
			if (!frameGl || frame.descriptor().dimensions() != size)
			{
				QV_LOG(Log::Error, reductionsCategory,
					   "Frame " + std::to_string(i) + " cannot be measured: it differs in size from the first frame or "
													  "cannot be brought onto the GPU");
				setStatus(1);
				return;
			}
			const std::vector<double> valueSum = reduction.reduce(*frameGl);
			// Coordinates weighted by the values, so that the centre follows the value sum.
			const std::vector<double> coordinateSums = reduction.reduce(*coordinatesGl, nullptr, frameGl);
			if (valueSum.empty() || coordinateSums.size() != std::size_t(channels))
			{
				setStatus(1);
				return;
			}
			sums[i] = factor * GlUtils::normalizedToStorage(frame.descriptor(), valueSum[0]);
			if (valueSum[0] == 0.0)
			{
				QV_LOG(Log::Warning, reductionsCategory,
					   "Frame " + std::to_string(i) + " holds no labelled voxel: it has no centre of gravity");
				centres[i] = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
				continue;
			}
			// The centre is Σ(value · coordinate) / Σ value, so a common scale of the values
			// cancels out. Two equal voxels at x = 10 and 11 give (10.5 + 11.5) / 2 = 11.
			centres[i] = Eigen::Vector3d(coordinateSums[0] / valueSum[0], channels >= 2 ? coordinateSums[1] / valueSum[0] : 0.5,
										 channels == 3 ? coordinateSums[2] / valueSum[0] : 0.0);
		}
		m_sums = std::move(sums);
		m_centersOfGravityPixels = std::move(centres);
		setStatus(0);
	}

	std::vector<Eigen::Matrix4d> SegmentationReductionsAlgorithm::centersOfGravityWorld() const
	{
		std::vector<Eigen::Matrix4d> poses;
		// Bounded by both sizes, since the set may have changed since compute().
		for (std::size_t i = 0; i < m_centersOfGravityPixels.size() && m_input && int(i) < m_input->size(); ++i)
		{
			const SharedImage& frame = *m_input->get(int(i));
			const ImageDescriptor d = frame.descriptor();
			Eigen::Vector3d c = m_centersOfGravityPixels[i];
			if (d.slices <= 1)
				c.z() = 0.5;
			// Voxel centres sit at i + 0.5 here and at (i − (d − 1) / 2) · spacing in image coordinates.
			const Eigen::Vector3d image = (c - 0.5 * d.dimensions().cast<double>()).cwiseProduct(d.spacing);
			// With 100 voxels, a centre at 50.5 lies 0.5 · spacing from the origin. The
			// translation stands on the right, so it acts in image coordinates before the frame's
			// own matrix. A NaN centre gives a NaN translation.
			Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
			translation.block<3, 1>(0, 3) = image;
			poses.push_back(m_input->get(int(i))->matrixToWorld() * translation);
		}
		return poses;
	}
}
