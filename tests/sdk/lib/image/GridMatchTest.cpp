/*
 * Checks when two frames count as lying on the same voxel grid in the world, and how a refusal is
 * worded. A helper turns size, spacing, origin and direction into a frame with a matching matrix,
 * and tables of variants are compared with one reference frame. gridMismatch returns the reason as
 * text, empty for a match, while sameWorldGrid gives the same verdict as a bool and also takes
 * null pointers.
 */
#include "sdk/lib/image/GridMatch.h"

#include "sdk/lib/image/GridGeometry.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Builds a zero-filled frame at the given pose. The spacing has to be in the descriptor before
	// frameMatrix is called, because the matrix is derived from that descriptor.
	std::shared_ptr<SharedImage> frame(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing, bool metric,
									   const Eigen::Vector3d& origin, const Eigen::Matrix3d& direction)
	{
		ImageDescriptor desc(PixelType::UByte, size.x(), size.y(), size.z());
		desc.setSpacing(spacing, metric);
		auto image = std::make_shared<SharedImage>(MemImage::zeros(desc));
		GridGeometry geometry;
		geometry.origin = origin;
		geometry.direction = direction;
		image->setMatrix(geometry.frameMatrix(desc));
		return image;
	}
}

TEST(GridMatch, SameGridOnlyWhereEveryCornerVoxelCoincides)
{
	const Eigen::Vector3i size(10, 8, 6);
	const Eigen::Vector3d spacing(0.5, 0.5, 2.0);
	const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
	// A quarter turn about z leaves size, spacing and origin as they are, so comparing those three
	// alone would take the grids for equal.
	const Eigen::Matrix3d rotated = Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	const auto reference = frame(size, spacing, true, Eigen::Vector3d(-3, 4, 10), identity);
	struct Case
	{
		const char* what;
		std::shared_ptr<SharedImage> other;
		const char* mismatch; ///< part of the reason, or null when the grids match
	};
	// Apart from the case without units, which shows that the metric flag does not count, each
	// variant changes one geometric property. The shift of 0.04 stays below a tenth of the 0.5
	// spacing, which is 0.05; an origin at x = 97 is 100 away from −3.
	const Case cases[] = {
	    {"same grid", frame(size, spacing, true, Eigen::Vector3d(-3, 4, 10), identity), nullptr},
	    {"same grid without units", frame(size, spacing, false, Eigen::Vector3d(-3, 4, 10), identity), nullptr},
	    {"within a tenth of a voxel", frame(size, spacing, true, Eigen::Vector3d(-3.04, 4, 10), identity), nullptr},
	    {"other size", frame(Eigen::Vector3i(10, 8, 5), spacing, true, Eigen::Vector3d(-3, 4, 10), identity), "voxels"},
	    {"other spacing", frame(size, Eigen::Vector3d(0.5, 0.5, 2.5), true, Eigen::Vector3d(-3, 4, 10), identity),
	     "spacing"},
	    {"100 mm away", frame(size, spacing, true, Eigen::Vector3d(97, 4, 10), identity), "away"},
	    {"rotated by 90 degrees", frame(size, spacing, true, Eigen::Vector3d(-3, 4, 10), rotated), "orientation"},
	};
	for (const Case& c : cases)
	{
		const std::string why = gridMismatch(*reference, *c.other);
		if (!c.mismatch)
			EXPECT_TRUE(why.empty()) << c.what << ": " << why;
		else
			EXPECT_NE(why.find(c.mismatch), std::string::npos) << c.what << ": " << why;
		// Both functions have to agree on each case, so a change to the tolerance of one must
		// reach the other.
		EXPECT_EQ(sameWorldGrid(reference.get(), c.other.get()), c.mismatch == nullptr) << c.what;
	}
	// A missing frame never matches, and the call must cope with the null pointer.
	EXPECT_FALSE(sameWorldGrid(nullptr, reference.get()));
}

// Origins as a file gives them, in decimals that are not exact in binary: a shift of exactly a
// tenth of the 0.7 spacing is within the tolerance along every axis and either way, and a
// refusal names distance and tolerance as those decimals.
TEST(GridMatch, ShiftsCompareAndReadAsTheDecimalsOfTheFiles)
{
	const Eigen::Vector3i size(10, 8, 6);
	const Eigen::Vector3d spacing = Eigen::Vector3d::Constant(0.7);
	const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
	const auto reference = frame(size, spacing, true, Eigen::Vector3d(10.3, -4.9, 2.1), identity);
	struct Case
	{
		Eigen::Vector3d origin;
		const char* mismatch; ///< the whole reason, or null when the grids match
	};
	const Case cases[] = {
	    {{10.37, -4.9, 2.1}, nullptr},
	    {{10.23, -4.9, 2.1}, nullptr},
	    {{10.3, -4.83, 2.1}, nullptr},
	    {{10.3, -4.9, 2.03}, nullptr},
	    {{10.3, -4.97, 2.1}, nullptr},
	    {{10.371, -4.9, 2.1},
	     "its voxels lie up to 0.071 away from the image's in the world, more than the 0.07 allowed (different "
	     "origin or orientation)"},
	    {{10.6, -4.9, 2.1},
	     "its voxels lie up to 0.3 away from the image's in the world, more than the 0.07 allowed (different "
	     "origin or orientation)"},
	};
	for (const Case& c : cases)
	{
		const std::string why = gridMismatch(*reference, *frame(size, spacing, true, c.origin, identity));
		// The whole text is compared, not a part as above, so the wording and the rounding of the
		// numbers are fixed here: 10.371 − 10.3 must read as 0.071.
		EXPECT_EQ(why, c.mismatch ? c.mismatch : "") << c.origin.transpose();
	}
}
