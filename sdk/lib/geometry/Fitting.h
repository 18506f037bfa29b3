#pragma once
// Least-squares fits of spheres, circles, lines and ellipses to point sets.
//
// Sphere and circle: geometric fits (the sum of squared distances from the points to the surface
// is minimised by Levenberg-Marquardt). A free centre starts from the algebraic fit of the
// points, a fixed one from the given centre; a free radius starts from the mean distance to the
// start centre, a fixed one stays at the given value. Degenerate point sets (repeated or
// coplanar points) still give a least-squares answer; only an empty set or a non-finite result
// is a failure. `error` receives the root-mean-square distance of the points to the fit.
//
// Line: total least squares (the line through the centroid along the principal direction).
// Ellipse: the direct least-squares ellipse-specific conic fit, solved in its numerically
// stable split form, then refined to the least sum of squared orthogonal distances.

#include "sdk/lib/geometry/Ellipse2D.h"

#include <Eigen/Core>

#include <array>
#include <optional>
#include <vector>

namespace Quorvane::Geometry
{
	/// Fixed-parameter masks: the centre coordinates first, then the radius.
	using SphereMask = std::array<bool, 4>;
	using CircleMask = std::array<bool, 3>;

	/// Fits a sphere; 0 on success, nonzero on failure (centre and radius then unchanged).
	int fitSphere(const std::vector<Eigen::Vector3d>& points, Eigen::Vector3d& centre, double& radius,
				  const SphereMask& fixed, double& error);

	/// Fits a circle; as `fitSphere`. With `final` set, points farther than three times the first
	/// fit's error from the circle are dropped and the fit is repeated once on the rest.
	int fitCircle(const std::vector<Eigen::Vector2d>& points, Eigen::Vector2d& centre, double& radius,
				  const CircleMask& fixed, double& error, bool final);

	/// Fits the line a·x + b·y + c = 0 with a² + b² = 1; 0 on success, nonzero for fewer than two
	/// distinct points. `error`, when given, receives the root-mean-square distance to the line.
	int fitLine(const std::vector<Eigen::Vector2d>& points, Eigen::Vector3d* line, double* error);

	/// Fits an ellipse; nothing for fewer than five points or when the best conic is no ellipse.
	std::optional<Ellipse2D> fitEllipse(const std::vector<Eigen::Vector2d>& points);
}
