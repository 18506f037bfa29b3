#pragma once
// A rectangle in world space: the plane a slice view shows. Its matrix maps slice coordinates to
// world coordinates; columns 0 and 1 are the in-plane axes, column 2 the normal, column 3 the
// centre. The rectangle spans [−width/2, width/2] × [−height/2, height/2] in slice coordinates
// (millimetres when the axes are unit vectors).

#include <Eigen/Core>

namespace Quorvane
{
	class Slice
	{
	public:
		Slice() = default;
		/// The axes are normalised; the normal becomes the cross product of the two in-plane axes.
		Slice(const Eigen::Matrix4d& matrix, double width, double height);

		const Eigen::Matrix4d& matrix() const { return m_matrix; }
		void setMatrix(const Eigen::Matrix4d& matrix);
		double width() const { return m_width; }
		double height() const { return m_height; }
		void setSize(double width, double height);

		Eigen::Vector3d center() const { return m_matrix.block<3, 1>(0, 3); }
		void setCenter(const Eigen::Vector3d& center) { m_matrix.block<3, 1>(0, 3) = center; }
		Eigen::Vector3d xAxis() const { return m_matrix.block<3, 1>(0, 0); }
		Eigen::Vector3d yAxis() const { return m_matrix.block<3, 1>(0, 1); }
		Eigen::Vector3d normal() const { return m_matrix.block<3, 1>(0, 2); }

		/// Corner `index` in world coordinates: 0 (−,−), 1 (+,−), 2 (+,+), 3 (−,+) in slice axes.
		Eigen::Vector3d corner(int index) const;
		/// The world axis (0 x, 1 y, 2 z) most nearly parallel to the normal.
		int axisClosest() const;
		/// Signed distance of a world point from the plane along the normal.
		double distance(const Eigen::Vector3d& world) const { return normal().dot(world - center()); }
		/// Whether a world point on the plane lies inside the rectangle (with tolerance `eps` mm).
		bool contains(const Eigen::Vector3d& world, double eps = 1e-9) const;

		/// The line where the two planes meet (a point on it nearest to this slice's centre and a
		/// unit direction). With `withinRectangles` the line must also cross both rectangles.
		/// False for parallel planes.
		bool intersect(const Slice& other, Eigen::Vector3d& point, Eigen::Vector3d& direction,
					   bool withinRectangles = false) const;
		/// Where the line point + t · direction meets the plane: the point and t. With
		/// `withinRectangle` the point must lie inside the rectangle. False when the line is
		/// parallel to the plane (or misses the rectangle).
		bool intersect(const Eigen::Vector3d& point, const Eigen::Vector3d& direction, Eigen::Vector3d& result,
					   double& parameter, bool withinRectangle = false) const;

	private:
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		double m_width = 0.0;
		double m_height = 0.0;
	};
}
