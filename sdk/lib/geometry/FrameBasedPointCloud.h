#pragma once
// A point cloud whose points were taken from the frames of tracked image sequences: each point
// is given in the centred image coordinates of one frame (millimetres, frame centre at the
// origin) and is placed in the world with that frame's pose.
//
// The poses are copied when the cloud is made, so the cloud stays valid when the sequences are
// closed; frame indices count through the frames of the given sequences in order.

#include "sdk/lib/geometry/PointCloud.h"

#include <cstdint>
#include <vector>

namespace Quorvane
{
	class TrackedSharedImageSet;

	class FrameBasedPointCloud : public PointCloud
	{
	public:
		/// Points whose frame index has no frame in the sequences are kept but have no world
		/// position (see worldPoints). `frameIndices` has one entry per point; a shorter list is
		/// padded with frame 0, a longer one cut.
		FrameBasedPointCloud(const std::vector<const TrackedSharedImageSet*>& sequences,
							 std::vector<std::uint64_t> frameIndices, std::vector<Eigen::Vector3d> points,
							 const std::string& name = {});

		const std::vector<std::uint64_t>& frameIndices() const { return m_frameIndices; }
		int frameCount() const { return int(m_frameToWorld.size()); }

		/// Every point with a valid frame, moved into the world through its frame's pose (the
		/// cloud's own matrix is not used).
		std::vector<Eigen::Vector3d> worldPoints() const override;

	private:
		std::vector<std::uint64_t> m_frameIndices;
		std::vector<Eigen::Matrix4d> m_frameToWorld;
	};
}
