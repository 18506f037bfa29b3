#pragma once
// A set of points in world millimetres, with optional per-point normals.

#include "sdk/lib/data/Data.h"

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Quorvane
{
	class PointCloud : public Data
	{
	public:
		PointCloud() = default;
		/// `normals` is empty or holds one normal per point.
		explicit PointCloud(std::vector<Eigen::Vector3d> points, std::vector<Eigen::Vector3d> normals = {},
							const std::string& name = {});

		Kind kind() const override { return POINT_CLOUD; }
		std::string describe() const override;

		int size() const { return int(m_points.size()); }
		bool empty() const { return m_points.empty(); }
		const std::vector<Eigen::Vector3d>& points() const { return m_points; }
		/// Replaces the points; normals that no longer match in number are dropped.
		void setPoints(std::vector<Eigen::Vector3d> points);
		const std::vector<Eigen::Vector3d>& normals() const { return m_normals; }
		/// One normal per point, or empty; false (nothing changed) for another count.
		bool setNormals(std::vector<Eigen::Vector3d> normals);
		bool hasNormals() const { return !m_normals.empty(); }

		/// The points where the world puts them (the item's matrix applied); the base class keeps
		/// them where they are.
		virtual std::vector<Eigen::Vector3d> worldPoints() const;

	private:
		std::vector<Eigen::Vector3d> m_points;
		std::vector<Eigen::Vector3d> m_normals;
	};
}
