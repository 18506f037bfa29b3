#pragma once
// Colour helpers. RGB and HSV components are doubles: r, g, b, s, v in [0, 1], hue in degrees
// in [0, 360).

#include <Eigen/Core>

#include <vector>

namespace Quorvane::Math
{
	/// `count` clearly different, fully saturated-to-medium RGB colours. With `spreadNeighbours`
	/// consecutive colours lie far apart in hue (good for label tables, where labels 1 and 2 must
	/// not look alike); otherwise the hues rise steadily through the colour wheel.
	std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool spreadNeighbours);

	/// (r, g, b) to (h, s, v); grey gives hue 0 and saturation 0.
	Eigen::Vector3d RGBtoHSV(const Eigen::Vector3d& rgb);
	/// (h, s, v) to (r, g, b); any hue is taken modulo 360.
	Eigen::Vector3d HSVtoRGB(const Eigen::Vector3d& hsv);
}
