// Gaussian intensity clustering on a volume large enough for the threaded pass: labels and the
// refined clusters against hand-computed values, on many threads and on one.
#include "ClassificationTestImages.h"

#include "sdk/core/Log.h"
#include "specialised/IntensityClusteringAlgorithm.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

using namespace Quorvane;
using Quorvane::Testing::makeSet;

TEST(IntensityClusteringThreads, RefinesFromEveryVoxelOnAnyNumberOfThreads)
{
	// Two halves: values 0…3 and 100…103 repeating along x. The clusters (5, 10) and (90, 10)
	// claim one half each; refined: means 1.5 and 101.5, deviation √1.25.
	auto image = makeSet<float>(64, 64, 32, 1, [](int x, int, int z, int) { return (z < 16 ? 0.0 : 100.0) + x % 4; });
	const int threads = omp_get_max_threads();
	for (int team : {1, std::max(threads, 4)})
	{
		omp_set_num_threads(team);
		IntensityClusteringAlgorithm algorithm(image->get(0), nullptr);
		algorithm.setClusters({{5.0, 10.0}, {90.0, 10.0}});
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0) << team;
		const auto labels = algorithm.retrieveResult(false);
		ASSERT_TRUE(labels);
		EXPECT_EQ(labels->mem()->value(3, 7, 15), 0) << team;
		EXPECT_EQ(labels->mem()->value(3, 7, 16), 1) << team;
		const auto& refined = algorithm.finalClusters();
		ASSERT_EQ(refined.size(), 2u);
		EXPECT_NEAR(refined[0].mean, 1.5, 1e-6) << team;
		EXPECT_NEAR(refined[1].mean, 101.5, 1e-6) << team;
		EXPECT_NEAR(refined[0].std, std::sqrt(1.25), 1e-6) << team;
		EXPECT_NEAR(refined[1].std, std::sqrt(1.25), 1e-6) << team;
	}
	omp_set_num_threads(threads);
}
