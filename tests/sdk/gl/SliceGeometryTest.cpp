/*
 * Checks the geometry behind the views with numbers that can be worked out by hand, without an
 * OpenGL context. Slices are built from two in-plane axes and a centre, then asked for corners,
 * normal and intersections with planes and lines. The remaining tests take points through a
 * projection and viewport and back, and grey values between original, stored and normalised form.
 */
#include "sdk/gl/GlUtils.h"
#include "sdk/gl/Slice.h"
#include "sdk/gl/ViewState.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Columns 0 and 1 hold the in-plane axes and column 3 the centre. Column 2 keeps the
	// identity's z axis, whatever x and y are, so a correct normal has to come from the cross
	// product of x and y.
	Eigen::Matrix4d sliceMatrix(const Eigen::Vector3d& x, const Eigen::Vector3d& y, const Eigen::Vector3d& centre)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.block<3, 1>(0, 0) = x;
		m.block<3, 1>(0, 1) = y;
		m.block<3, 1>(0, 3) = centre;
		return m;
	}
}

TEST(Slice, CornersNormalAndClosestAxis)
{
	// The x axis has length 2 but only its direction counts: corner 0 is the centre minus half the
	// width 4 along x and half the height 2 along z, (1 - 2, 2, 3 - 1) = (-1, 2, 2).
	const Slice s(sliceMatrix({2, 0, 0}, {0, 0, 1}, {1, 2, 3}), 4.0, 2.0);
	EXPECT_TRUE(s.xAxis().isApprox(Eigen::Vector3d::UnitX()));
	EXPECT_TRUE(s.normal().isApprox(Eigen::Vector3d(0, -1, 0)));
	// The normal points along -y; the closest axis ignores the sign.
	EXPECT_EQ(s.axisClosest(), 1);
	EXPECT_TRUE(s.corner(0).isApprox(Eigen::Vector3d(-1, 2, 2)));
	EXPECT_TRUE(s.corner(1).isApprox(Eigen::Vector3d(3, 2, 2)));
	EXPECT_TRUE(s.corner(2).isApprox(Eigen::Vector3d(3, 2, 4)));
	EXPECT_TRUE(s.corner(3).isApprox(Eigen::Vector3d(-1, 2, 4)));

	// A tilted plane: the normal (0.6, 0, 0.8) is nearest to z; width and height 0 do not matter.
	const Slice tilted(sliceMatrix({0.8, 0, -0.6}, {0, 1, 0}, {0, 0, 0}), 0.0, 0.0);
	EXPECT_EQ(tilted.axisClosest(), 2);
}

TEST(Slice, PlaneAgainstPlaneGivesTheirLine)
{
	const Slice axial(sliceMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 5}), 10.0, 10.0);
	const Slice sagittal(sliceMatrix({0, 1, 0}, {0, 0, 1}, {2, 0, 5}), 10.0, 10.0);
	Eigen::Vector3d point, direction;
	ASSERT_TRUE(axial.intersect(sagittal, point, direction));
	// The line x = 2, z = 5, along y; the point nearest the axial centre is (2, 0, 5).
	EXPECT_TRUE(point.isApprox(Eigen::Vector3d(2, 0, 5)));
	// The line may be reported in either direction, so only the size of the component is compared.
	EXPECT_NEAR(std::abs(direction.y()), 1.0, 1e-12);
	// The last argument also requires the line to cross the rectangle. Here x = 2 lies within the
	// axial slice's -5 to 5; the plane at x = 20 further down does not.
	EXPECT_TRUE(axial.intersect(sagittal, point, direction, true));

	// Parallel planes have no line; a plane beside the rectangle misses it.
	EXPECT_FALSE(axial.intersect(Slice(sliceMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 9}), 1, 1), point, direction));
	const Slice farSagittal(sliceMatrix({0, 1, 0}, {0, 0, 1}, {20, 0, 5}), 10.0, 10.0);
	EXPECT_TRUE(axial.intersect(farSagittal, point, direction));
	EXPECT_FALSE(axial.intersect(farSagittal, point, direction, true));
}

TEST(Slice, LineAgainstPlaneGivesPointAndParameter)
{
	const Slice axial(sliceMatrix({1, 0, 0}, {0, 1, 0}, {0, 0, 5}), 4.0, 4.0);
	Eigen::Vector3d hit;
	double t = 0.0;
	// The parameter counts lengths of the given direction vector, not distance: 1 + 2t = 5 gives t
	// = 2.
	ASSERT_TRUE(axial.intersect(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 0, 2), hit, t));
	EXPECT_TRUE(hit.isApprox(Eigen::Vector3d(1, 1, 5)));
	EXPECT_DOUBLE_EQ(t, 2.0);
	// A segment from (1,1,1) to (1,1,3) ends before the plane: t outside [0, 1].
	ASSERT_TRUE(axial.intersect(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(0, 0, 2), hit, t, true));
	EXPECT_GT(t, 1.0);
	EXPECT_FALSE(axial.intersect(Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(1, 0, 0), hit, t));
	EXPECT_FALSE(axial.intersect(Eigen::Vector3d(5, 0, 0), Eigen::Vector3d(0, 0, 1), hit, t, true));
}

TEST(ViewState, ProjectsAndUnprojectsThroughTheViewport)
{
	GL::ViewState state;
	// Orthographic: world x in [−10, 10] and y in [−5, 5] onto a 200 × 100 viewport at (50, 20).
	Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
	projection(0, 0) = 0.1;
	projection(1, 1) = 0.2;
	projection(2, 2) = -0.01;
	state.setProjectionMatrix(projection);
	state.setViewport({50, 20, 200, 100});
	// The world origin falls on the viewport's centre, 50 + 200 / 2 = 150 and 20 + 100 / 2 = 70,
	// and depth 0 of -1 to 1 becomes 0.5.
	EXPECT_TRUE(state.project({0, 0, 0}).isApprox(Eigen::Vector3d(150, 70, 0.5)));
	EXPECT_TRUE(state.project({10, 5, 0}).isApprox(Eigen::Vector3d(250, 120, 0.5)));
	// With the flag, y is counted from the top, but still inside the viewport: the upper edge
	// moves from 120 to 20.
	EXPECT_TRUE(state.project({10, 5, 0}, true).isApprox(Eigen::Vector3d(250, 20, 0.5)));
	EXPECT_TRUE(state.unproject({60, 30, 0.5}).isApprox(Eigen::Vector3d(-9, -4, 0)));
	EXPECT_TRUE(state.unproject({60, 30, 0.5}, true).isApprox(Eigen::Vector3d(-9, 4, 0)));
	// One pixel is 20 / 200 = 0.1 world units across and 10 / 100 = 0.1 up.
	const auto increments = state.unprojectPixelIncrement({3, 1, 0});
	EXPECT_TRUE(increments[0].isApprox(Eigen::Vector3d(0.1, 0, 0)));
	EXPECT_TRUE(increments[1].isApprox(Eigen::Vector3d(0, 0.1, 0)));
	EXPECT_TRUE(state.viewDirection().isApprox(Eigen::Vector3d(0, 0, -1)));
}

TEST(GlUtils, ConvertsBetweenOriginalStorageAndNormalisedValues)
{
	ImageDescriptor ubyte(PixelType::UByte, 2, 2);
	EXPECT_DOUBLE_EQ(GlUtils::storageToNormalized(ubyte, 51.0), 0.2);
	EXPECT_DOUBLE_EQ(GlUtils::normalizedToStorage(ubyte, 0.2), 51.0);
	ImageDescriptor ushort(PixelType::UShort, 2, 2);
	EXPECT_DOUBLE_EQ(GlUtils::storageToNormalized(ushort, 65535.0), 1.0);

	// stored = (true + 10) × 2: window 100 and level 40 are 200 and 100 stored, /255 normalised.
	ImageDescriptor shifted(PixelType::UByte, 2, 2);
	shifted.shift = 10.0;
	shifted.scale = 2.0;
	const auto [window, level] = GlUtils::windowLevelOriginalToNormalized(shifted, 100.0, 40.0);
	// The window is a width, so only the scale applies to it; the level is a position and takes
	// the shift as well.
	EXPECT_NEAR(window, 200.0 / 255.0, 1e-12);
	EXPECT_NEAR(level, 100.0 / 255.0, 1e-12);
	EXPECT_NEAR(GlUtils::normalizedToOriginal(shifted, 100.0 / 255.0), 40.0, 1e-12);

	// Float textures hold the stored values themselves.
	ImageDescriptor real(PixelType::Float, 2, 2);
	EXPECT_DOUBLE_EQ(GlUtils::originalToNormalized(real, -3.5), -3.5);
}
