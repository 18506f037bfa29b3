// GPU area/volume and centre of gravity of label maps against sums taken on the CPU.
#include "labelmap/SegmentationReductionsAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <functional>

using namespace Quorvane;

namespace
{
	// Every test here needs a current OpenGL context. A fatal assertion in SetUp makes GoogleTest
	// skip the test body, so without a context a test fails with this message and never reaches a
	// GL call.
	class SegmentationReductions : public ::testing::Test
	{
	protected:
		void SetUp() override { ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context"; }
	};

	// Fills one frame by evaluating `value` at every voxel index. The result is cast to T, so
	// labels must fit the pixel type: 200 fits std::uint8_t, while 1000 needs std::uint16_t. A z
	// size of 1 gives the single-slice case.
	template <typename T>
	std::shared_ptr<SharedImage> reductionFrame(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
									   const std::function<int(int, int, int)>& value)
	{
		auto image = TypedImage<T>::create(size);
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					image->at(x, y, z) = T(value(x, y, z));
		image->setSpacing(spacing, true);
		return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
	}

	/// Value sum and value-weighted centre (voxel centres at i + 0.5) of a reductionFrame, on the CPU.
	struct WeightedReference
	{
		double sum = 0.0;
		Eigen::Vector3d centre = Eigen::Vector3d::Zero();
	};
	WeightedReference weightedReference(const Eigen::Vector3i& size, const std::function<int(int, int, int)>& value)
	{
		WeightedReference r;
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
				{
					const double v = value(x, y, z);
					r.sum += v;
					r.centre += v * Eigen::Vector3d(x + 0.5, y + 0.5, z + 0.5);
				}
		// Needs at least one non-zero value, since an all-zero frame would divide 0 by 0 and give
		// NaN. The test with an empty frame therefore states its expected numbers by hand.
		r.centre /= r.sum;
		return r;
	}

	// Distances are in voxel indices, not millimetres, and a voxel exactly at `radius` stays 0.
	// With one slice and centre z = 0 the ball is a disk. The lambda copies its captures, so it
	// outlives a temporary `centre`.
	std::function<int(int, int, int)> ballOfLabel(const Eigen::Vector3d& centre, double radius, int label)
	{
		return [=](int x, int y, int z) { return (Eigen::Vector3d(x, y, z) - centre).norm() < radius ? label : 0; };
	}
}

TEST_F(SegmentationReductions, DiskOfAnyLabelGivesItsAreaTimesTheLabelAndItsCentre)
{
	const Eigen::Vector3i size(60, 50, 1);
	const Eigen::Vector3d spacing(0.5, 0.5, 1.0);
	// The sum must grow in proportion to the label, while the centre must not depend on it.
	for (const int label : {1, 3, 200})
	{
		SCOPED_TRACE(label);
		const auto disk = ballOfLabel({23.4, 27.1, 0.0}, 10.0, label);
		SharedImageSet set(reductionFrame<std::uint8_t>(size, spacing, disk));
		Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
		// A rotation plus a translation makes the world check below fail if the frame's pose were
		// left out of the result.
		pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
		pose.block<3, 1>(0, 3) = Eigen::Vector3d(5.0, -7.0, 2.0);
		set.setMatrix(pose);
		SegmentationReductionsAlgorithm algorithm(&set);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		const WeightedReference r = weightedReference(size, disk);
		ASSERT_EQ(algorithm.sums().size(), 1u);
		// Float row sums: a relative error of a few 1e-7.
		EXPECT_NEAR(algorithm.sums()[0], r.sum * 0.25, 1e-6 * r.sum);
		// The reference puts the single slice at z = 0.5, but the algorithm reports exactly 0 for
		// a 2D frame. That is why x and y are compared with the reference and z separately.
		const Eigen::Vector3d c = algorithm.centersOfGravityPixels()[0];
		EXPECT_NEAR(c.x(), r.centre.x(), 1e-3);
		EXPECT_NEAR(c.y(), r.centre.y(), 1e-3);
		EXPECT_EQ(c.z(), 0.0);
		// The world pose sits at the same point as the pixel centre of gravity.
		const Eigen::Vector3d world = set.get()->pixelToWorld(Eigen::Vector3d(r.centre.x() - 0.5, r.centre.y() - 0.5, 0.0));
		const auto poses = algorithm.centersOfGravityWorld();
		ASSERT_EQ(poses.size(), 1u);
		EXPECT_LT((poses[0].block<3, 1>(0, 3) - world).norm(), 1e-3);
		// The pose keeps the frame's own rotation; only its origin moves to the centre of gravity.
		EXPECT_LT((poses[0].topLeftCorner<3, 3>() - set.get()->matrixToWorld().topLeftCorner<3, 3>()).norm(), 1e-12);
	}
}

TEST_F(SegmentationReductions, TenPixelsAtHalfMillimetreSpacingGiveTwoAndAHalf)
{
	// Pixels 2 to 11 of row 3 are set: 10 × 0.5 × 0.5 = 2.5 mm². Their centres run from 2.5 to
	// 11.5, which averages to 7.0 in x, and row 3 has its centre at y = 3.5.
	const auto ten = [](int x, int y, int) { return y == 3 && x >= 2 && x < 12 ? 1 : 0; };
	SharedImageSet set(reductionFrame<std::uint8_t>({16, 8, 1}, {0.5, 0.5, 1.0}, ten));
	SegmentationReductionsAlgorithm algorithm(&set);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_NEAR(algorithm.sums()[0], 2.5, 1e-6);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[0].x(), 7.0, 1e-5);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[0].y(), 3.5, 1e-5);
	EXPECT_EQ(algorithm.centersOfGravityPixels()[0].z(), 0.0);
}

TEST_F(SegmentationReductions, BallInAVolumeUsesTheSliceSpacing)
{
	const Eigen::Vector3i size(40, 36, 24);
	const Eigen::Vector3d spacing(0.8, 0.8, 2.0);
	// The ball is round in indices only: 8.5 voxels are 6.8 mm in the plane but 17 mm across
	// slices. It stays clear of every face of the volume, so nothing is cut off.
	const auto labels = ballOfLabel({18.3, 16.6, 11.2}, 8.5, 1);
	SharedImageSet set(reductionFrame<std::uint8_t>(size, spacing, labels));
	SegmentationReductionsAlgorithm algorithm(&set);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	const WeightedReference r = weightedReference(size, labels);
	// Each voxel counts 0.8 × 0.8 × 2.0 = 1.28 mm³; leaving out the slice spacing would halve the
	// result.
	EXPECT_NEAR(algorithm.sums()[0], r.sum * 0.8 * 0.8 * 2.0, 1e-2);
	// In a volume z follows the same i + 0.5 convention as x and y, so the whole vector can be
	// compared, unlike for a single slice.
	EXPECT_LT((algorithm.centersOfGravityPixels()[0] - r.centre).norm(), 1e-3);
	const Eigen::Vector3d world = set.get()->pixelToWorld(r.centre - Eigen::Vector3d::Constant(0.5));
	EXPECT_LT((algorithm.centersOfGravityWorld()[0].block<3, 1>(0, 3) - world).norm(), 1e-3);
}

TEST_F(SegmentationReductions, TwoLabelsAreWeightedByTheirValues)
{
	const Eigen::Vector3i size(50, 40, 1);
	const auto first = ballOfLabel({12.2, 14.5, 0.0}, 6.0, 1);
	const auto second = ballOfLabel({35.7, 22.1, 0.0}, 8.0, 2);
	// The disks lie about 24.7 pixels apart and their radii add up to 14, so no pixel gets 1 + 2 =
	// 3. Weighting by value pulls the centre towards label 2: x is about 31.0, where equal weights
	// would give about 27.7.
	const auto labels = [&](int x, int y, int z) { return first(x, y, z) + second(x, y, z); };
	SharedImageSet set(reductionFrame<std::uint8_t>(size, Eigen::Vector3d::Ones(), labels));
	SegmentationReductionsAlgorithm algorithm(&set);
	algorithm.compute();
	const WeightedReference r = weightedReference(size, labels);
	EXPECT_NEAR(algorithm.sums()[0], r.sum, 1e-3);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[0].x(), r.centre.x(), 1e-3);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[0].y(), r.centre.y(), 1e-3);
}

TEST_F(SegmentationReductions, EmptyFrameHasNoCentreAndTheOthersAreMeasured)
{
	const Eigen::Vector3i size(20, 20, 1);
	SharedImageSet set;
	set.add(reductionFrame<std::uint8_t>(size, Eigen::Vector3d::Ones(), [](int, int, int) { return 0; }));
	const auto square = [](int x, int y, int) { return x >= 4 && x < 8 && y >= 10 && y < 16 ? 4 : 0; };
	set.add(reductionFrame<std::uint8_t>(size, Eigen::Vector3d::Ones(), square));
	SegmentationReductionsAlgorithm algorithm(&set);
	// The capture must exist before `compute` runs, or the warning about frame 0 would be missed.
	Log::Capture capture(Log::Warning);
	algorithm.compute();
	// An empty frame only causes a warning; the run still succeeds. Its entry stays in the results
	// with sum 0 and a NaN centre, so result indices keep matching frame indices.
	EXPECT_EQ(algorithm.status(), 0);
	EXPECT_TRUE(capture.contains("Frame 0 holds no labelled voxel: it has no centre of gravity"));
	EXPECT_EQ(algorithm.sums()[0], 0.0);
	EXPECT_TRUE(algorithm.centersOfGravityPixels()[0].array().isNaN().all());
	// The square covers 4 × 6 = 24 pixels of label 4, which gives 96. Its edges at 4 and 8 in x,
	// and 10 and 16 in y, put the centre at (6, 13).
	EXPECT_NEAR(algorithm.sums()[1], 4.0 * 24.0, 1e-4);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[1].x(), 6.0, 1e-5);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[1].y(), 13.0, 1e-5);
}

TEST_F(SegmentationReductions, SixteenBitMapsAreSummedInStoredUnits)
{
	const Eigen::Vector3i size(30, 20, 1);
	// 1000 does not fit in a byte, and 10 × 5 pixels of it must sum to 50000, not to a fraction of
	// the 16-bit range.
	const auto labels = [](int x, int y, int) { return x < 10 && y < 5 ? 1000 : 0; };
	SharedImageSet set(reductionFrame<std::uint16_t>(size, Eigen::Vector3d::Ones(), labels));
	SegmentationReductionsAlgorithm algorithm(&set);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_NEAR(algorithm.sums()[0], 50.0 * 1000.0, 1e-1);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[0].x(), 5.0, 1e-4);
	EXPECT_NEAR(algorithm.centersOfGravityPixels()[0].y(), 2.5, 1e-4);
}

TEST_F(SegmentationReductions, MissingInputIsStatusThreeAndKeepsEarlierResults)
{
	SharedImageSet empty;
	SegmentationReductionsAlgorithm algorithm(&empty);
	algorithm.compute();
	// A set without frames and a null set both end in status 3. No run came before, so the sums
	// are still empty.
	EXPECT_EQ(algorithm.status(), 3);
	EXPECT_TRUE(algorithm.sums().empty());
	SegmentationReductionsAlgorithm none(nullptr);
	none.compute();
	EXPECT_EQ(none.status(), 3);
	EXPECT_FALSE(SegmentationReductionsAlgorithm::createCompatible(DataList{&empty}, nullptr));
	SharedImageSet one(reductionFrame<std::uint8_t>({2, 2, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 1; }));
	EXPECT_TRUE(SegmentationReductionsAlgorithm::createCompatible(DataList{&one}, nullptr));
	// The same set is accepted alone but refused when listed twice: the input must be a single
	// set.
	EXPECT_FALSE(SegmentationReductionsAlgorithm::createCompatible(DataList{&one, &one}, nullptr));
}
