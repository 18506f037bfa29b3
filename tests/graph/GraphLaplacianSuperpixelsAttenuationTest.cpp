// Attenuated superpixel graph: edge weights of a hand-computed 2 × 2 case, one superpixel per
// voxel, so every feature is a voxel value and every centre a voxel centre.
#include "graph/GraphLaplacianSuperpixelsAttenuation.h"

#include "tests/graph/GraphTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Quorvane;
using namespace Quorvane::Test;

TEST(GraphLaplacianSuperpixelsAttenuation, WeightsOfAHandComputedGraph)
{
	// Values (x, y): (0, 0) 10, (1, 0) 30, (0, 1) 0, (1, 1) 50; spacing 0.5 × 2.
	auto image = makeImage<float>(2, 2, 1, {10.f, 30.f, 0.f, 50.f});
	image->mem()->setSpacing(Eigen::Vector3d(0.5, 2.0, 1.0), true);
	auto labels = makeImage<uint8_t>(2, 2, 1, {0, 0, 0, 0});
	GraphLaplacianSuperpixelsAttenuation graph;
	graph.superpixelsNumber.setValue(4);
	graph.adaptiveness.setValue(1.0);
	graph.verticalPenalty.setValue(2.0 * std::log(2.0));
	graph.horizontalPenalty.setValue(0.25);
	graph.generateGraph(*image, *labels);

	// The case needs one superpixel per voxel.
	ASSERT_EQ(graph.superpixels.size(), 4u);
	const int* map = graph.superpixelMap->pointer();
	ASSERT_EQ(std::set<int>(map, map + 4).size(), 4u);
	const int n00 = map[0], n10 = map[1], n01 = map[2], n11 = map[3];

	// Features scaled to 0..1 by the range 0..50: 0.2, 0.6, 0, 1. Damping 1 − exp(−Pv (H − 1 −
	// row) / H): 1 − exp(−ln 2) = 0.5 on row 0, 0 on the last row, so the features become 0.1,
	// 0.3, 0, 0. Distances add Ph = 0.25 between side-by-side neighbours:
	//   (0,0)-(1,0): 0.25 + 0.2 = 0.45   (0,0)-(0,1): 0.1
	//   (1,0)-(1,1): 0.3                 (0,1)-(1,1): 0.25 + 0 = 0.25
	// dmin 0.1, dmax 0.45: w = exp(−(d − 0.1) / 0.45) + 1e-5.
	const double w0010 = std::exp(-7.0 / 9.0) + 1e-5, w0001 = 1.0 + 1e-5;
	const double w1011 = std::exp(-4.0 / 9.0) + 1e-5, w0111 = std::exp(-1.0 / 3.0) + 1e-5;
	const auto& L = graph.laplacian;
	ASSERT_EQ(L.rows(), 4);
	struct Entry
	{
		int a, b;
		double value;
	};
	const Entry entries[] = {
		{n00, n10, -w0010}, {n00, n01, -w0001}, {n10, n11, -w1011}, {n01, n11, -w0111},
		{n00, n11, 0.0},	{n10, n01, 0.0}, // diagonal neighbours share no face
		{n00, n00, w0010 + w0001}, {n10, n10, w0010 + w1011}, {n01, n01, w0001 + w0111}, {n11, n11, w1011 + w0111},
	};
	for (const Entry& e : entries)
	{
		EXPECT_NEAR(L.coeff(e.a, e.b), e.value, 1e-6) << e.a << ", " << e.b;
		EXPECT_NEAR(L.coeff(e.b, e.a), e.value, 1e-6) << e.b << ", " << e.a;
	}
}
