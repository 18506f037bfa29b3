// Gaussian intensity clustering: labels by the nearest cluster in standard deviations, masks,
// refinement, the guided filter before labelling, configuration, ownership of the result.
#include "ClassificationTestImages.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "specialised/IntensityClusteringAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using Quorvane::Testing::makeSet;

namespace
{
	// A row of the given values, stored as `T`.
	template <typename T = short>
	std::unique_ptr<SharedImageSet> row(const std::vector<double>& values)
	{
		// One voxel per value along x, so a voxel's index is its position in `values` and the
		// expected labels can be written in the same order.
		return makeSet<T>(int(values.size()), 1, 1, 1, [&](int x, int, int, int) { return values[size_t(x)]; });
	}

	// Reads the labels in voxel order without taking the result away from the algorithm, so a test
	// can still ask for it afterwards. Without a result the vector is empty, which makes a
	// comparison with expected labels fail instead of dereferencing null.
	std::vector<int> labelsOf(IntensityClusteringAlgorithm& algorithm)
	{
		auto result = algorithm.retrieveResult(false);
		std::vector<int> labels;
		if (!result)
			return labels;
		for (size_t i = 0; i < result->mem()->elementCount(); ++i)
			labels.push_back(int(result->mem()->valueAt(i)));
		return labels;
	}
}

TEST(IntensityClustering, LabelsByTheNearestClusterInStandardDeviations)
{
	// Clusters are (mean, standard deviation) pairs and a label is an index into them. In the
	// second row, 30 lies 30 / 10 = 3 deviations from the first cluster but 70 / 40 = 1.75 from
	// the second, so it gets 1 although 0 is the closer mean. In the third row, 5 is not at the
	// mean of the cluster without spread, so it goes to the other one, 19 deviations away.
	struct Case
	{
		std::vector<double> values;
		std::vector<std::pair<double, double>> clusters;
		std::vector<int> labels;
	} cases[] = {
		{{40, 60, 50}, {{0, 1}, {100, 1}}, {0, 1, 0}},               // a tie goes to the lower index
		{{15, 60, 30}, {{0, 10}, {100, 40}}, {0, 1, 1}},             // distances in standard deviations
		{{0, 5, 95}, {{0, 0}, {100, 5}}, {0, 1, 1}},                 // a cluster without spread takes its mean only
		{{-20, 3, 1000}, {{-10, 2}, {0, 2}, {2000, 100}}, {0, 1, 2}}, // signed values, three clusters
	};
	for (const auto& c : cases)
	{
		auto image = row(c.values);
		IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
		algorithm.setClusters(c.clusters);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 0);
		EXPECT_EQ(labelsOf(algorithm), c.labels);
	}
}

// One pass gives 40 and 50 to the first cluster (50 is a tie) and 60 to the second. The refined
// spread divides by the voxel count: 40 and 50 have mean 45 and deviation 5, where dividing by
// count minus one would give about 7.07. A single voxel leaves a spread of 0.
TEST(IntensityClustering, RefinesTheClustersFromTheVoxelsTheyClaim)
{
	auto image = row({40, 60, 50});
	IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
	algorithm.setClusters({{0, 1}, {100, 1}});
	// The capture has to exist before compute() for the messages of that run to be found in it.
	Log::Capture log;
	algorithm.compute();
	EXPECT_EQ(labelsOf(algorithm), (std::vector<int>{0, 1, 0}));
	ASSERT_EQ(algorithm.finalClusters().size(), 2u);
	EXPECT_DOUBLE_EQ(algorithm.finalClusters()[0].mean, 45.0);
	EXPECT_DOUBLE_EQ(algorithm.finalClusters()[0].std, 5.0);
	EXPECT_DOUBLE_EQ(algorithm.finalClusters()[1].mean, 60.0);
	EXPECT_DOUBLE_EQ(algorithm.finalClusters()[1].std, 0.0);
	EXPECT_EQ(algorithm.clusters()[0].mean, 0.0); // the given clusters stay
	EXPECT_TRUE(log.contains("Final Clusters:", Log::Results));
	// The log numbers clusters from 1, so "1th" is the cluster with index 0.
	EXPECT_TRUE(log.contains("Cluster 1th, mean: 45, std: 5.", Log::Results));

	// A second pass labels with the refined clusters: 50 is now nearer to (45, 5) still, and
	// (60, 0) takes the voxel at its mean.
	algorithm.setIterations(2);
	// The refined clusters are a fixed point: 40 and 50 are both one deviation from 45 and
	// infinitely far from the cluster at 60 without spread, so the labels repeat.
	algorithm.compute();
	EXPECT_EQ(labelsOf(algorithm), (std::vector<int>{0, 1, 0}));
}

// A cluster whose voxels share one value ends a pass without spread; later passes must keep its
// voxels (distance 0 at its mean, infinitely far elsewhere) whatever the pass count, and clusters
// given without spread take the voxels nearest their means, for integer, float and double voxels.
// A voxel whose squared deviations leave the float range still goes to its nearest cluster.
// Labels and final clusters by hand.
TEST(IntensityClustering, ClustersWithoutSpreadKeepTheirVoxelsOverEveryPass)
{
	// One input with its starting clusters and the labels expected after every listed pass count.
	// `means` and `stds` are paired by index. `type` comes last with a default, so that rows of
	// short voxels can leave it out.
	struct Row
	{
		const char* name;
		std::vector<double> values;
		std::vector<double> means, stds;
		std::vector<int> passes;
		std::vector<int> labels;
		std::vector<std::pair<double, double>> final; ///< (mean, std) after the last pass; none: not checked
		PixelType type = PixelType::Short;
	};
	// The deviations -2, -1, 1 and 2 have squares summing to 10, and 10 / 4 voxels is a variance
	// of 2.5.
	const double noiseStd = std::sqrt(2.5); // 98, 99, 101, 102 about 100
	// In the first row, the six zeros leave their cluster at (0, 0) after one pass, and it must
	// still claim them in the second. In the third row no cluster has a spread, so 98 goes to the
	// nearest mean, 100, though it equals neither. In the overflow row, 1e18 is about 1e21
	// deviations from both clusters; the square, 1e42, is beyond the largest float (about 3.4e38),
	// yet 1e12 is still the closer mean. Comparing two infinities would instead end in a tie and
	// give the lower index.
	const Row rows[] = {
		{"background exactly 0, clusters at 0/47/75/101",
		 {0, 0, 0, 0, 0, 0, 45, 49, 73, 77, 99, 103},
		 {0, 47, 75, 101},
		 {5, 5, 5, 5},
		 {1, 2, 3, 10},
		 {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3},
		 {{0, 0}, {47, 2}, {75, 2}, {101, 2}}},
		{"half 0, half noise about 100",
		 {0, 0, 0, 0, 98, 99, 101, 102},
		 {0, 100},
		 {10, 10},
		 {1, 2},
		 {0, 0, 0, 0, 1, 1, 1, 1},
		 {{0, 0}, {100, noiseStd}}},
		{"clusters given without spread",
		 {0, 0, 0, 0, 98, 99, 101, 102},
		 {0, 100},
		 {0, 0},
		 {1, 2},
		 {0, 0, 0, 0, 1, 1, 1, 1},
		 {{0, 0}, {100, noiseStd}}},
		{"background noise of spread 1",
		 {-1, 1, -1, 1, 98, 99, 101, 102},
		 {0, 100},
		 {10, 10},
		 {1, 2, 3, 10},
		 {0, 0, 0, 0, 1, 1, 1, 1},
		 {{0, 1}, {100, noiseStd}}},
		{"float voxels at means without spread that no float holds",
		 {0.3, 0.3, 0.7, 0.7, 1.1, 1.1},
		 {0.3, 0.7, 1.1},
		 {0, 0.1, 0},
		 {1, 2},
		 {0, 0, 1, 1, 2, 2},
		 {{0.3, 0}, {0.7, 0}, {1.1, 0}},
		 PixelType::Float},
		{"double background at 0.1 given without spread, noise about 5",
		 {0.1, 0.1, 0.1, 0.1, 4, 4.5, 5.5, 6},
		 {0.1, 5},
		 {0, 1},
		 {1, 2, 10},
		 {0, 0, 0, 0, 1, 1, 1, 1},
		 {{0.1, 0}, {5, std::sqrt(0.625)}},
		 PixelType::Double},
		{"float voxels whose squared deviations overflow a float for every narrow cluster",
		 {0, 1e12, 1e18, -1e18},
		 {0, 1e12},
		 {0.001, 0.001},
		 {1},
		 {0, 1, 1, 0},
		 {},
		 PixelType::Float},
		{"double voxels whose squared deviations pass FLT_MAX for every cluster",
		 {0, 3, 1e20, 1e25, -1e25},
		 {0, 1e20},
		 {1, 1},
		 {1},
		 {0, 0, 1, 1, 0},
		 {},
		 PixelType::Double},
	};
	for (const Row& r : rows)
		for (const int passes : r.passes)
		{
			SCOPED_TRACE(::testing::Message() << r.name << ", " << passes << " passes");
			// The voxel type is a template argument, so the run-time `type` is turned into one
			// here; whatever is neither float nor double is stored as short.
			auto image = r.type == PixelType::Float	   ? row<float>(r.values)
						 : r.type == PixelType::Double ? row<double>(r.values)
													   : row(r.values);
			// A new algorithm for each pass count, so that no run starts from clusters refined by
			// the one before.
			IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
			// The clusters go in through the configuration keys instead of setClusters(), so these
			// rows also cover that route.
			Properties p;
			p.setParam("clustersMeans", r.means);
			p.setParam("clustersStd", r.stds);
			p.setParam("NbIterations", passes);
			algorithm.configure(&p);
			algorithm.compute();
			EXPECT_EQ(algorithm.status(), Algorithm::Success);
			EXPECT_EQ(labelsOf(algorithm), r.labels);
			if (r.final.empty())
				continue;
			// An assertion, because the loop below indexes the final clusters by the expected
			// count.
			ASSERT_EQ(algorithm.finalClusters().size(), r.final.size());
			for (size_t j = 0; j < r.final.size(); ++j)
			{
				// The tolerance leaves room for means such as 0.3, which a float voxel holds only
				// to within about 1e-8.
				EXPECT_NEAR(algorithm.finalClusters()[j].mean, r.final[j].first, 1e-6) << j;
				EXPECT_NEAR(algorithm.finalClusters()[j].std, r.final[j].second, 1e-6) << j;
			}
		}
}

// Two classes at ±M with a spread of M / 10, for float values up to the largest float: the
// squared distances and spreads must not overflow where the spread itself is representable.
TEST(IntensityClustering, ClassesOfAnyFloatMagnitudeKeepFiniteSpreads)
{
	// 1 is the ordinary case. From 1e21 on, the square of the spread M / 10 is at least 1e40 and
	// no longer fits a float, while the largest voxel, 1.1e37, still does.
	for (const double M : {1.0, 1e21, 1e30, 1e37})
	{
		SCOPED_TRACE(M);
		const double values[] = {-1.1 * M, -0.9 * M, 0.9 * M, 1.1 * M};
		auto image = makeSet<float>(4, 1, 1, 1, [&](int x, int, int, int) { return values[x]; });
		IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
		// The given spread is twice the true one, so the M / 10 expected below can only come from
		// refinement. The voxel -1.1 M is 0.5 deviations from its own class and 10.5 from the
		// other.
		algorithm.setClusters({{-M, M / 5}, {M, M / 5}});
		algorithm.setIterations(2);
		algorithm.compute();
		EXPECT_EQ(labelsOf(algorithm), (std::vector<int>{0, 0, 1, 1}));
		ASSERT_EQ(algorithm.finalClusters().size(), 2u);
		for (int j = 0; j < 2; ++j)
		{
			// Tolerances scale with M because the rounding error of a float grows with its
			// magnitude.
			EXPECT_NEAR(algorithm.finalClusters()[size_t(j)].mean, j == 0 ? -M : M, 1e-6 * M);
			EXPECT_NEAR(algorithm.finalClusters()[size_t(j)].std, M / 10, 1e-6 * M);
		}
	}
}

// With a mask, 0 is kept for voxels outside it, so cluster j is written as j + 1. Here the mask
// selects voxels 1 and 3 (values 60 and 90), both of the second cluster, hence 2. A mask with no
// voxel set restricts nothing, but the labels are still shifted: {1, 2, 1, 2} instead of {0, 1, 0,
// 1}.
TEST(IntensityClustering, MaskRestrictsTheLabelsAndShiftsThemByOne)
{
	auto image = row({40, 60, 50, 90});
	auto mask = makeSet<unsigned char>(4, 1, 1, 1, [](int x, int, int, int) { return x % 2; });
	auto zeros = makeSet<unsigned char>(4, 1, 1, 1, [](int, int, int, int) { return 0; });
	struct Case
	{
		SharedImageSet* mask;
		std::vector<int> labels;
	} cases[] = {{mask.get(), {0, 2, 0, 2}}, {zeros.get(), {1, 2, 1, 2}}};
	for (const auto& c : cases)
	{
		IntensityClusteringAlgorithm algorithm(image->get(0), c.mask->get(0));
		algorithm.setClusters({{0, 1}, {100, 1}});
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 0);
		EXPECT_EQ(labelsOf(algorithm), c.labels);
	}
}

TEST(IntensityClustering, RefusesAMaskThatDoesNotFitAndTooManyClusters)
{
	// Each mask breaks one condition only: the first has the right size but 16-bit voxels, the
	// second has 8-bit voxels but is one voxel short.
	auto image = row({40, 60, 50, 90});
	auto wideMask = makeSet<unsigned short>(4, 1, 1, 1, [](int, int, int, int) { return 1; });
	auto shortMask = makeSet<unsigned char>(3, 1, 1, 1, [](int, int, int, int) { return 1; });
	for (SharedImageSet* mask : {wideMask.get(), shortMask.get()})
	{
		IntensityClusteringAlgorithm algorithm(image->get(0), mask->get(0));
		algorithm.setClusters({{0, 1}, {100, 1}});
		Log::Capture log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
		EXPECT_TRUE(log.contains("The mask does not fit the image", Log::Error));
		EXPECT_EQ(algorithm.takeOutput().size(), 0);
	}
	// 257 clusters would need labels 0 to 256, one more than eight bits can number. Removing one
	// gives 0 to 255, the largest set accepted without a mask. Reusing the algorithm also shows
	// that a refusal does not stick to the next compute().
	std::vector<std::pair<double, double>> many(257, {0.0, 1.0});
	IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
	algorithm.setClusters(many);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
	many.pop_back();
	algorithm.setClusters(many);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
}

TEST(IntensityClustering, RefusesAnImageWithNoFiniteVoxel)
{
	const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	// Stored as float, since integer voxels cannot hold NaN or infinity. With nothing finite there
	// is no value to measure a distance from, so the input is refused before any label is handed
	// out.
	auto image = makeSet<float>(3, 1, 1, 1, [&](int x, int, int, int) { return x == 0 ? nan : x == 1 ? inf : -inf; });
	IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
	algorithm.setClusters({{0, 1}, {100, 1}});
	Log::Capture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
	EXPECT_TRUE(log.contains(kNoFiniteVoxelMessage, Log::Error));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(IntensityClustering, ConfigurationKeysAndMissingClusters)
{
	auto image = row({40, 60});
	IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
	Properties p;
	// Three means but two deviations: clusters are formed only for complete pairs, (0, 1) and
	// (100, 2), and the mean 200 is dropped. The configuration written back therefore lists two
	// means.
	p.setParam("clustersMeans", std::vector<double>{0, 100, 200});
	p.setParam("clustersStd", std::vector<double>{1, 2});
	p.setParam("FilterSize", 0);
	p.setParam("NbIterations", 3);
	algorithm.configure(&p);
	ASSERT_EQ(algorithm.clusters().size(), 2u);
	EXPECT_EQ(algorithm.clusters()[1].mean, 100.0);
	EXPECT_EQ(algorithm.clusters()[1].std, 2.0);
	Properties written;
	algorithm.configuration(&written);
	std::vector<double> means;
	EXPECT_TRUE(written.param("clustersMeans", means));
	EXPECT_EQ(means, (std::vector<double>{0, 100}));
	int iterations = 0;
	EXPECT_TRUE(written.param("NbIterations", iterations));
	EXPECT_EQ(iterations, 3);

	// Configuring without the cluster keys empties the list instead of keeping the earlier
	// clusters, so compute() has nothing to label with. This is reported as Error, unlike the
	// InvalidInput of an unusable image or mask.
	Properties withoutClusters;
	withoutClusters.setParam("FilterSize", 0);
	algorithm.configure(&withoutClusters);
	EXPECT_TRUE(algorithm.clusters().empty());
	Log::Capture log;
	algorithm.compute();
	EXPECT_TRUE(log.contains("No clusters have been selected: set \"clustersMeans\" to the mean intensity of each class and "
							 "\"clustersStd\" to its standard deviation, one for each mean, e.g. clustersMeans=0 120 220 and "
							 "clustersStd=10 30 30.",
							 Log::Error));
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_FALSE(algorithm.retrieveResult(false));
}

TEST(IntensityClustering, ResultIsKeptOrHandedOverAsAsked)
{
	auto image = row({40, 60});
	// Unequal spacings on the three axes, so that a label image with default or swapped spacing
	// would be noticed.
	image->get(0)->setSpacing({0.5, 2.0, 3.0}, true);
	IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
	algorithm.setClusters({{0, 1}, {100, 1}});
	algorithm.compute();
	// Passing false shares the result and leaves it with the algorithm, so takeOutput() can still
	// hand over the very same image, not a copy. After that the algorithm holds none.
	auto kept = algorithm.retrieveResult(false);
	ASSERT_TRUE(kept);
	EXPECT_EQ(kept->descriptor().spacing, Eigen::Vector3d(0.5, 2.0, 3.0));
	auto out = algorithm.takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto set = out.extractFirstImage();
	EXPECT_EQ(set->get(0), kept.get());
	EXPECT_FALSE(algorithm.retrieveResult(false));
	algorithm.compute(); // a new label image after the hand-over
	// Passing true gives the result up, so the next request finds nothing. The first image is
	// still held here, so its address cannot have been reused and a different pointer proves a new
	// image.
	auto released = algorithm.retrieveResult(true);
	ASSERT_TRUE(released);
	EXPECT_NE(released.get(), kept.get());
	EXPECT_FALSE(algorithm.retrieveResult(false));
}

// The filter tests run in the GL fixture. They need a suite name of their own because GoogleTest
// does not allow TEST and TEST_F to share one.
class IntensityClusteringFilter : public Testing::GlTest
{
};

TEST_F(IntensityClusteringFilter, GuidedFilterRemovesASpikeButKeepsTheEdge)
{
	// Left half 0, right half 100, one spike of 60 in the left half.
	auto image = makeSet<short>(12, 12, 1, 1, [](int x, int y, int, int) { return x == 3 && y == 5 ? 60 : x >= 6 ? 100 : 0; });
	// Size 0 is the control without filtering: the spike of 60 is 6 deviations from the first
	// cluster and 4 from the second, so it is labelled 1. At size 3 its neighbours must pull it to
	// 50 or below, where label 0 wins.
	for (int size : {0, 3})
	{
		IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
		algorithm.setClusters({{0, 10}, {100, 10}});
		algorithm.setFilterParam(size, 0.1);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0) << size;
		// The raw pointer stays valid because the algorithm keeps the image when asked with false;
		// with true it could dangle after this statement.
		const MemImage* labels = algorithm.retrieveResult(false)->mem();
		EXPECT_EQ(labels->value(3, 5), size == 0 ? 1 : 0) << size;
		for (int y = 0; y < 12; ++y)
		{
			// Columns 5 and 6 are the two sides of the edge. Smoothing that blurred across it
			// could move either past the midpoint of 50 and change its label.
			EXPECT_EQ(labels->value(5, y), 0) << size << " " << y;
			EXPECT_EQ(labels->value(6, y), 1) << size << " " << y;
		}
	}
}

// An image without variation has zero variance and a value range of zero width, which a filter
// could turn into 0 or NaN. A 0 would be labelled 0; only a preserved 7 gives label 1 in all 36
// voxels and a final mean of exactly 7.
TEST_F(IntensityClusteringFilter, ConstantImageKeepsItsValueThroughTheFilter)
{
	auto image = makeSet<short>(6, 6, 1, 1, [](int, int, int, int) { return 7; });
	IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
	algorithm.setClusters({{0, 1}, {7, 1}});
	algorithm.setFilterParam(3, 0.01);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(labelsOf(algorithm), std::vector<int>(36, 1));
	EXPECT_DOUBLE_EQ(algorithm.finalClusters()[1].mean, 7.0);
}

// The inputs are one image and, optionally, one mask, which must have unsigned 8-bit voxels and
// the image's size. `shortMask` fails on type alone and `small` on size alone. An empty set, no
// input and a third input are refused too.
TEST(IntensityClustering, CreateCompatible)
{
	auto image = makeSet<short>(4, 4, 1, 1, [](int, int, int, int) { return 0; });
	auto mask = makeSet<unsigned char>(4, 4, 1, 1, [](int, int, int, int) { return 0; });
	auto shortMask = makeSet<short>(4, 4, 1, 1, [](int, int, int, int) { return 0; });
	auto small = makeSet<unsigned char>(3, 4, 1, 1, [](int, int, int, int) { return 0; });
	SharedImageSet empty;
	struct Case
	{
		DataList data;
		bool accepted;
	} cases[] = {{{image.get()}, true},		  {{image.get(), mask.get()}, true}, {{image.get(), shortMask.get()}, false},
				 {{image.get(), small.get()}, false}, {{&empty}, false},			   {{}, false},
				 {{image.get(), mask.get(), mask.get()}, false}};
	for (auto& c : cases)
		EXPECT_EQ(IntensityClusteringAlgorithm::createCompatible(c.data, nullptr), c.accepted);
}
