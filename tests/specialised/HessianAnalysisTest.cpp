// Hessian analysis: second differences against an analytic Hessian on an anisotropic grid, the
// ordering of eigenvalues by magnitude, the tubularity measure on synthetic tubes, blobs and
// plates, borders and degenerate images, and the algorithm's keys and output.
#include "ClassificationTestImages.h"

#include "sdk/core/Properties.h"
#include "specialised/HessianAnalysisAlgorithm.h"
#include "specialised/HessianTubularityMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quorvane;
using Quorvane::Testing::makeSet;

namespace
{
	/// Hands out one of the ordered eigenvalues, so that the test sees the Hessian itself.
	class HessianEigenvalueProbe : public HessianAnalysis
	{
	public:
		explicit HessianEigenvalueProbe(int which)
			: m_which(which)
		{
		}
		double combineEigenvalues(double a, double b, double c) const override { return m_which == 0 ? a : m_which == 1 ? b : c; }

	private:
		int m_which;
	};

	double hessianTestValue(const SharedImage& image, int x, int y, int z) { return image.mem()->value(x, y, z); }

	/// Bright Gaussian structures of amplitude 1000 on 100: a tube along x (radius sigma), a blob
	/// or a plate normal to z.
	std::unique_ptr<SharedImageSet> hessianTestShape(const std::string& shape, double sigma, const Eigen::Vector3d& spacing)
	{
		auto set = makeSet<float>(36, 36, 36, 1, [&](int x, int y, int z, int) {
			const Eigen::Vector3d p = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(17.7, 18.2, 17.6)).cwiseProduct(spacing);
			const double r2 = shape == "tube" ? p.y() * p.y() + p.z() * p.z() : shape == "blob" ? p.squaredNorm() : p.z() * p.z();
			return 100.0 + 1000.0 * std::exp(-r2 / (2.0 * sigma * sigma));
		});
		set->get(0)->setSpacing(spacing, true);
		return set;
	}
}

// f = ½ (3x² + 2xy + 3y²) − 2.5 z² in millimetres has the Hessian [[3,1,0],[1,3,0],[0,0,−5]] with
// eigenvalues 2, 4, −5; the differences are exact for a quadratic, and the values are mapped onto
// 0 … 1 first, which divides the Hessian by the value range.
TEST(HessianAnalysis, SecondDifferencesMatchAnalyticHessianOnAnisotropicGrid)
{
	const Eigen::Vector3d spacing(0.6, 1.0, 1.4);
	auto set = makeSet<double>(9, 7, 5, 1, [&](int x, int y, int z, int) {
		const double X = (x - 4) * spacing.x(), Y = (y - 3) * spacing.y(), Z = (z - 2) * spacing.z();
		return 0.5 * (3 * X * X + 2 * X * Y + 3 * Y * Y) - 2.5 * Z * Z;
	});
	SharedImage& image = *set->get(0);
	image.setSpacing(spacing, true);
	const Eigen::Vector2d range = image.mem()->range();
	const double k = 1.0 / (range[1] - range[0]);
	const double expected[3] = {2.0 * k, 4.0 * k, -5.0 * k};
	for (int which = 0; which < 3; ++which)
	{
		const auto out = HessianEigenvalueProbe(which).compute(image);
		ASSERT_TRUE(out);
		for (int z = 1; z < 4; ++z)
			for (int y = 1; y < 6; ++y)
				for (int x = 1; x < 8; ++x)
					EXPECT_NEAR(hessianTestValue(*out, x, y, z), expected[which], 2e-3 * std::abs(expected[which]))
						<< which << " at " << x << "," << y << "," << z;
	}
}

// Quadratics f = ½ xᵀ A x whose Hessians have repeated, zero and equal eigenvalues (where a
// closed-form solver is least stable), computed by hand; the values are mapped onto 0 … 1 first.
TEST(HessianAnalysis, EigenvaluesOfDegenerateHessiansMatchHandValues)
{
	struct Case
	{
		double a[3][3];
		double ordered[3];
	};
	const Case cases[] = {
		{{{-3, 0, 0}, {0, -3, 0}, {0, 0, 0}}, {0, -3, -3}}, // a tube along z
		{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {2, 2, 2}},     // a round blob: all equal
		{{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}, {-1, -1, 2}},   // 2 along (1,1,1), −1 twice
		{{{2, 1, 1}, {1, 2, 1}, {1, 1, 2}}, {1, 1, 4}},
		{{{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, {0, 0, 14}},    // rank one: v vᵀ with v = (1, 2, 3)
		{{{4, -2, 0}, {-2, 4, 0}, {0, 0, -7}}, {2, 6, -7}},
	};
	for (const Case& c : cases)
	{
		auto set = makeSet<double>(7, 7, 7, 1, [&](int x, int y, int z, int) {
			const double v[3] = {x - 3.0, y - 3.0, z - 3.0};
			double f = 0.0;
			for (int i = 0; i < 3; ++i)
				for (int j = 0; j < 3; ++j)
					f += 0.5 * v[i] * c.a[i][j] * v[j];
			return f;
		});
		const Eigen::Vector2d range = set->get(0)->mem()->range();
		const double k = 1.0 / (range[1] - range[0]);
		const double scale = std::max({std::abs(c.ordered[0]), std::abs(c.ordered[1]), std::abs(c.ordered[2])}) * k;
		for (int which = 0; which < 3; ++which)
		{
			const auto out = HessianEigenvalueProbe(which).compute(*set->get(0));
			ASSERT_TRUE(out);
			for (int z = 1; z < 6; z += 2)
				for (int y = 1; y < 6; y += 2)
					for (int x = 1; x < 6; x += 2)
						EXPECT_NEAR(hessianTestValue(*out, x, y, z), c.ordered[which] * k, 1e-6 * scale)
							<< "case with eigenvalues " << c.ordered[0] << ", " << c.ordered[1] << ", " << c.ordered[2]
							<< "; value " << which << " at " << x << "," << y << "," << z;
		}
	}
}

TEST(HessianAnalysis, OrdersEigenvaluesByAscendingMagnitude)
{
	struct Case
	{
		double in[3];
		double out[3];
	};
	const Case cases[] = {
		{{1, 2, 3}, {1, 2, 3}},     {{3, 2, 1}, {1, 2, 3}},     {{-3, 1, 2}, {1, 2, -3}}, {{2, -3, 1}, {1, 2, -3}},
		{{-1, 5, -4}, {-1, -4, 5}}, {{0, -7, 0.5}, {0, 0.5, -7}}, {{2, -2, 1}, {1, 2, -2}},
	};
	for (const Case& c : cases)
	{
		double a = c.in[0], b = c.in[1], d = c.in[2];
		HessianAnalysis::orderByMagnitude(a, b, d);
		EXPECT_EQ(a, c.out[0]);
		EXPECT_EQ(b, c.out[1]);
		EXPECT_EQ(d, c.out[2]);
	}
}

TEST(HessianTubularity, CombinesEigenvaluesIntoAMeasureBetweenZeroAndOne)
{
	const HessianTubularityMeasure measure(1.0, 2.0, 3.0);
	// An ideal line: round cross-section, no curvature along the axis.
	EXPECT_NEAR(measure.combineEigenvalues(0.0, -1.0, -1.0), 1.0 - std::exp(-9.0 * 2.0), 1e-12);
	// A plate (b → 0) gives 0 (b = 0 exactly is 0/0, which the analysis stores as 0), a ball
	// (a = b = c) exp(−β²) of the strength term.
	EXPECT_LT(measure.combineEigenvalues(0.0, -1e-3, -1.0), 2e-3);
	EXPECT_TRUE(std::isnan(measure.combineEigenvalues(0.0, 0.0, -1.0)));
	EXPECT_NEAR(measure.combineEigenvalues(-1.0, -1.0, -1.0), std::exp(-4.0) * (1.0 - std::exp(-27.0)), 1e-12);
	// A dark structure (largest-magnitude eigenvalue positive) gives 0.
	EXPECT_EQ(measure.combineEigenvalues(0.0, 1.0, 2.0), 0.0);
	// Alpha does not enter the measure.
	EXPECT_EQ(HessianTubularityMeasure(7.0, 2.0, 3.0).combineEigenvalues(0.1, -0.5, -0.8),
			  measure.combineEigenvalues(0.1, -0.5, -0.8));
}

// Tubes of several radii light up on the axis; the flat background, a blob and a plate do not.
TEST(HessianTubularity, HighOnTubeAxesLowOnBlobsPlatesAndFlatRegions)
{
	const Eigen::Vector3d spacing(0.9, 1.0, 1.2);
	HessianTubularityMeasure measure(1.0, 3.0, 12.0);
	for (double sigma : {1.5, 2.5, 4.0})
	{
		auto tube = hessianTestShape("tube", sigma, spacing);
		const auto out = measure.compute(*tube->get(0));
		ASSERT_TRUE(out);
		// Nearest voxel to the axis, away from the ends.
		EXPECT_GT(hessianTestValue(*out, 18, 18, 18), 0.6) << sigma;
		EXPECT_GT(hessianTestValue(*out, 8, 18, 18), 0.6) << sigma;
		EXPECT_LT(hessianTestValue(*out, 18, 18, 34), 0.02) << sigma;
		EXPECT_LT(hessianTestValue(*out, 18, 2, 2), 0.02) << sigma;
		EXPECT_EQ(hessianTestValue(*out, 0, 18, 18), 0.0);
		EXPECT_EQ(hessianTestValue(*out, 18, 35, 18), 0.0);
	}
	// A blob's centre (its flanks, where one curvature vanishes, do look like a tube) and a plate
	// everywhere.
	auto blob = hessianTestShape("blob", 2.5, spacing);
	const auto blobOut = measure.compute(*blob->get(0));
	ASSERT_TRUE(blobOut);
	EXPECT_LT(hessianTestValue(*blobOut, 18, 18, 18), 0.02);
	auto plate = hessianTestShape("plate", 2.5, spacing);
	const auto plateOut = measure.compute(*plate->get(0));
	ASSERT_TRUE(plateOut);
	double largest = 0.0;
	for (size_t i = 0; i < plateOut->mem()->elementCount(); ++i)
		largest = std::max(largest, plateOut->mem()->valueAt(i));
	EXPECT_LT(largest, 0.05);
}

TEST(HessianTubularity, DegenerateImagesGiveZeros)
{
	const HessianTubularityMeasure measure(1.0, 1.0, 1.0);
	// A constant image (0/0 in the measure) and a flat image of two slices.
	auto constant = makeSet<short>(6, 6, 6, 1, [](int, int, int, int) { return 7.0; });
	auto thin = makeSet<short>(6, 6, 2, 1, [](int x, int y, int, int) { return double(x * x + y); });
	for (SharedImageSet* set : {constant.get(), thin.get()})
	{
		const auto out = measure.compute(*set->get(0));
		ASSERT_TRUE(out);
		EXPECT_EQ(out->descriptor().dimensions(), set->get(0)->descriptor().dimensions());
		for (size_t i = 0; i < out->mem()->elementCount(); ++i)
			ASSERT_EQ(out->mem()->valueAt(i), 0.0) << i;
	}
	// The axis of a dark tube curves upwards: 0.
	auto dark = makeSet<float>(12, 12, 12, 1, [](int, int y, int z, int) {
		return 1000.0 - 800.0 * std::exp(-((y - 6) * (y - 6) + (z - 6) * (z - 6)) / 8.0);
	});
	const auto darkOut = measure.compute(*dark->get(0));
	ASSERT_TRUE(darkOut);
	EXPECT_EQ(hessianTestValue(*darkOut, 6, 6, 6), 0.0);
}

TEST(HessianAnalysisAlgorithm, KeysCompatibilityAndOutput)
{
	auto tube = hessianTestShape("tube", 2.0, Eigen::Vector3d::Ones());
	auto flat = makeSet<float>(8, 8, 1, 1, [](int, int, int, int) { return 1.0; });
	DataList one({tube.get()}), two({tube.get(), tube.get()}), image2d({flat.get()});
	EXPECT_FALSE(HessianAnalysisAlgorithm::createCompatible(two, nullptr));
	EXPECT_FALSE(HessianAnalysisAlgorithm::createCompatible(image2d, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(HessianAnalysisAlgorithm::createCompatible(one, &created));
	std::unique_ptr<Algorithm> algorithm(created);

	Properties p;
	p.setParam("MinIntensity", 100.0);
	p.setParam("MaxIntensity", 600.0);
	p.setParam("Beta", 3.0);
	p.setParam("Gamma", 12.0);
	algorithm->configure(&p);
	Properties back;
	algorithm->configuration(&back);
	double v = 0.0;
	ASSERT_TRUE(back.param("MaxIntensity", v));
	EXPECT_EQ(v, 600.0);
	ASSERT_TRUE(back.param("Alpha", v));
	EXPECT_EQ(v, 1.0);
	ASSERT_TRUE(back.param("Gamma", v));
	EXPECT_EQ(v, 12.0);

	int outputs = 0;
	algorithm->signalOutputChanged.connect(nullptr, [&] { ++outputs; });
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), Algorithm::Success);
	EXPECT_EQ(outputs, 1);
	OwningDataList list = algorithm->takeOutput();
	ASSERT_EQ(list.size(), 1);
	const SharedImageSet* result = list.dataListView().getImage();
	ASSERT_TRUE(result);
	// The window cuts the tube's peak to a flat plateau of 600, where the measure vanishes; without
	// the window the axis stands out.
	EXPECT_EQ(result->get(0)->descriptor().pixelType, PixelType::Float);
	EXPECT_EQ(result->mem(0)->value(18, 18, 18), 0.0);
	EXPECT_EQ(algorithm->takeOutput().size(), 0);
	p.setParam("MaxIntensity", 0.0);
	algorithm->configure(&p);
	algorithm->compute();
	list = algorithm->takeOutput();
	ASSERT_EQ(list.size(), 1);
	EXPECT_GT(list.dataListView().getImage()->mem(0)->value(18, 18, 18), 0.6);
}
