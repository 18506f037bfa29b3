/*
 * Generates lists of distinguishable colours and converts between RGB and HSV, with hue in degrees
 * and the other components in 0 … 1. The generator lays colours out in rings of up to 24 hues and
 * converts each through HSVtoRGB.
 */
#include "sdk/core/Colors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace Quorvane::Math
{
	namespace
	{
		/// Saturation and value of successive rings of hues; full colours first.
		constexpr std::array<std::array<double, 2>, 6> ringShades = {
			{{1.0, 1.0}, {0.55, 1.0}, {1.0, 0.7}, {0.6, 0.75}, {1.0, 0.45}, {0.45, 0.55}}};
		constexpr int maxHuesPerRing = 24;
	}

	std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool spreadNeighbours)
	{
		std::vector<Eigen::Vector3d> colors;
		if (count <= 0)
			return colors;
		colors.reserve(static_cast<size_t>(count));
		const int hues = std::min(count, maxHuesPerRing);
		// Rounds up: 30 colours give 24 hues and 2 rings.
		const int rings = (count + hues - 1) / hues;
		// A stride coprime to the hue count visits every hue once while jumping across the wheel.
		int stride = 1;
		if (spreadNeighbours && hues > 2)
		{
			// For 24 hues this starts at 9 and rises to 11, the first value coprime to 24, so the
			// second colour lies at 165 degrees.
			stride = std::max(1, static_cast<int>(std::lround(hues * 0.382)));
			while (std::gcd(stride, hues) != 1)
				++stride;
		}
		for (int i = 0; i < count; ++i)
		{
			int ring = i / hues;
			int k = (i % hues) * stride % hues;
			// Rings sharing a shade are told apart by a fraction of a hue step.
			double hue = 360.0 * (k + static_cast<double>(ring) / rings) / hues;
			const auto& shade = ringShades[static_cast<size_t>(ring) % ringShades.size()];
			colors.push_back(HSVtoRGB({hue, shade[0], shade[1]}));
		}
		return colors;
	}

	Eigen::Vector3d RGBtoHSV(const Eigen::Vector3d& rgb)
	{
		double maxC = rgb.maxCoeff();
		double minC = rgb.minCoeff();
		double delta = maxC - minC;
		double hue = 0.0;
		// Greys have no hue; they keep 0 and avoid a division by zero.
		if (delta > 0.0)
		{
			if (maxC == rgb.x())
				hue = 60.0 * std::fmod((rgb.y() - rgb.z()) / delta, 6.0);
			else if (maxC == rgb.y())
				hue = 60.0 * ((rgb.z() - rgb.x()) / delta + 2.0);
			else
				hue = 60.0 * ((rgb.x() - rgb.y()) / delta + 4.0);
			// Reds leaning to blue come out negative: (1, 0, 0.5) gives -30, which becomes 330.
			if (hue < 0.0)
				hue += 360.0;
		}
		double saturation = maxC > 0.0 ? delta / maxC : 0.0;
		return {hue, saturation, maxC};
	}

	Eigen::Vector3d HSVtoRGB(const Eigen::Vector3d& hsv)
	{
		double hue = std::fmod(hsv.x(), 360.0);
		if (hue < 0.0)
			hue += 360.0;
		const double s = hsv.y();
		const double v = hsv.z();
		const double c = v * s;
		const double h = hue / 60.0;
		const double x = c * (1.0 - std::abs(std::fmod(h, 2.0) - 1.0));
		const double m = v - c;
		Eigen::Vector3d rgb;
		// Each case covers 60 degrees; the default takes the last sector, from 300 upwards.
		switch (static_cast<int>(h))
		{
		case 0:
			rgb = {c, x, 0};
			break;
		case 1:
			rgb = {x, c, 0};
			break;
		case 2:
			rgb = {0, c, x};
			break;
		case 3:
			rgb = {0, x, c};
			break;
		case 4:
			rgb = {x, 0, c};
			break;
		default:
			rgb = {c, 0, x};
			break;
		}
		return rgb + Eigen::Vector3d::Constant(m);
	}
}
