/*
 * Compares the system that buildGridSystem assembles on a regular grid with a dense reference
 * computed from the same graph's Laplacian. A noisy scene goes through generateGraph, and the
 * resulting Laplacian and seed lists feed both sides of the comparison. Unknown rows must agree
 * with the reduced system, while seed rows must be identity rows with a zero right-hand side. A
 * refused graph must leave the caller's matrix and vector as they were.
 */
#include "graph/GraphLaplacianGridSystem.h"

#include "graph/GraphLaplacianImage.h"
#include "graph/GraphLaplacianSuperpixels.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "tests/graph/GraphTestImages.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <array>
#include <random>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	// A noisy image with object seeds (1) in its first pixels, background seeds (2) in its last.
	struct Scene
	{
		std::unique_ptr<SharedImage> image, labels;
	};

	// The fixed generator seed repeats the same noise on each run. Integer division sets the label
	// counts: for 11 pixels, 11 / 5 = 2, so pixels 0 and 1 get label 1, pixels 9 and 10 get label
	// 2, and seven stay unknown.
	Scene scene(int w, int h, int d)
	{
		const int n = w * h * d;
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> noise(0.f, 50.f);
		std::vector<float> values(static_cast<size_t>(n));
		for (float& v : values)
			v = noise(rng);
		std::vector<uint8_t> seeds(static_cast<size_t>(n), 0);
		for (int i = 0; i < n; ++i)
			seeds[size_t(i)] = i < n / 5 ? 1 : (i >= n - n / 5 ? 2 : 0);
		return {makeImage<float>(w, h, d, values), makeImage<uint8_t>(w, h, d, seeds)};
	}
}

TEST(GraphLaplacianGridSystem, EqualsTheReducedSystemWithSeedsAsIdentityRows)
{
	for (const auto& [w, h, d] : std::vector<std::array<int, 3>>{{11, 1, 1}, {6, 5, 1}, {5, 4, 3}})
	{
		Scene s = scene(w, h, d);
		GraphLaplacianImage graph;
		graph.generateGraph(*s.image, *s.labels);
		ASSERT_TRUE(graph.isConsistent());

		// The reduced system straight from its definition: A = K_UU + shift I, b = -K_US x_S.
		const Eigen::MatrixXd K = Eigen::MatrixXd(graph.laplacian.cast<double>());
		const int n = w * h * d;
		Eigen::VectorXd seedValue = Eigen::VectorXd::Zero(n);
		for (size_t j = 0; j < graph.seedIndices.size(); ++j)
			seedValue[Eigen::Index(graph.seedIndices[j])] = graph.seedValues[j];
		// seedValue is 0 at the unknowns, so the full product sums over seed columns only and its
		// entry at an unknown is -K_US x_S. Entries at seeds are not compared.
		Eigen::VectorXd fullB = -K * seedValue;

		const float shift = 0.25f;
		GridStencilMatrix A;
		Eigen::VectorXf b;
		ASSERT_TRUE(buildGridSystem(graph, w, h, d, shift, A, b));
		ASSERT_EQ(A.size(), n);
		const Eigen::MatrixXd grid = Eigen::MatrixXd(A.toSparse().cast<double>());
		std::vector<bool> isSeed(size_t(n), false);
		for (size_t i : graph.seedIndices)
			isSeed[i] = true;
		for (int i = 0; i < n; ++i)
		{
			if (isSeed[size_t(i)])
			{
				EXPECT_EQ(b[i], 0.f);
				for (int j = 0; j < n; ++j)
					EXPECT_EQ(grid(i, j), i == j ? 1.0 : 0.0) << i << "," << j;
				continue;
			}
			EXPECT_NEAR(b[i], fullB[i], 1e-5) << i;
			for (int j = 0; j < n; ++j)
			{
				// Seed columns are 0 in unknown rows too, because their share has moved into b;
				// this keeps the matrix symmetric.
				const double expected = isSeed[size_t(j)] ? 0.0 : K(i, j) + (i == j ? shift : 0.0);
				EXPECT_NEAR(grid(i, j), expected, 1e-6) << w << "x" << h << "x" << d << " at " << i << "," << j;
			}
		}

		// Round trip between the unknowns' order and the grid.
		const Eigen::VectorXf reduced = Eigen::VectorXf::LinSpaced(Eigen::Index(graph.unknownIndices.size()), 1.f, 2.f);
		Eigen::VectorXf onGrid = Eigen::VectorXf::Zero(n);
		scatterUnknowns(graph, reduced, onGrid);
		EXPECT_EQ(gatherUnknowns(graph, onGrid), reduced);
		EXPECT_EQ(onGrid[Eigen::Index(graph.seedIndices.front())], 0.f);
	}
}

TEST(GraphLaplacianGridSystem, RefusesGraphsThatAreNotThePixelGrid)
{
	Scene s = scene(24, 16, 1);
	// Filled beforehand so that the last two checks can tell an untouched output from a rewritten
	// one.
	GridStencilMatrix A(2, 2, 1);
	Eigen::VectorXf b = Eigen::VectorXf::Constant(4, 7.f);

	// Another grid size than the Laplacian's.
	GraphLaplacianImage pixels;
	pixels.generateGraph(*s.image, *s.labels);
	EXPECT_FALSE(buildGridSystem(pixels, 16, 24 + 1, 1, 0.f, A, b));
	// 12 * 32 = 384 equals the pixel count 24 * 16, so the count alone cannot reject this size;
	// vertical neighbours lie 24 apart in the Laplacian, not 12.
	EXPECT_FALSE(buildGridSystem(pixels, 12, 32, 1, 0.f, A, b));

	// Superpixels are joined to every superpixel they touch: laid out as a line of nodes their
	// graph has entries that are no line neighbours.
	GraphLaplacianSuperpixels superpixels;
	Properties p;
	p.setParam("Superpixels Number", 24);
	superpixels.configure(&p);
	superpixels.generateGraph(*s.image, *s.labels);
	ASSERT_GT(superpixels.laplacian.cols(), 8);
	EXPECT_FALSE(buildGridSystem(superpixels, int(superpixels.laplacian.cols()), 1, 1, 0.f, A, b));
	EXPECT_EQ(A.size(), 4);
	EXPECT_EQ(b, Eigen::VectorXf::Constant(4, 7.f));
}
