/*
 * Inverts the frames' matrices once, at construction, so worldPoints needs just a lookup and a
 * product per point.
 */
#include "sdk/lib/geometry/FrameBasedPointCloud.h"

#include "sdk/lib/image/SharedImageSet.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace Quorvane
{
	FrameBasedPointCloud::FrameBasedPointCloud(const std::vector<const TrackedSharedImageSet*>& sequences,
											   std::vector<std::uint64_t> frameIndices,
											   std::vector<Eigen::Vector3d> points, const std::string& name)
		: PointCloud(std::move(points), {}, name)
		, m_frameIndices(std::move(frameIndices))
	{
		// `points` is already moved from, so the count comes from the base class.
		m_frameIndices.resize(size_t(size()), 0);
		// A null sequence takes up no indices: with sizes 3, null, 2, index 3 is the last
		// sequence's first frame.
		for (const TrackedSharedImageSet* sequence : sequences)
			if (sequence)
				for (int i = 0; i < sequence->size(); ++i)
					m_frameToWorld.push_back(sequence->matrix(i).inverse());
	}

	std::vector<Eigen::Vector3d> FrameBasedPointCloud::worldPoints() const
	{
		std::vector<Eigen::Vector3d> world;
		world.reserve(points().size());
		for (size_t i = 0; i < points().size(); ++i)
		{
			// Skipping shortens the result, so its indices may not match those of points().
			if (m_frameIndices[i] >= m_frameToWorld.size())
				continue;
			const Eigen::Vector4d p = m_frameToWorld[size_t(m_frameIndices[i])] * points()[i].homogeneous();
			world.push_back(p.head<3>());
		}
		return world;
	}
}
