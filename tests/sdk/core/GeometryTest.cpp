/*
 * Checks boxes, lines, segments and affine matrices with values small enough to work out by hand.
 * The intersection test runs from a table: each row builds a line or a segment, and the index of
 * the returned variant tells whether it shares nothing, a segment or a point with the box. The
 * rotation test fixes the order of the axes by sending unit vectors through the matrix.
 */
#include "sdk/core/Geometry.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quorvane;
using namespace Quorvane::Geometry;
using Eigen::Vector3d;

TEST(Geometry, AlignedBoxIsEmptyUntilExtended)
{
	AlignedBox box;
	EXPECT_TRUE(box.isEmpty());
	EXPECT_EQ(box.extent(), Vector3d::Zero());
	EXPECT_FALSE(box.contains(Vector3d::Zero()));

	// Each axis is handled on its own: the smaller values of (1, 2, 3) and (-1, 4, 0) are (-1, 2,
	// 0), the larger ones (1, 4, 3).
	box.extend(Vector3d(1, 2, 3)).extend(Vector3d(-1, 4, 0));
	EXPECT_FALSE(box.isEmpty());
	EXPECT_EQ(box.min(), Vector3d(-1, 2, 0));
	EXPECT_EQ(box.max(), Vector3d(1, 4, 3));
	EXPECT_EQ(box.extent(), Vector3d(2, 2, 3));
	EXPECT_EQ(box.center(), Vector3d(0, 3, 1.5));
	// The boundary belongs to the box, so its max corner is contained while a point 0.001 above it
	// is not.
	EXPECT_TRUE(box.contains(Vector3d(1, 4, 3)));
	EXPECT_FALSE(box.contains(Vector3d(1, 4, 3.001)));

	box.extend(AlignedBox());
	EXPECT_EQ(box.extent(), Vector3d(2, 2, 3));
	// The two corners may come in mixed order, as the smaller value is taken per axis.
	EXPECT_EQ(AlignedBox(Vector3d(2, 0, 5), Vector3d(0, 1, 3)).min(), Vector3d(0, 0, 3));
}

namespace
{
	struct Case
	{
		std::string name;
		// Decides how a and b are read: a segment from a to b when true, an endless line through a
		// along b when false.
		bool bounded;
		Vector3d a; // point or start
		Vector3d b; // direction or end
		// Compared with the index of the variant, so it depends on the order of the alternatives
		// in Intersection.
		int expected; // 0 nothing, 1 segment, 2 point
		Vector3d first = Vector3d::Zero();
		Vector3d second = Vector3d::Zero();
	};
}

TEST(Geometry, BoxLineIntersection)
{
	const AlignedBox box(Vector3d(0, 0, 0), Vector3d(2, 2, 2));
	// End points are listed in the order in which the line meets them, which is why a reversed
	// direction swaps them. For "passing a corner", x = 1 + t and y = 3.5 - t: y comes down to 2
	// at t = 1.5, where x is already 2.5 and outside.
	const std::vector<Case> cases = {
		{"line through along x", false, {-1, 1, 1}, {1, 0, 0}, 1, {0, 1, 1}, {2, 1, 1}},
		{"reversed line enters at the far face", false, {-1, 1, 1}, {-3, 0, 0}, 1, {2, 1, 1}, {0, 1, 1}},
		{"diagonal", false, {-1, -1, -1}, {1, 1, 1}, 1, {0, 0, 0}, {2, 2, 2}},
		{"line along an edge", false, {5, 2, 2}, {1, 0, 0}, 1, {0, 2, 2}, {2, 2, 2}},
		{"touching a corner", false, {1, 3, 2}, {1, -1, 0}, 2, {2, 2, 2}},
		{"touching an edge", false, {1, 3, 1}, {1, -1, 0}, 2, {2, 2, 1}},
		{"missing", false, {3, 3, 3}, {1, 0, 0}, 0},
		{"parallel outside", false, {-1, 3, 1}, {1, 0, 0}, 0},
		{"passing a corner", false, {1, 3.5, 1}, {1, -1, 0}, 0},
		{"zero direction inside", false, {1, 1, 1}, {0, 0, 0}, 2, {1, 1, 1}},
		{"zero direction outside", false, {3, 1, 1}, {0, 0, 0}, 0},
		{"segment inside", true, {0.5, 0.5, 0.5}, {1.5, 1, 1}, 1, {0.5, 0.5, 0.5}, {1.5, 1, 1}},
		{"segment entering", true, {-1, 1, 1}, {1, 1, 1}, 1, {0, 1, 1}, {1, 1, 1}},
		{"segment crossing", true, {3, 1, 1}, {-3, 1, 1}, 1, {2, 1, 1}, {0, 1, 1}},
		{"segment ending on a face", true, {-1, 1, 1}, {0, 1, 1}, 2, {0, 1, 1}},
		{"segment stopping short", true, {-3, 1, 1}, {-1, 1, 1}, 0},
		{"segment beyond", true, {3, 1, 1}, {5, 1, 1}, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		Intersection result =
			c.bounded ? intersection(box, LineSegment(c.a, c.b)) : intersection(box, Line(c.a, c.b));
		ASSERT_EQ(static_cast<int>(result.index()), c.expected);
		if (auto* segment = std::get_if<LineSegment>(&result))
		{
			EXPECT_TRUE(segment->start().isApprox(c.first)) << segment->start().transpose();
			EXPECT_TRUE(segment->end().isApprox(c.second)) << segment->end().transpose();
		}
		if (auto* point = std::get_if<Vector3d>(&result))
		{
			EXPECT_TRUE(point->isApprox(c.first)) << point->transpose();
		}
	}
	EXPECT_EQ(intersection(AlignedBox(), Line({0, 0, 0}, {1, 0, 0})).index(), 0u);
}

TEST(Geometry, LinesCloneWithTheirType)
{
	LineSegment segment({1, 2, 3}, {4, 6, 3});
	EXPECT_DOUBLE_EQ(segment.length(), 5.0);
	// The direction is the plain difference of the ends, not a unit vector.
	EXPECT_EQ(segment.direction(), Vector3d(3, 4, 0));
	auto copy = segment.clone();
	// The cast checks that the copy kept its dynamic type.
	ASSERT_NE(dynamic_cast<LineSegment*>(copy.get()), nullptr);
	EXPECT_TRUE(copy->isBounded());
	auto line = Line({0, 0, 0}, {0, 0, 1}).clone();
	ASSERT_NE(dynamic_cast<Line*>(line.get()), nullptr);
	EXPECT_FALSE(line->isBounded());
}

TEST(Geometry, EulerAnglesInDegreesApplyXThenYThenZ)
{
	Eigen::Matrix4d m = Pose::eulerToMat(Vector3d(1, 2, 3), Vector3d(0, 0, 90));
	// The turn about z sends (1, 0, 0) to (0, 1, 0), and the translation is added afterwards: (0,
	// 1, 0) + (1, 2, 3) = (1, 3, 3).
	EXPECT_TRUE(Math::transformPointAffine(m, Vector3d(1, 0, 0)).isApprox(Vector3d(1, 3, 3)));
	EXPECT_EQ(m.row(3), Eigen::RowVector4d(0, 0, 0, 1));

	// x first: y turns into z about x, then z into x about y.
	Eigen::Matrix4d r = Pose::eulerToMat(Vector3d::Zero(), Vector3d(90, 90, 0));
	EXPECT_TRUE(Math::transformPointAffine(r, Vector3d(0, 1, 0)).isApprox(Vector3d(1, 0, 0)));
	EXPECT_TRUE(Math::transformPointAffine(r, Vector3d(1, 0, 0)).isApprox(Vector3d(0, 0, -1)));

	EXPECT_TRUE(Pose::eulerToMat(Vector3d(4, 5, 6), Vector3d::Zero())
					.isApprox((Eigen::Matrix4d() << 1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1).finished()));
}

TEST(Geometry, TransformPointAffineIgnoresTheBottomRow)
{
	Eigen::Matrix4d m;
	m << 2, 0, 0, 1, //
		0, 3, 0, 2,	 //
		0, 0, 4, 3,	 //
		7, 7, 7, 7;
	// The rows give 2 + 1, 3 + 2 and 4 + 3. A homogeneous divide would use the last row, 7 * 4 =
	// 28, and change the result.
	EXPECT_EQ(Math::transformPointAffine(m, Vector3d(1, 1, 1)), Vector3d(3, 5, 7));
}
