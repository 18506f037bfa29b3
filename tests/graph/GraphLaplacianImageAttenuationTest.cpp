// Weights of the attenuation pixel graph against hand-computed values: intensities normalised to
// 0..1 and damped per row by 1 − exp(−VP·(H − 1 − y)/H), horizontal differences raised by HP.
#include "graph/GraphLaplacianImageAttenuation.h"

#include "tests/graph/GraphTestImages.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	constexpr float floor5 = 1e-5f;

	// Weight of an edge: the negated off-diagonal entry, also checked for symmetry.
	float weight(const GraphLaplacian& g, int a, int b)
	{
		EXPECT_FLOAT_EQ(g.laplacian.coeff(a, b), g.laplacian.coeff(b, a));
		return -g.laplacian.coeff(a, b);
	}
}

TEST(GraphLaplacianImageAttenuation, KeysAndDefaults)
{
	GraphLaplacianImageAttenuation g;
	EXPECT_EQ(g.horizontalPenalty.value, 0.04);
	EXPECT_EQ(g.verticalPenalty.value, 2.0);
	ASSERT_EQ(g.parameters().size(), 5u);
	EXPECT_EQ(g.parameters()[3]->name(), "Horizontal penalty");
	EXPECT_EQ(g.parameters()[4]->name(), "Vertical penalty");
}

// 2 × 2 image, rows (0, 4) and (0, 0), "Vertical penalty" 2, "Horizontal penalty" 0.04,
// adaptiveness 1. Pixels are numbered x + 2y.
//   row 0: a0 = 1 − exp(−2 · 1/2) = 1 − e⁻¹, b = (0, a0); row 1 (last): a1 = 0, b = (0, 0)
//   edges: 1–0 horizontal d = 0.04 + a0 (= dmax), 3–2 horizontal d = 0.04,
//          2–0 vertical d = 0 (= dmin), 3–1 vertical d = a0
//   w = exp(−(d − dmin) / dmax) + 1e-5
TEST(GraphLaplacianImageAttenuation, WorkedExampleOfTwoRows)
{
	for (PixelType type : {PixelType::Float, PixelType::UByte, PixelType::Short, PixelType::Double})
	{
		std::unique_ptr<SharedImage> image;
		Utils::typeSwitch(type, [&]<typename T>() { image = makeImage<T>(2, 2, 1, {0, 4, 0, 0}); });
		auto labels = filledImage<uint8_t>(2, 2, 1, 0);
		GraphLaplacianImageAttenuation g;
		g.adaptiveness.setValue(1.0);
		g.generateGraph(*image, *labels);
		ASSERT_EQ(g.laplacian.rows(), 4) << int(type);
		const double a0 = 1.0 - std::exp(-1.0);
		const double dmax = 0.04 + a0;
		EXPECT_NEAR(weight(g, 1, 0), std::exp(-1.0) + floor5, 1e-6) << int(type);
		EXPECT_NEAR(weight(g, 3, 2), std::exp(-0.04 / dmax) + floor5, 1e-6) << int(type);
		EXPECT_NEAR(weight(g, 2, 0), 1.0 + floor5, 1e-6) << int(type);
		EXPECT_NEAR(weight(g, 3, 1), std::exp(-a0 / dmax) + floor5, 1e-6) << int(type);
		EXPECT_EQ(g.laplacian.coeff(3, 0), 0.f);
		EXPECT_EQ(g.laplacian.coeff(2, 1), 0.f);
		// Diagonal: the degree of each pixel.
		EXPECT_NEAR(g.laplacian.coeff(0, 0), weight(g, 1, 0) + weight(g, 2, 0), 1e-6);
		EXPECT_NEAR(g.laplacian.coeff(3, 3), weight(g, 3, 2) + weight(g, 3, 1), 1e-6);
	}
}

// 3 × 3 image with a step of 9 between columns 0 and 1 in every row, default penalties,
// adaptiveness 2. Row factors a_y = 1 − exp(−2 (2 − y) / 3): a0 = 1 − e^(−4/3),
// a1 = 1 − e^(−2/3), a2 = 0. b = a_y on columns 1 and 2, 0 on column 0.
//   horizontal d: row y, edge 1–0: 0.04 + a_y; edge 2–1: 0.04
//   vertical d: column 0: 0; columns 1 and 2: a0 − a1 (rows 0–1) and a1 (rows 1–2)
//   dmin = 0, dmax = 0.04 + a0.
TEST(GraphLaplacianImageAttenuation, LaterRowsAreDampedMore)
{
	auto image = makeImage<float>(3, 3, 1, {0, 9, 9, 0, 9, 9, 0, 9, 9});
	auto labels = filledImage<uint8_t>(3, 3, 1, 0);
	GraphLaplacianImageAttenuation g;
	g.adaptiveness.setValue(2.0);
	g.generateGraph(*image, *labels);
	ASSERT_EQ(g.laplacian.rows(), 9);
	const double a0 = 1.0 - std::exp(-4.0 / 3.0), a1 = 1.0 - std::exp(-2.0 / 3.0);
	const double beta = 2.0 / (0.04 + a0);
	auto w = [&](double d) { return std::exp(-beta * d) + floor5; };
	const double steps[3] = {a0, a1, 0.0};
	for (int y = 0; y < 3; ++y)
	{
		EXPECT_NEAR(weight(g, 3 * y + 1, 3 * y), w(0.04 + steps[y]), 1e-5) << "row " << y;
		EXPECT_NEAR(weight(g, 3 * y + 2, 3 * y + 1), w(0.04), 1e-5) << "row " << y;
	}
	for (int x = 0; x < 3; ++x)
	{
		EXPECT_NEAR(weight(g, 3 + x, x), w(x == 0 ? 0.0 : a0 - a1), 1e-5) << "column " << x;
		EXPECT_NEAR(weight(g, 6 + x, 3 + x), w(x == 0 ? 0.0 : a1), 1e-5) << "column " << x;
	}
	// The same step gives a larger weight in a later row.
	EXPECT_LT(weight(g, 1, 0), weight(g, 4, 3));
	EXPECT_LT(weight(g, 4, 3), weight(g, 7, 6));
}

TEST(GraphLaplacianImageAttenuation, EdgeCasesOfTheDamping)
{
	struct Case
	{
		const char* what;
		std::unique_ptr<SharedImage> image;
		double verticalPenalty;
		double horizontalPenalty;
		float horizontalWeight;
		float verticalWeight;
	};
	const float one = 1.f + floor5, damped = std::exp(-100.f) + floor5;
	Case cases[] = {
	    // One row is the last row: b = 0, every edge horizontal with d = HP = dmin = dmax.
	    {"one row", makeImage<float>(4, 1, 1, {0, 7, 3, 9}), 2.0, 0.04, one, 0.f},
	    // Vertical penalty 0 damps every row to 0: vertical d = 0, horizontal d = HP.
	    {"no vertical penalty", makeImage<float>(3, 2, 1, {0, 7, 3, 9, 1, 5}), 0.0, 0.04, damped, one},
	    // A constant image normalises to 0 everywhere.
	    {"constant", filledImage<float>(3, 2, 1, 6.f), 2.0, 0.04, damped, one},
	    // Without a horizontal penalty both directions are alike.
	    {"no horizontal penalty", filledImage<float>(3, 2, 1, 6.f), 2.0, 0.0, one, one},
	};
	for (Case& c : cases)
	{
		const ImageDescriptor d = c.image->descriptor();
		auto labels = filledImage<uint8_t>(d.width, d.height, 1, 0);
		GraphLaplacianImageAttenuation g;
		g.verticalPenalty.setValue(c.verticalPenalty);
		g.horizontalPenalty.setValue(c.horizontalPenalty);
		g.generateGraph(*c.image, *labels);
		ASSERT_EQ(g.laplacian.rows(), d.width * d.height) << c.what;
		for (int y = 0; y < d.height; ++y)
			for (int x = 0; x < d.width; ++x)
			{
				const int p = x + d.width * y;
				if (x > 0)
				{
					EXPECT_NEAR(weight(g, p, p - 1), c.horizontalWeight, 1e-6) << c.what << " at " << x << ", " << y;
				}
				if (y > 0)
				{
					EXPECT_NEAR(weight(g, p, p - d.width), c.verticalWeight, 1e-6) << c.what << " at " << x << ", " << y;
				}
			}
	}

	// One column: no horizontal edge, so the penalty takes no part; both vertical differences are
	// a1 · 1/2 = (1 − e^(−2/3)) / 2, so dmin = dmax and both weights are 1 + 1e-5.
	auto column = makeImage<float>(1, 3, 1, {0, 5, 10});
	auto columnLabels = filledImage<uint8_t>(1, 3, 1, 0);
	GraphLaplacianImageAttenuation g;
	g.horizontalPenalty.setValue(50.0);
	g.generateGraph(*column, *columnLabels);
	ASSERT_EQ(g.laplacian.rows(), 3);
	EXPECT_NEAR(weight(g, 1, 0), 1.f + floor5, 1e-6);
	EXPECT_NEAR(weight(g, 2, 1), 1.f + floor5, 1e-6);
	EXPECT_EQ(g.laplacian.coeff(2, 0), 0.f);
}

TEST(GraphLaplacianImageAttenuation, VolumesGetThePlainPixelGraph)
{
	auto volume = makeImage<float>(2, 2, 2, {0, 3, 8, 1, 5, 5, 2, 9});
	auto labels = filledImage<uint8_t>(2, 2, 2, 0);
	GraphLaplacianImageAttenuation attenuated;
	attenuated.horizontalPenalty.setValue(3.0);
	attenuated.verticalPenalty.setValue(7.0);
	attenuated.generateGraph(*volume, *labels);
	GraphLaplacianImage plain;
	plain.generateGraph(*volume, *labels);
	ASSERT_EQ(attenuated.laplacian.rows(), 8);
	EXPECT_EQ(Eigen::MatrixXf(attenuated.laplacian), Eigen::MatrixXf(plain.laplacian));
}
