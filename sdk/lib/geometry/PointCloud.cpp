/*
 * Stores points with optional normals and maps the points through the item's matrix on request.
 * The two lists are kept either equal in length or with the normals empty, which the constructor
 * and both setters uphold.
 */
#include "sdk/lib/geometry/PointCloud.h"

#include <Eigen/Geometry>

namespace Quorvane
{
	PointCloud::PointCloud(std::vector<Eigen::Vector3d> points, std::vector<Eigen::Vector3d> normals,
						   const std::string& name)
		: m_points(std::move(points))
	{
		// The points are already in place here, so the count check works; a mismatched list leaves
		// the cloud without normals.
		setNormals(std::move(normals));
		setName(name);
	}

	std::string PointCloud::describe() const
	{
		return name() + " (point cloud, " + std::to_string(size()) + " points)";
	}

	void PointCloud::setPoints(std::vector<Eigen::Vector3d> points)
	{
		m_points = std::move(points);
		if (m_normals.size() != m_points.size())
			m_normals.clear();
	}

	bool PointCloud::setNormals(std::vector<Eigen::Vector3d> normals)
	{
		if (!normals.empty() && normals.size() != m_points.size())
			return false;
		m_normals = std::move(normals);
		return true;
	}

	std::vector<Eigen::Vector3d> PointCloud::worldPoints() const
	{
		const Eigen::Matrix4d toWorld = matrixToWorld();
		std::vector<Eigen::Vector3d> world;
		world.reserve(m_points.size());
		for (const Eigen::Vector3d& p : m_points)
			world.push_back((toWorld * p.homogeneous()).head<3>());
		return world;
	}
}
