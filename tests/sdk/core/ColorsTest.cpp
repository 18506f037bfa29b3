/*
 * Checks the conversion between RGB, with channels from 0 to 1, and HSV, with the hue in degrees,
 * against known values and by round trips. It then checks that generated colour lists have the
 * requested length, stay in range and remain distinct at 8 bits, and that the spread order puts
 * distant hues next to each other.
 */
#include "sdk/core/Colors.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace Quorvane;
using Eigen::Vector3d;

TEST(Colors, RgbToHsvKnownValues)
{
	struct Case
	{
		Vector3d rgb;
		Vector3d hsv;
	};
	const Case cases[] = {
		{{1, 0, 0}, {0, 1, 1}},		  {{1, 1, 0}, {60, 1, 1}},	  {{0, 0.5, 0.5}, {180, 1, 0.5}},
		{{0.5, 0, 1}, {270, 1, 1}},	  {{1, 0, 0.5}, {330, 1, 1}}, {{0.5, 0.5, 0.5}, {0, 0, 0.5}},
		{{0, 0, 0}, {0, 0, 0}},		  {{1, 0.5, 0.5}, {0, 0.5, 1}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.rgb.transpose());
		// isApprox is relative, so against a zero vector it accepts only an exact zero; black is
		// therefore also tested with isZero.
		EXPECT_TRUE(Math::RGBtoHSV(c.rgb).isApprox(c.hsv, 1e-12) || (c.hsv.isZero() && Math::RGBtoHSV(c.rgb).isZero()))
			<< Math::RGBtoHSV(c.rgb).transpose();
		EXPECT_TRUE((Math::HSVtoRGB(c.hsv) - c.rgb).norm() < 1e-12) << Math::HSVtoRGB(c.hsv).transpose();
	}
	// The hue wraps: 420 - 360 = 60, which is yellow.
	EXPECT_TRUE((Math::HSVtoRGB({420, 1, 1}) - Vector3d(1, 1, 0)).norm() < 1e-12);
}

TEST(Colors, HsvRoundTrip)
{
	for (double r = 0; r <= 1.0; r += 0.25)
		for (double g = 0; g <= 1.0; g += 0.25)
			for (double b = 0; b <= 1.0; b += 0.25)
			{
				Vector3d rgb(r, g, b);
				EXPECT_LT((Math::HSVtoRGB(Math::RGBtoHSV(rgb)) - rgb).norm(), 1e-12) << rgb.transpose();
			}
}

TEST(Colors, UniqueColorsAreValidAndDistinct)
{
	for (bool spread : {true, false})
	{
		SCOPED_TRACE(spread);
		auto colors = Math::generateUniqueColors(255, spread);
		ASSERT_EQ(colors.size(), 255u);
		std::set<std::tuple<int, int, int>> quantised;
		for (const auto& c : colors)
		{
			EXPECT_GE(c.minCoeff(), 0.0);
			EXPECT_LE(c.maxCoeff(), 1.0);
			quantised.emplace(int(c.x() * 255 + 0.5), int(c.y() * 255 + 0.5), int(c.z() * 255 + 0.5));
		}
		EXPECT_EQ(quantised.size(), 255u) << "8-bit colours must stay distinct";
	}
	EXPECT_TRUE(Math::generateUniqueColors(0, true).empty());
	EXPECT_EQ(Math::generateUniqueColors(1, true).size(), 1u);
}

TEST(Colors, SpreadColorsKeepNeighboursApart)
{
	auto colors = Math::generateUniqueColors(24, true);
	for (size_t i = 1; i < colors.size(); ++i)
	{
		// Hues lie on a circle: 350 and 10 differ by 340 here, and the check below takes the
		// shorter way, 360 - 340 = 20.
		double hueStep = std::abs(Math::RGBtoHSV(colors[i]).x() - Math::RGBtoHSV(colors[i - 1]).x());
		EXPECT_GT(std::min(hueStep, 360 - hueStep), 90.0) << i;
	}
}
