#include "graph/GraphLaplacianAlgorithm.h"

#include "graph/GraphLaplacianImageAttenuation.h"
#include "graph/GraphLaplacianSuperpixels.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "tests/graph/GraphTestImages.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	std::vector<float> runSolve(GraphLaplacianAlgorithm& algorithm, const Properties& record)
	{
		algorithm.configure(&record);
		algorithm.compute();
		OwningDataList out = algorithm.takeOutput();
		auto set = out.extractFirstImage();
		if (!set)
			return {};
		EXPECT_EQ(set->name(), "Probability");
		const auto* p = static_cast<TypedImage<float>*>(set->mem(-1));
		return std::vector<float>(p->pointer(), p->pointer() + p->elementCount());
	}

	Properties record(int solver, int levels = 1, int minLevel = 1)
	{
		Properties p;
		p.setParam("Verbose", false);
		p.setParam("Solver ID", solver);
		p.setParam("Solver Iterations", 2000);
		p.setParam("Solver Tolerance (Log)", -6);
		p.setParam("Num Levels", levels);
		p.setParam("Min Level", minLevel);
		return p;
	}

	/// The fractions the bar drew, in order; the graph's build moves it from the team's threads.
	class GraphBarRecorder : public Progress
	{
	public:
		void onTaskUpdated(Task* task) override
		{
			const std::lock_guard lock(m_mutex);
			fractions.push_back(task->fraction());
		}
		std::vector<double> fractions;

	private:
		std::mutex m_mutex;
	};
}

TEST(GraphLaplacianAlgorithm, ChainGivesLinearProbabilityWithEverySolver)
{
	auto image = filledImage<float>(9, 1, 1, 5.f);
	std::vector<uint8_t> seeds(9, 0);
	seeds[0] = 1;
	seeds[8] = 2;
	auto labels = makeImage<uint8_t>(9, 1, 1, seeds);
	for (int solver = 0; solver < 8; ++solver)
	{
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		const auto p = runSolve(algorithm, record(solver));
		ASSERT_EQ(p.size(), 9u) << "solver " << solver;
		for (int i = 0; i < 9; ++i)
			EXPECT_NEAR(p[i], 1.0 - i / 8.0, 1e-4) << "solver " << solver << " node " << i;
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
	}
}

TEST(GraphLaplacianAlgorithm, MemoryEstimates)
{
	auto row = filledImage<float>(3, 1, 1, 0.f);
	auto rowLabels = filledImage<uint8_t>(3, 1, 1, 0);
	GraphLaplacianAlgorithm algorithm(*row, *rowLabels, nullptr);
	algorithm.solverId = 2;
	EXPECT_EQ(algorithm.memoryEstimation(1), 467u);
	algorithm.solverId = 4;
	EXPECT_EQ(algorithm.memoryEstimation(1), 780u);

	auto cube = filledImage<float>(2, 2, 2, 0.f);
	auto cubeLabels = filledImage<uint8_t>(2, 2, 2, 0);
	GraphLaplacianAlgorithm volume(*cube, *cubeLabels, nullptr);
	volume.solverId = 2;
	EXPECT_EQ(volume.memoryEstimation(2), 187u);
}

TEST(GraphLaplacianAlgorithm, InvalidSolverIdSolvesNothing)
{
	auto image = filledImage<float>(5, 1, 1, 1.f);
	auto labels = makeImage<uint8_t>(5, 1, 1, {1, 0, 0, 0, 2});
	for (int id : {8, -1})
	{
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		Log::Capture capture;
		EXPECT_TRUE(runSolve(algorithm, record(id)).empty());
		EXPECT_TRUE(capture.contains("Incorrect solver ID", Log::Error));
		EXPECT_NE(algorithm.status(), Algorithm::Success);
	}
}

TEST(GraphLaplacianAlgorithm, DirectSolverRefusingALargeVolumeIsAFailure)
{
	// Factorising a 48^3 grid takes about 5e10 operations, beyond the direct solvers' default
	// limit: the refusal must reach the algorithm as an error, with no probability handed over,
	// and name the solvers that would work.
	const int n = 48;
	auto image = filledImage<float>(n, n, n, 1.f);
	std::vector<uint8_t> seeds(size_t(n) * n * n, 0);
	seeds.front() = 1;
	seeds.back() = 2;
	auto labels = makeImage<uint8_t>(n, n, n, seeds);
	for (int id : {0, 1})
	{
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		EXPECT_TRUE(runSolve(algorithm, record(id)).empty()) << "solver " << id;
		EXPECT_EQ(algorithm.status(), Algorithm::Error) << "solver " << id;
		EXPECT_NE(algorithm.solverFailure.find("ids 2 to 7"), std::string::npos) << algorithm.solverFailure;
	}
}

TEST(GraphLaplacianAlgorithm, NonPositivePriorKeepsTheResultFinite)
{
	auto image = filledImage<float>(5, 1, 1, 1.f);
	auto labels = makeImage<uint8_t>(5, 1, 1, {1, 0, 0, 0, 2});
	for (float priorValue : {0.f, -3.f})
	{
		auto prior = filledImage<float>(5, 1, 1, priorValue);
		GraphLaplacianAlgorithm algorithm(*image, *labels, prior.get());
		Properties p = record(0);
		p.setParam("Prior Weight", 10000.f);
		const auto result = runSolve(algorithm, p);
		ASSERT_EQ(result.size(), 5u);
		for (float v : result)
			EXPECT_TRUE(std::isfinite(v));
		// The prior pulls the unknowns towards 0 with weight 1: (2 + 1) x = ... stays within 0..1.
		EXPECT_GT(result[1], result[2]);
	}

	// A positive prior of 0.2 and 0.4 at two unknowns: lambda 1, M 0.4 (right-hand side + 0.5 and + 1).
	auto pair = filledImage<float>(4, 1, 1, 1.f);
	auto pairLabels = makeImage<uint8_t>(4, 1, 1, {1, 0, 0, 2});
	auto prior = makeImage<float>(4, 1, 1, {0.f, 0.2f, 0.4f, 0.f});
	GraphLaplacianAlgorithm algorithm(*pair, *pairLabels, prior.get());
	Properties p = record(1);
	p.setParam("Prior Weight", 10000.f);
	const auto result = runSolve(algorithm, p);
	ASSERT_EQ(result.size(), 4u);
	// w = 1 + 1e-5 on every edge: [[2w+1, -w], [-w, 2w+1]] x = [w + 0.5, 1].
	const double w = 1.0 + 1e-5, a = 2 * w + 1, det = a * a - w * w;
	EXPECT_NEAR(result[1], (a * (w + 0.5) + w * 1.0) / det, 1e-5);
	EXPECT_NEAR(result[2], (w * (w + 0.5) + a * 1.0) / det, 1e-5);
}

TEST(GraphLaplacianAlgorithm, ResultOfALevelBelowTheMinimumIsKept)
{
	// Object and background seeds share one 2-voxel block, so only full resolution has both.
	auto image = filledImage<float>(8, 1, 1, 1.f);
	auto labels = makeImage<uint8_t>(8, 1, 1, {0, 0, 1, 2, 0, 0, 0, 0});
	for (bool propagate : {true, false})
	{
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		Properties p = record(0, 3, 3);
		p.setParam("Propagate Up", propagate);
		const auto result = runSolve(algorithm, p);
		ASSERT_EQ(result.size(), 8u);
		const std::vector<float> expected = {1, 1, 1, 0, 0, 0, 0, 0};
		for (size_t i = 0; i < 8; ++i)
			EXPECT_NEAR(result[i], expected[i], 1e-4) << "propagate " << propagate << " voxel " << i;
	}
}

// A result solved at a level coarser than the finest is carried up to it; every seed voxel of the
// finest level keeps its seed's probability there (1 for the object, 0 for the background), also a
// thin seed that its coarser block, holding more background seeds, does not show. The frames hold
// background seeds on the faces x = 0 and x = w - 1, an object block the coarse levels keep, and
// one object voxel beside the background face; some also hold one background voxel beside the
// object block, whose coarser block holds no seed and takes a probability near one half.
TEST(GraphLaplacianAlgorithm, EverySeedKeepsItsProbabilityAtEveryMinimumLevel)
{
	struct Row
	{
		const char* name;
		int w, h, d;
		int solver;
		int minLevel;
		bool backgroundVoxelInside;
	};
	const Row rows[] = {
		{"2D, direct, level 2", 16, 16, 1, 0, 2, false},
		{"2D, iterative, level 3", 16, 16, 1, 4, 3, false},
		{"3D, direct, level 2", 16, 16, 8, 0, 2, false},
		{"3D, iterative, level 2", 16, 16, 8, 4, 2, false},
		{"3D, iterative, level 1", 16, 16, 8, 4, 1, false},
		{"2D, iterative, level 2, a background voxel beside the object", 16, 16, 1, 4, 2, true},
		{"3D, direct, level 2, a background voxel beside the object", 16, 16, 8, 0, 2, true},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		std::vector<uint8_t> seeds(size_t(row.w) * row.h * row.d, 0);
		const auto at = [&row](int x, int y, int z) { return size_t(x) + size_t(row.w) * (size_t(y) + size_t(row.h) * size_t(z)); };
		for (int z = 0; z < row.d; ++z)
			for (int y = 0; y < row.h; ++y)
			{
				seeds[at(0, y, z)] = seeds[at(row.w - 1, y, z)] = 2;
				for (int x = 8; x < 12 && y >= 8 && y < 12; ++x)
					seeds[at(x, y, z)] = 1;
			}
		seeds[at(1, 1, row.d > 1 ? 1 : 0)] = 1;
		if (row.backgroundVoxelInside)
			seeds[at(12, 9, row.d / 2)] = 2;
		auto image = filledImage<float>(row.w, row.h, row.d, 1.f);
		auto labels = makeImage<uint8_t>(row.w, row.h, row.d, seeds);
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		const auto result = runSolve(algorithm, record(row.solver, 3, row.minLevel));
		ASSERT_EQ(result.size(), seeds.size());
		int wrong = 0;
		for (size_t k = 0; k < seeds.size(); ++k)
			if (seeds[k] != 0)
				wrong += result[k] != (seeds[k] == 1 ? 1.f : 0.f);
		EXPECT_EQ(wrong, 0) << "seed voxels off their seed's probability";
	}
}

TEST(GraphLaplacianAlgorithm, AMissingKindOfSeedIsNamedAndNothingIsSolved)
{
	auto image = filledImage<float>(8, 1, 1, 1.f);
	struct Case
	{
		std::vector<uint8_t> labels;
		int objectLabel;
		const char* message;
	};
	const Case cases[] = {
		{{0, 1, 0, 0, 0, 0, 1, 0}, 1, "No background seeds: the label map holds object seeds (label 1) but no background seeds (label 2)"},
		{{0, 4, 0, 0, 0, 0, 0, 0}, 3, "No object seeds: the label map holds background seeds (label 4) but no object seeds (label 3)"},
		{{0, 0, 0, 5, 0, 0, 0, 0}, 1, "No seeds: the label map holds neither object seeds (label 1) nor background seeds (label 2)"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		auto labels = makeImage<uint8_t>(8, 1, 1, c.labels);
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		Properties p = record(0, 2, 1);
		p.setParam("Active Label", c.objectLabel);
		Log::Capture capture;
		EXPECT_TRUE(runSolve(algorithm, p).empty());
		EXPECT_TRUE(capture.contains(c.message, Log::Error));
		EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
	}
}

TEST(GraphLaplacianAlgorithm, CoarseToFineSolveSeparatesTwoRegions)
{
	const int W = 32, H = 32;
	std::vector<float> values(W * H);
	std::vector<uint8_t> seeds(W * H, 0);
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x)
		{
			const bool inside = (x - 15) * (x - 15) + (y - 16) * (y - 16) < 81;
			values[y * W + x] = inside ? 100.f : 10.f + float((x * 7 + y * 13) % 5);
		}
	for (int y = 12; y < 20; ++y)
		seeds[y * W + 15] = 1;
	for (int y = 0; y < H; ++y)
		seeds[y * W + 1] = seeds[y * W + 30] = 2;
	auto image = makeImage<float>(W, H, 1, values);
	auto labels = makeImage<uint8_t>(W, H, 1, seeds);
	GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
	Properties p = record(6, 3, 1);
	p.setParam("Re-Use Solution", true);
	p.setParam("Solver Tolerance (Log)", -4);
	const auto result = runSolve(algorithm, p);
	ASSERT_EQ(result.size(), size_t(W * H));
	int wrong = 0;
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x)
		{
			const bool inside = (x - 15) * (x - 15) + (y - 16) * (y - 16) < 81;
			wrong += (result[y * W + x] >= 0.5f) != inside;
		}
	EXPECT_LE(wrong, 4);
	EXPECT_EQ(algorithm.previousSolution.size() > 1, true);
}

TEST(GraphLaplacianAlgorithm, GraphTypeSelectsTheBuilder)
{
	auto image = filledImage<float>(4, 4, 1, 1.f);
	auto labels = filledImage<uint8_t>(4, 4, 1, 0);
	GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
	Properties p;
	p.setParam("Graph Type", 2);
	algorithm.configure(&p);
	EXPECT_NE(dynamic_cast<GraphLaplacianImageAttenuation*>(algorithm.graph.get()), nullptr);
	p.setParam("Graph Type", 0);
	algorithm.configure(&p);
	EXPECT_NE(dynamic_cast<GraphLaplacianImageAttenuation*>(algorithm.graph.get()), nullptr);
	p.setParam("Graph Type", 7);
	algorithm.configure(&p);
	EXPECT_NE(dynamic_cast<GraphLaplacianImageAttenuation*>(algorithm.graph.get()), nullptr);
	p.setParam("Graph Type", 1);
	p.setParam("Adaptiveness", 12.0);
	algorithm.configure(&p);
	ASSERT_NE(dynamic_cast<GraphLaplacianSuperpixels*>(algorithm.graph.get()), nullptr);
	EXPECT_EQ(algorithm.graph->adaptiveness.value, 12.0);

	Properties out;
	algorithm.configuration(&out);
	int solver = 0;
	EXPECT_TRUE(out.param("Solver ID", solver));
	EXPECT_EQ(solver, 4);
	EXPECT_TRUE(out.contains("Superpixels Number"));
}

TEST(GraphLaplacianSuperpixels, SolvesOverSuperpixelsAndSurvivesUniformImages)
{
	const int W = 24, H = 16;
	std::vector<float> values(W * H);
	for (int y = 0; y < H; ++y)
		for (int x = 0; x < W; ++x)
			values[y * W + x] = x < 12 ? 0.f : 50.f;
	std::vector<uint8_t> seeds(W * H, 0);
	seeds[8 * W + 3] = 1;
	seeds[8 * W + 20] = 2;
	auto labels = makeImage<uint8_t>(W, H, 1, seeds);
	for (int graphType : {1, 3})
	{
		auto image = makeImage<float>(W, H, 1, values);
		GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
		Properties p = record(0);
		p.setParam("Graph Type", graphType);
		p.setParam("Superpixels Number", 24);
		const auto result = runSolve(algorithm, p);
		ASSERT_EQ(result.size(), size_t(W * H));
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
			{
				ASSERT_TRUE(std::isfinite(result[y * W + x]));
				if (graphType == 1)
				{
					EXPECT_EQ(result[y * W + x] > 0.5f, x < 12) << x << "," << y;
				}
			}
	}

	// All superpixels alike: the largest distance is 0 and the weights stay finite.
	auto uniform = filledImage<float>(W, H, 1, 3.f);
	GraphLaplacianAlgorithm algorithm(*uniform, *labels, nullptr);
	Properties p = record(0);
	p.setParam("Graph Type", 1);
	p.setParam("Superpixels Number", 24);
	for (float v : runSolve(algorithm, p))
		EXPECT_TRUE(std::isfinite(v));
}

TEST(GraphLaplacianSuperpixels, SeedsTakeTheLargestLabelAndBadMapsAreRefused)
{
	GraphLaplacianSuperpixels g;
	Log::Capture capture;
	auto labels = filledImage<uint8_t>(4, 1, 1, 1);
	g.generateSeeds(static_cast<TypedImage<uint8_t>*>(labels->mem()));
	EXPECT_TRUE(capture.contains("No superpixels map available", Log::Error));

	// Four voxels, one superpixel each: labels 1 (L), 2, 0 and 255.
	g.superpixelsNumber.setValue(4);
	auto image = makeImage<float>(4, 1, 1, {0.f, 10.f, 20.f, 30.f});
	auto seeds = makeImage<uint8_t>(4, 1, 1, {1, 2, 0, 255});
	g.generateGraph(*image, *seeds);
	ASSERT_EQ(g.superpixels.size(), 4u);
	EXPECT_EQ(g.seedIndices.size(), 2u);
	EXPECT_EQ(g.unknownIndices.size(), 2u);
	EXPECT_TRUE(g.isConsistent());

	// A map value outside the records is skipped, never used as an index.
	g.superpixelMap->pointer()[1] = 99;
	g.generateSeeds(static_cast<TypedImage<uint8_t>*>(seeds->mem()));
	auto out = filledImage<float>(4, 1, 1, -1.f);
	g.generateImageFromVector(Eigen::VectorXf::Constant(Eigen::Index(g.unknownIndices.size()), 0.5f), *out);
	EXPECT_EQ(pixels<float>(*out)[1], -1.f);

	// An output of another grid is refused.
	auto other = filledImage<float>(5, 1, 1, -1.f);
	g.generateImageFromVector(Eigen::VectorXf::Constant(Eigen::Index(g.unknownIndices.size()), 0.5f), *other);
	EXPECT_EQ(pixels<float>(*other)[4], -1.f);
}

TEST(GraphLaplacianAlgorithm, ParallelSolverOnTheGridAgreesWithTheDirectSolve)
{
	// Solvers 6 and 7 solve pixel graphs on the grid stencil, the finest level only (a coarser
	// result is no start the multigrid solve needs); with a prior and two levels they must reach
	// the direct solver's probabilities, which comes through both levels.
	const int W = 14, H = 12, D = 10;
	std::vector<float> values(W * H * D), priorValues(W * H * D);
	std::vector<uint8_t> seeds(W * H * D, 0);
	for (int z = 0; z < D; ++z)
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
			{
				const int i = (z * H + y) * W + x;
				const int r2 = (x - 7) * (x - 7) + (y - 6) * (y - 6) + (z - 5) * (z - 5);
				values[i] = (r2 < 16 ? 80.f : 20.f) + float((x * 7 + y * 13 + z * 5) % 11);
				priorValues[i] = float(x) / W;
				seeds[i] = r2 < 2 ? 1 : (x == 0 || x == W - 1 ? 2 : 0);
			}
	auto image = makeImage<float>(W, H, D, values);
	auto labels = makeImage<uint8_t>(W, H, D, seeds);
	auto prior = makeImage<float>(W, H, D, priorValues);
	auto solve = [&](int solver, long long expectedLevels)
	{
		GraphLaplacianAlgorithm algorithm(*image, *labels, prior.get());
		Properties p = record(solver, 2, 1);
		p.setParam("Re-Use Solution", true);
		p.setParam("Prior Weight", 500.f);
		p.setParam("Adaptiveness", 5.0);
		p.setParam("Verbose", true);
		Log::Capture capture;
		auto result = runSolve(algorithm, p);
		const std::vector<Log::Message> messages = capture.messages();
		EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
								[](const Log::Message& m) { return m.text.rfind("LEVEL ", 0) == 0; }),
				  expectedLevels)
			<< "solver " << solver;
		return result;
	};
	const auto direct = solve(1, 2);
	ASSERT_EQ(direct.size(), values.size());
	float low = 1.f, high = 0.f;
	for (float v : direct)
	{
		low = std::min(low, v);
		high = std::max(high, v);
	}
	ASSERT_LT(low, 0.1f);
	ASSERT_GT(high, 0.9f);
	for (int solver : {6, 7})
	{
		const auto grid = solve(solver, 1);
		ASSERT_EQ(grid.size(), direct.size());
		for (size_t i = 0; i < grid.size(); ++i)
			ASSERT_NEAR(grid[i], direct[i], 1e-4) << "solver " << solver << " voxel " << i;
	}
}

TEST(GraphLaplacianAlgorithm, ReRunAfterASeedEditStartsFromTheLastSolutionAndAgreesWithAFreshSolve)
{
	// A volume above the size that is factorised, so the finest level is iterated: a bright ball
	// seeded in its middle, background seeds on the face x = 0. The edit makes the opposite face
	// object seeds, which moves the probability everywhere.
	const int N = 35;
	std::vector<float> values(size_t(N) * N * N);
	std::vector<uint8_t> seeds(values.size(), 0);
	for (int z = 0; z < N; ++z)
		for (int y = 0; y < N; ++y)
			for (int x = 0; x < N; ++x)
			{
				const size_t i = (size_t(z) * N + size_t(y)) * N + size_t(x);
				const int r2 = (x - 17) * (x - 17) + (y - 17) * (y - 17) + (z - 17) * (z - 17);
				values[i] = (r2 < 64 ? 80.f : 20.f) + float((x * 7 + y * 13 + z * 5) % 11);
				seeds[i] = r2 < 4 ? 1 : (x == 0 ? 2 : 0);
			}
	auto image = makeImage<float>(N, N, N, values);
	auto labels = makeImage<uint8_t>(N, N, N, seeds);
	Properties p = record(4, 3, 1);
	p.setParam("Re-Use Solution", true);
	p.setParam("Adaptiveness", 5.0);
	GraphLaplacianAlgorithm algorithm(*image, *labels, nullptr);
	const auto before = runSolve(algorithm, p);
	ASSERT_EQ(before.size(), values.size());
	ASSERT_EQ(algorithm.lastSolutionLevel, 0);
	auto farSide = [&](const std::vector<float>& probability)
	{
		float highest = 0.f;
		for (size_t i = N - 2; i < probability.size(); i += N)
			highest = std::max(highest, probability[i]);
		return highest;
	};
	EXPECT_LT(farSide(before), 0.5f);

	uint8_t* edited = pixels<uint8_t>(*labels);
	for (size_t i = N - 1; i < values.size(); i += N)
		edited[i] = 1;
	labels->setDirtyMem();
	Log::Capture capture;
	p.setParam("Verbose", true);
	const auto warm = runSolve(algorithm, p);
	const std::vector<Log::Message> messages = capture.messages();
	const auto levels = std::count_if(messages.begin(), messages.end(),
									  [](const Log::Message& m) { return m.text.rfind("LEVEL ", 0) == 0; });
	EXPECT_EQ(levels, 1) << "only the finest level is solved again";
	EXPECT_TRUE(capture.contains("Re-using previous solution"));

	// A fresh solve of the edited seeds, through every level.
	GraphLaplacianAlgorithm fresh(*image, *labels, nullptr);
	p.setParam("Verbose", false);
	const auto cold = runSolve(fresh, p);
	ASSERT_EQ(warm.size(), cold.size());
	for (size_t i = 0; i < warm.size(); ++i)
		ASSERT_NEAR(warm[i], cold[i], 1e-3) << "voxel " << i;
	// The edit took hold: next to the new object face everything is likely object.
	EXPECT_GT(farSide(warm), 0.9f);
}

TEST(GraphLaplacianAlgorithm, SolveSetUpMovesTheBarByItsPassesTheSameAtAnyTeam)
{
	// A volume above the size factorised directly is solved by the multigrid conjugate gradient.
	// At a tolerance of 1e-5 the graph's build ends below a tenth of the bar and the iterations
	// start near its half: the system's assembly, the start's residual and each pass of the
	// multigrid levels' build (per level the aggregation and the Galerkin product) move it in
	// between, by shares that follow the matrix, never the team. (The graph's build counts its
	// rows from the team's threads, so its own values are left out of the comparison.)
	Phantom ph = makeBallPhantom(40, 40, 40, Eigen::Vector3d::Ones(), 12.0, 5.0);
	std::vector<double> bars[2];
	for (const int team : {1, 6})
	{
		GraphLaplacianAlgorithm algorithm(*ph.image->get(-1), *ph.labels->get(-1), nullptr);
		Properties p = record(6);
		p.setParam("Solver Tolerance (Log)", -5);
		algorithm.configure(&p);
		GraphBarRecorder bar;
		algorithm.setProgress(&bar);
		const int defaultThreads = omp_get_max_threads();
		omp_set_num_threads(team);
		algorithm.compute();
		omp_set_num_threads(defaultThreads);
		algorithm.setProgress(nullptr);
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << "team " << team;
		ASSERT_FALSE(bar.fractions.empty());
		EXPECT_TRUE(std::is_sorted(bar.fractions.begin(), bar.fractions.end())) << "team " << team;
		EXPECT_EQ(bar.fractions.back(), 1.0);
		std::copy_if(bar.fractions.begin(), bar.fractions.end(), std::back_inserter(bars[team == 1 ? 0 : 1]),
					 [](double f) { return f >= 0.1; });
	}
	const std::vector<double>& bar = bars[0];
	EXPECT_GE(std::count_if(bar.begin(), bar.end(), [](double f) { return f >= 0.15 && f <= 0.4; }), 4)
		<< "the set-up stands or jumps between the graph's end and the first iteration";
	EXPECT_EQ(bars[0], bars[1]) << "the bar differs between teams of one and six threads";
}
