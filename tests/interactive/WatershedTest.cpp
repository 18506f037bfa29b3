// The flooding core: hand-computed floods, boxes, leftovers, quantisation, seed test, node pool.
#include "WatershedTestImages.h"

#include "interactive/Watershed.h"
#include "sdk/lib/algorithm/Progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace WatershedTest;

namespace
{
	const Eigen::Vector3i whole = Eigen::Vector3i::Zero();

	// Three equal rows: a plateau at 10, an edge up to 50 and another up to 90.
	std::unique_ptr<Image8> ridgeSource()
	{
		return image(7, 3, 1, {0, 10, 10, 50, 90, 90, 0, 0, 10, 10, 50, 90, 90, 0, 0, 10, 10, 50, 90, 90, 0});
	}
}

TEST(WatershedFlooding, TwoSeedsMeetAtTheEdgeAndTheWatershedVoxelJoinsTheFirstEquallySimilarLabel)
{
	auto source = ridgeSource();
	auto seeds = image(7, 3, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, whole, whole));
	// (3, 1) is reached by both labels (a watershed voxel), then takes label 1, the first of the
	// two equally contrasting neighbours; every face voxel takes its least contrasting neighbour.
	const std::vector<int> row{1, 1, 1, 1, 2, 2, 2};
	std::vector<int> expected;
	for (int r = 0; r < 3; ++r)
		expected.insert(expected.end(), row.begin(), row.end());
	EXPECT_EQ(values(*seeds), expected);
}

TEST(WatershedFlooding, WeakestEdgeFloodsFirst)
{
	// Label 1 sits left of a weak edge (5) and label 2 right of a strong one (80): the middle
	// plateau belongs to label 1.
	auto source = image(9, 3, 1,
						{0, 0, 5, 5, 5, 5, 85, 85, 0,  0, 0, 5, 5, 5, 5, 85, 85, 0,  0, 0, 5, 5, 5, 5, 85, 85, 0});
	auto seeds = image(9, 3, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 1, 0, 0, 0, 0, 0, 2, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0});
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, whole, whole));
	for (int x = 1; x <= 5; ++x)
		EXPECT_EQ(seeds->at(x, 1), 1) << x;
	EXPECT_EQ(seeds->at(6, 1), 2);
	EXPECT_EQ(seeds->at(7, 1), 2);
}

TEST(WatershedFlooding, QueuedAndBarrierCodesOnInputCountAsUnlabelled)
{
	auto source = filled(5, 3, 1, 7);
	auto seeds = image(5, 3, 1, {0, 0, 0, 0, 0,  0, 3, 254, 255, 0,  0, 0, 0, 0, 0});
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, whole, whole));
	EXPECT_EQ(values(*seeds), std::vector<int>(15, 3));
}

TEST(WatershedFlooding, BoxOfTwoSlicesIsAllFacesItsSeedsStayAndTheRestTakesTheLeftoverRule)
{
	auto source = filled(4, 4, 3, 9);
	auto seeds = filled(4, 4, 3, 0);
	seeds->at(1, 1, 0) = 5;
	seeds->at(2, 2, 2) = 6;
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(3, 3, 1)));
	// Nothing is flooded; every other voxel of the box takes the seed when its 3 × 3 × 3 block
	// (clipped to the box) holds it, else 0.
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 4; ++x)
				EXPECT_EQ(seeds->at(x, y, z), x <= 2 && y <= 2 ? 5 : 0) << x << y << z;
	// Outside the box nothing changes.
	EXPECT_EQ(seeds->at(2, 2, 2), 6);
}

TEST(WatershedFlooding, ASeedOnAFaceOfTheBoxKeepsItsLabelAndFloodsLikeAnyOther)
{
	// Along one axis t of the box, from its first face t0: a plateau of 10 up to t0 + 2, a ridge
	// of 100 at t0 + 3, a plateau of 200 beyond. Seed 7 lies on the face t0, seed 4 at t0 + 5:
	// 7 floods its plateau, the ridge joins 7 (the smaller contrast, 90), the rest is 4.
	struct FaceSeedCase
	{
		const char* name;
		Eigen::Vector3i dims;
		int axis;				 // t: 1 (y) or 2 (z)
		Eigen::Vector3i lo, hi;	 // the box; equal corners: the whole image
		Eigen::Vector3i seed;	 // seed 7, on the face t0 = seed[axis]
	};
	const FaceSeedCase cases[] = {
		{"2D, row 0 of the image", {7, 8, 1}, 1, whole, whole, {3, 0, 0}},
		{"3D, slice 0 of the volume", {5, 5, 8}, 2, whole, whole, {2, 2, 0}},
		{"2D, the first row of a box", {9, 12, 1}, 1, {1, 2, 0}, {7, 9, 0}, {4, 2, 0}},
	};
	for (const FaceSeedCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		const int t0 = c.seed[c.axis];
		auto source = filled(c.dims.x(), c.dims.y(), c.dims.z(), 10);
		auto seeds = filled(c.dims.x(), c.dims.y(), c.dims.z(), 0);
		for (int z = 0; z < c.dims.z(); ++z)
			for (int y = 0; y < c.dims.y(); ++y)
				for (int x = 0; x < c.dims.x(); ++x)
				{
					const int t = Eigen::Vector3i(x, y, z)[c.axis] - t0;
					source->at(x, y, z) = std::uint8_t(t <= 2 ? 10 : t == 3 ? 100 : 200);
				}
		seeds->at(c.seed.x(), c.seed.y(), c.seed.z()) = 7;
		Eigen::Vector3i other = c.seed;
		other[c.axis] += 5;
		seeds->at(other.x(), other.y(), other.z()) = 4;
		seeds->at(0, 0, 0) = c.lo == c.hi ? 0 : 9; // outside a box: left alone
		ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, c.lo, c.hi));
		const bool wholeImage = c.lo == c.hi;
		for (int z = 0; z < c.dims.z(); ++z)
			for (int y = 0; y < c.dims.y(); ++y)
				for (int x = 0; x < c.dims.x(); ++x)
				{
					const Eigen::Vector3i p(x, y, z);
					const bool inBox = wholeImage || ((p.array() >= c.lo.array()).all() && (p.array() <= c.hi.array()).all());
					const int want = !inBox ? (p.isZero() ? 9 : 0) : p[c.axis] - t0 <= 3 ? 7 : 4;
					ASSERT_EQ(seeds->at(x, y, z), want) << x << "," << y << "," << z;
				}
	}
}

TEST(WatershedFlooding, BoxLimitsTheFloodAndIsNormalised)
{
	auto source = filled(8, 6, 1, 4);
	auto seeds = filled(8, 6, 1, 0);
	seeds->at(2, 2) = 1;
	seeds->at(7, 5) = 9; // outside the box
	// Corners given swapped: x 5..1, y 4..1.
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, Eigen::Vector3i(5, 4, 0), Eigen::Vector3i(1, 1, 0)));
	for (int y = 0; y < 6; ++y)
		for (int x = 0; x < 8; ++x)
		{
			const bool inBox = x >= 1 && x <= 5 && y >= 1 && y <= 4;
			if (!inBox)
				EXPECT_EQ(seeds->at(x, y), x == 7 && y == 5 ? 9 : 0) << x << "," << y;
			else
				EXPECT_EQ(seeds->at(x, y), 1) << x << "," << y;
		}
}

TEST(WatershedFlooding, BoxOutsideTheImageChangesNothing)
{
	auto source = filled(4, 4, 1, 4);
	auto seeds = filled(4, 4, 1, 0);
	seeds->at(1, 1) = 1;
	const auto before = values(*seeds);
	EXPECT_TRUE(Watershed::run(*source, *seeds, nullptr, Eigen::Vector3i(10, 10, 0), Eigen::Vector3i(12, 12, 0)));
	EXPECT_EQ(values(*seeds), before);
	EXPECT_TRUE(Watershed::run(*source, *seeds, nullptr, Eigen::Vector3i(-5, -5, 0), Eigen::Vector3i(-2, -2, 0)));
	EXPECT_EQ(values(*seeds), before);
}

TEST(WatershedFlooding, MismatchedSeedImageIsRefusedUntouched)
{
	auto source = filled(4, 4, 1, 4);
	auto seeds = filled(5, 4, 1, 1);
	EXPECT_FALSE(Watershed::run(*source, *seeds, nullptr, whole, whole));
	EXPECT_EQ(values(*seeds), std::vector<int>(20, 1));
}

TEST(WatershedFlooding, VolumeFloodUsesSixNeighboursAndFacesTakeTheLeftoverRule)
{
	auto source = filled(5, 5, 5, 20);
	for (int y = 0; y < 5; ++y)
		for (int x = 0; x < 5; ++x)
			source->at(x, y, 3) = 200; // a strong edge between slices 2 and 3
	auto seeds = filled(5, 5, 5, 0);
	seeds->at(2, 2, 1) = 1;
	seeds->at(2, 2, 3) = 2;
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, whole, whole));
	for (int z = 0; z < 5; ++z)
		for (int y = 0; y < 5; ++y)
			for (int x = 0; x < 5; ++x)
				EXPECT_EQ(seeds->at(x, y, z), z <= 2 ? 1 : 2) << x << y << z;
}

TEST(WatershedFlooding, MultiChannelContrastIsTheLargestChannelDifference)
{
	// Channel 0 is flat; channel 1 has an edge between x = 2 and x = 3.
	auto source = Image8::create(Eigen::Vector3i(6, 3, 1), 2);
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 6; ++x)
		{
			source->at(x, y, 0, 0) = 50;
			source->at(x, y, 0, 1) = x <= 2 ? 0 : 100;
		}
	auto seeds = filled(6, 3, 1, 0);
	seeds->at(1, 1) = 1;
	seeds->at(4, 1) = 2;
	ASSERT_TRUE(Watershed::run(*source, *seeds, nullptr, whole, whole));
	for (int x = 0; x < 6; ++x)
		EXPECT_EQ(seeds->at(x, 1), x <= 2 ? 1 : 2) << x;
}

TEST(WatershedFlooding, CancelledTaskReturnsFalse)
{
	class CancellingProgress : public NestedProgress
	{
	public:
		void onTaskAdded(Task* task) override { task->cancel(); }
	} progress;
	auto source = filled(60, 60, 1, 3);
	auto seeds = filled(60, 60, 1, 0);
	seeds->at(5, 5) = 1;
	seeds->at(50, 50) = 2;
	EXPECT_FALSE(Watershed::run(*source, *seeds, &progress, whole, whole));
	// Partial state: the faces still hold barriers.
	EXPECT_EQ(seeds->at(0, 0), 255);
}

TEST(WatershedFlooding, ProgressReachesTheFinalStep)
{
	class Recorder : public NestedProgress
	{
	public:
		void onTaskUpdated(Task* task) override { steps.push_back(task->currentStep()); }
		std::vector<int> steps;
	} progress;
	auto source = filled(80, 80, 1, 3);
	auto seeds = filled(80, 80, 1, 0);
	seeds->at(5, 5) = 1;
	seeds->at(70, 70) = 2;
	ASSERT_TRUE(Watershed::run(*source, *seeds, &progress, whole, whole));
	ASSERT_FALSE(progress.steps.empty());
	// The flood's task has 105 steps: the last five are the leftovers pass.
	EXPECT_EQ(progress.steps.back(), 105);
	EXPECT_TRUE(std::is_sorted(progress.steps.begin(), progress.steps.end()));
}

TEST(WatershedQuantisation, WindowAndLevelInTrueValues)
{
	auto image = TypedImage<float>::create(Eigen::Vector3i(6, 1, 1));
	const float values[6] = {0.f, 50.f, 100.f, -10.f, 200.f, std::numeric_limits<float>::quiet_NaN()};
	std::copy(values, values + 6, image->pointer());
	auto q = Watershed::quantizeAndBakeWindowLevel(*image, 100.0, 50.0);
	ASSERT_TRUE(q);
	EXPECT_EQ(WatershedTest::values(*q), (std::vector<int>{0, 127, 255, 0, 255, 255}));

	// Stored 20 with scale 2 and shift 0 is the true value 10.
	auto shorts = TypedImage<int16_t>::create(Eigen::Vector3i(2, 1, 1));
	shorts->setScale(2.0);
	shorts->at(0, 0) = 20;
	shorts->at(1, 0) = 0;
	q = Watershed::quantizeAndBakeWindowLevel(*shorts, 20.0, 10.0);
	EXPECT_EQ(WatershedTest::values(*q), (std::vector<int>{127, 0}));
	EXPECT_EQ(q->scale(), 1.0);
}

TEST(WatershedQuantisation, ZeroWindowThresholdsAtTheLevel)
{
	auto image = TypedImage<unsigned char>::create(Eigen::Vector3i(3, 1, 1));
	image->at(0, 0) = 9;
	image->at(1, 0) = 10;
	image->at(2, 0) = 11;
	image->setSpacing(Eigen::Vector3d(0.5, 2, 3), true);
	auto q = Watershed::quantizeAndBakeWindowLevel(*image, 0.0, 10.0);
	EXPECT_EQ(WatershedTest::values(*q), (std::vector<int>{0, 255, 255}));
	EXPECT_EQ(q->spacing(), Eigen::Vector3d(0.5, 2, 3));
	EXPECT_TRUE(q->isMetric());
}

TEST(WatershedSeeds, ValidOnlyWithTwoDifferentLabels)
{
	struct Case
	{
		std::initializer_list<int> values;
		bool valid;
	};
	const Case cases[] = {
		{{0, 0, 0, 0}, false},   {{5, 5, 5, 0}, false}, {{1, 0, 253, 0}, true},
		{{254, 255, 3, 0}, false}, {{0, 7, 7, 8}, true},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Watershed::seedsValid(*image(4, 1, 1, c.values)), c.valid);
}

TEST(WatershedNodePool, GrowsByHalfFromAtLeast128WithNodeZeroAsNull)
{
	std::vector<Watershed::WSNode> pool;
	EXPECT_EQ(Watershed::allocWSNodes(pool), 1u);
	ASSERT_EQ(pool.size(), 128u);
	EXPECT_EQ(pool[0].next, 0u);
	EXPECT_EQ(pool[1].next, 2u);
	EXPECT_EQ(pool[127].next, 0u);
	EXPECT_EQ(Watershed::allocWSNodes(pool), 128u);
	ASSERT_EQ(pool.size(), 192u);
	EXPECT_EQ(pool[128].next, 129u);
	EXPECT_EQ(pool[191].next, 0u);
}
