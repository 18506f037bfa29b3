/*
 * Fits spheres, circles, lines and ellipses to points by least squares on their distances to the
 * shape. Spheres and circles share geometricFit, which starts the free parameters from a linear
 * solution and refines them iteratively. Lines come directly from the eigenvectors of the point
 * scatter. Ellipses start from a constrained conic fit in a normalised frame, which is converted
 * to centre, axes and angle and then refined on the original points. The functions returning int
 * give 0 on success and otherwise 1 with their outputs untouched; fitEllipse returns nullopt
 * instead.
 */
#include "sdk/lib/geometry/Fitting.h"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include <cmath>

namespace Quorvane::Geometry
{
	namespace
	{
		constexpr int MaxIterations = 100;

		// Algebraic (linear) sphere or circle fit: |p|² = 2 c·p + k, solved by a rank-revealing
		// least-squares decomposition so that degenerate sets give the minimum-norm answer.
		template <int D>
		Eigen::Matrix<double, D, 1> algebraicCentre(const std::vector<Eigen::Matrix<double, D, 1>>& points)
		{
			using Vec = Eigen::Matrix<double, D, 1>;
			Vec mean = Vec::Zero();
			for (const Vec& p : points)
				mean += p;
			mean /= double(points.size());
			Eigen::MatrixXd a(points.size(), D + 1);
			Eigen::VectorXd b(points.size());
			for (size_t i = 0; i < points.size(); ++i)
			{
				// Solving relative to the mean keeps the squared terms small when the points lie
				// far from the origin.
				const Vec q = points[i] - mean;
				// Each row states 2 q·c + k = |q|², where k stands for r² − |c|². Only c is used;
				// the caller derives the radius from the distances.
				a.row(Eigen::Index(i)).head<D>() = 2.0 * q.transpose();
				a(Eigen::Index(i), D) = 1.0;
				b(Eigen::Index(i)) = q.squaredNorm();
			}
			const Eigen::VectorXd x = a.completeOrthogonalDecomposition().solve(b);
			Vec centre = x.template head<D>();
			if (!centre.allFinite())
				centre.setZero();
			return mean + centre;
		}

		template <int D>
		double rmsDistance(const std::vector<Eigen::Matrix<double, D, 1>>& points, const Eigen::Matrix<double, D, 1>& c,
						   double r)
		{
			double sum = 0.0;
			for (const auto& p : points)
			{
				const double d = (p - c).norm() - r;
				sum += d * d;
			}
			return std::sqrt(sum / double(points.size()));
		}

		// Levenberg-Marquardt on the residuals |p − c| − r over the free parameters.
		template <int D>
		int geometricFit(const std::vector<Eigen::Matrix<double, D, 1>>& points, Eigen::Matrix<double, D, 1>& centre,
						 double& radius, const std::array<bool, D + 1>& fixed, double& error)
		{
			using Vec = Eigen::Matrix<double, D, 1>;
			using Param = Eigen::Matrix<double, D + 1, 1>;
			if (points.empty())
				return 1;
			// The linear start is computed only if some coordinate is free, and it overwrites just
			// the free ones; fixed coordinates keep the caller's value.
			bool centreFixed = true;
			for (int k = 0; k < D; ++k)
				centreFixed = centreFixed && fixed[size_t(k)];
			Vec c = centre;
			if (!centreFixed)
			{
				const Vec start = algebraicCentre<D>(points);
				for (int k = 0; k < D; ++k)
					if (!fixed[size_t(k)])
						c[k] = start[k];
			}
			double r = radius;
			if (!fixed[D])
			{
				// For a given centre the mean distance is the radius with the least sum of squared
				// residuals, hence the best start.
				r = 0.0;
				for (const Vec& p : points)
					r += (p - c).norm();
				r /= double(points.size());
			}
			auto cost = [&](const Vec& cc, double rr) {
				double s = 0.0;
				for (const Vec& p : points)
				{
					const double d = (p - cc).norm() - rr;
					s += d * d;
				}
				return s;
			};
			double current = cost(c, r);
			double lambda = 1e-3;
			for (int iteration = 0; iteration < MaxIterations; ++iteration)
			{
				Eigen::Matrix<double, D + 1, D + 1> jtj = Eigen::Matrix<double, D + 1, D + 1>::Zero();
				Param jtr = Param::Zero();
				for (const Vec& p : points)
				{
					const Vec d = p - c;
					const double n = d.norm();
					Param j;
					// The derivative of |p − c| by c is −(p − c)/|p − c|. It is undefined for a
					// point exactly at the centre, which therefore contributes no centre gradient.
					j.template head<D>() = n > 0.0 ? Vec(-d / n) : Vec::Zero();
					j[D] = -1.0;
					// Zeroed entries leave the row and column of a fixed parameter empty in jtj
					// and its entry in jtr at 0. The damping below then puts lambda alone on that
					// diagonal, so the system stays solvable and the step for that parameter is 0.
					for (int k = 0; k <= D; ++k)
						if (fixed[size_t(k)])
							j[k] = 0.0;
					const double res = n - r;
					jtj += j * j.transpose();
					jtr += j * res;
				}
				bool improved = false;
				for (int attempt = 0; attempt < 20 && !improved; ++attempt)
				{
					Eigen::Matrix<double, D + 1, D + 1> a = jtj;
					for (int k = 0; k <= D; ++k)
						a(k, k) += lambda * (jtj(k, k) > 0.0 ? jtj(k, k) : 1.0);
					const Param step = a.ldlt().solve(-jtr);
					// Leaves improved false, which also ends the outer loop with the best
					// parameters so far.
					if (!step.allFinite())
						break;
					const Vec nc = c + step.template head<D>();
					const double nr = r + step[D];
					const double next = cost(nc, nr);
					// Equality counts as success: a step that gains nothing is accepted and then
					// stops the iteration through the gain test.
					if (next <= current)
					{
						const double gain = current - next;
						c = nc;
						r = nr;
						current = next;
						// Success moves towards Gauss-Newton steps, failure towards short gradient
						// steps: from 1e-3, lambda becomes 3e-4 after an accepted step and 1e-2
						// after a rejected one.
						lambda = std::max(lambda * 0.3, 1e-12);
						improved = true;
						// Ends the outer loop, since its condition fails at the next check.
						if (gain <= 1e-15 * (1.0 + current) || step.norm() < 1e-12)
							iteration = MaxIterations;
					}
					else
						lambda *= 10.0;
				}
				if (!improved)
					break;
			}
			if (!c.allFinite() || !std::isfinite(r))
				return 1;
			centre = c;
			radius = r;
			error = rmsDistance<D>(points, c, r);
			return 0;
		}
	}

	// Centre and radius are inputs too: entries marked in `fixed` are held at the values passed
	// in, while the incoming values of free ones are ignored.
	int fitSphere(const std::vector<Eigen::Vector3d>& points, Eigen::Vector3d& centre, double& radius,
				  const SphereMask& fixed, double& error)
	{
		return geometricFit<3>(points, centre, radius, fixed, error);
	}

	int fitCircle(const std::vector<Eigen::Vector2d>& points, Eigen::Vector2d& centre, double& radius,
				  const CircleMask& fixed, double& error, bool final)
	{
		// Works on copies so that a failure in either pass leaves the caller's values alone.
		Eigen::Vector2d c = centre;
		double r = radius;
		double e = 0.0;
		if (const int result = geometricFit<2>(points, c, r, fixed, e); result != 0)
			return result;
		if (final)
		{
			std::vector<Eigen::Vector2d> kept;
			// Drops points more than three RMS distances off the first circle: with r = 10 and e =
			// 0.5, those at 8.5 to 11.5 from the centre stay. After a refit the reported error
			// covers the kept points only.
			for (const auto& p : points)
				if (std::abs((p - c).norm() - r) <= 3.0 * e)
					kept.push_back(p);
			if (!kept.empty() && kept.size() < points.size())
				if (const int result = geometricFit<2>(kept, c, r, fixed, e); result != 0)
					return result;
		}
		centre = c;
		radius = r;
		error = e;
		return 0;
	}

	int fitLine(const std::vector<Eigen::Vector2d>& points, Eigen::Vector3d* line, double* error)
	{
		if (points.size() < 2)
			return 1;
		Eigen::Vector2d mean = Eigen::Vector2d::Zero();
		for (const auto& p : points)
			mean += p;
		mean /= double(points.size());
		Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
		for (const auto& p : points)
			scatter += (p - mean) * (p - mean).transpose();
		// A zero trace means that all points coincide, so no direction is defined.
		if (scatter.trace() <= 0.0 || !scatter.allFinite())
			return 1;
		// Eigenvalues come in ascending order; the first is the sum of squared distances to the
		// fitted line.
		Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(scatter);
		// The normal is the direction of least spread.
		const Eigen::Vector2d normal = solver.eigenvectors().col(0).normalized();
		// The line is n·p + d = 0 with unit n. Points (0, 2) and (4, 2) give (0, 1, −2) or its
		// negative, as the sign of an eigenvector is arbitrary.
		const Eigen::Vector3d result(normal.x(), normal.y(), -normal.dot(mean));
		if (line)
			*line = result;
		// Rounding can push the eigenvalue of collinear points slightly below 0, which the square
		// root would turn into NaN.
		if (error)
			*error = std::sqrt(std::max(0.0, solver.eigenvalues()(0)) / double(points.size()));
		return 0;
	}

	namespace
	{
		// Ellipse parameters: centre x, y, semi-axes a, b and the angle of the first axis.
		using EllipseParameters = Eigen::Matrix<double, 5, 1>;

		Ellipse2D toEllipse(const EllipseParameters& e)
		{
			return Ellipse2D(e.head<2>(), e[2] * Eigen::Vector2d(std::cos(e[4]), std::sin(e[4])), e[3]);
		}

		// Signed distances of the points from the ellipse (positive outside).
		Eigen::VectorXd ellipseResiduals(const std::vector<Eigen::Vector2d>& points, const EllipseParameters& e)
		{
			const Ellipse2D ellipse = toEllipse(e);
			Eigen::VectorXd r(Eigen::Index(points.size()));
			const Eigen::Vector2d u(std::cos(e[4]), std::sin(e[4]));
			for (size_t i = 0; i < points.size(); ++i)
			{
				const Eigen::Vector2d d = points[i] - e.head<2>();
				// Coordinates along the two axes in units of the semi-axes, so x² + y² compares
				// with 1 to tell outside from inside. The second uses the cross product of u and
				// d.
				const double x = d.dot(u) / e[2], y = (u.x() * d.y() - u.y() * d.x()) / e[3];
				const double distance = (points[i] - ellipse.closestPointOnBoundary(points[i])).norm();
				r[Eigen::Index(i)] = x * x + y * y >= 1.0 ? distance : -distance;
			}
			return r;
		}

		// Orthogonal-distance refinement (Levenberg-Marquardt, numeric Jacobian) of an algebraic
		// fit, which is biased towards small ellipses on partial arcs and thick point bands.
		EllipseParameters refineEllipse(const std::vector<Eigen::Vector2d>& points, EllipseParameters e)
		{
			Eigen::VectorXd r = ellipseResiduals(points, e);
			double cost = r.squaredNorm();
			double lambda = 1e-3;
			for (int iteration = 0; iteration < 50; ++iteration)
			{
				Eigen::MatrixXd j(r.size(), 5);
				for (int k = 0; k < 5; ++k)
				{
					// Forward-difference step, relative for large values and absolute for small
					// ones: 5e-4 for 500, 1e-6 for 0.2.
					const double h = 1e-6 * std::max(1.0, std::abs(e[k]));
					EllipseParameters moved = e;
					moved[k] += h;
					j.col(k) = (ellipseResiduals(points, moved) - r) / h;
				}
				const Eigen::Matrix<double, 5, 5> jtj = j.transpose() * j;
				const EllipseParameters jtr = j.transpose() * r;
				bool improved = false;
				for (int attempt = 0; attempt < 10 && !improved; ++attempt)
				{
					Eigen::Matrix<double, 5, 5> a = jtj;
					// The floor keeps some damping on a parameter without influence, such as the
					// angle when both semi-axes are equal.
					a.diagonal() += lambda * jtj.diagonal().cwiseMax(1e-12);
					const EllipseParameters step = a.ldlt().solve(-jtr);
					const EllipseParameters next = e + step;
					// The residuals divide by both semi-axes, so a step making one zero or
					// negative is refused and retried shorter with more damping.
					if (!step.allFinite() || next[2] <= 0.0 || next[3] <= 0.0)
					{
						lambda *= 10.0;
						continue;
					}
					const Eigen::VectorXd nr = ellipseResiduals(points, next);
					// A NaN cost fails this comparison too and is treated as a rejected step.
					if (nr.squaredNorm() < cost)
					{
						const double gain = cost - nr.squaredNorm();
						e = next;
						r = nr;
						cost = nr.squaredNorm();
						lambda = std::max(lambda * 0.3, 1e-12);
						improved = true;
						if (gain <= 1e-12 * (1.0 + cost))
							iteration = 50;
					}
					else
						lambda *= 10.0;
				}
				if (!improved)
					break;
			}
			return e;
		}
	}

	std::optional<Ellipse2D> fitEllipse(const std::vector<Eigen::Vector2d>& points)
	{
		// A conic has six coefficients but is defined only up to a factor, so five points are the
		// minimum.
		if (points.size() < 5)
			return std::nullopt;
		// Centre and scale the points for conditioning.
		Eigen::Vector2d mean = Eigen::Vector2d::Zero();
		for (const auto& p : points)
			mean += p;
		mean /= double(points.size());
		double scale = 0.0;
		for (const auto& p : points)
			scale += (p - mean).norm();
		scale /= double(points.size());
		// Written as a negation so that NaN is refused along with coinciding points.
		if (!(scale > 0.0))
			return std::nullopt;

		const Eigen::Index n = Eigen::Index(points.size());
		Eigen::MatrixXd d1(n, 3), d2(n, 3);
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const Eigen::Vector2d q = (points[size_t(i)] - mean) / scale;
			// Quadratic and linear terms are kept apart because the ellipse constraint involves
			// only the quadratic coefficients.
			d1.row(i) << q.x() * q.x(), q.x() * q.y(), q.y() * q.y();
			d2.row(i) << q.x(), q.y(), 1.0;
		}
		const Eigen::Matrix3d s1 = d1.transpose() * d1;
		const Eigen::Matrix3d s2 = d1.transpose() * d2;
		const Eigen::Matrix3d s3 = d2.transpose() * d2;
		Eigen::FullPivLU<Eigen::Matrix3d> lu(s3);
		// Collinear points make the linear columns dependent and s3 singular; no ellipse is
		// defined then.
		if (!lu.isInvertible())
			return std::nullopt;
		// For given quadratic coefficients a1, the best linear ones are t · a1. Substituting them
		// leaves m, a 3 × 3 problem in a1 alone.
		const Eigen::Matrix3d t = -lu.inverse() * s2.transpose();
		const Eigen::Matrix3d m = s1 + s2 * t;
		// Premultiply by the inverse of the constraint matrix [[0 0 2] [0 −1 0] [2 0 0]].
		Eigen::Matrix3d c;
		c.row(0) = m.row(2) / 2.0;
		c.row(1) = -m.row(1);
		c.row(2) = m.row(0) / 2.0;
		Eigen::EigenSolver<Eigen::Matrix3d> solver(c);
		int best = -1;
		double bestCondition = 0.0;
		for (int k = 0; k < 3; ++k)
		{
			const Eigen::Vector3d v = solver.eigenvectors().col(k).real();
			// Positive exactly for ellipses: (1, 0, 1) gives 4, while the hyperbola (1, 0, −1)
			// gives −4. Among several candidates the smallest absolute eigenvalue wins; that is
			// what bestCondition stores.
			const double condition = 4.0 * v(0) * v(2) - v(1) * v(1);
			if (condition > 0.0 && (best < 0 || std::abs(solver.eigenvalues()(k).real()) < bestCondition))
			{
				best = k;
				bestCondition = std::abs(solver.eigenvalues()(k).real());
			}
		}
		if (best < 0)
			return std::nullopt;
		const Eigen::Vector3d a1 = solver.eigenvectors().col(best).real();
		const Eigen::Vector3d a2 = t * a1;
		// Conic A x² + B x y + C y² + D x + E y + F = 0 in the normalised frame.
		const double A = a1(0), B = a1(1), C = a1(2), D = a2(0), E = a2(1), F = a2(2);
		const double det = 4.0 * A * C - B * B;
		if (!(det > 0.0))
			return std::nullopt;
		// The centre is where the conic's gradient vanishes: 2A x + B y + D = 0 and B x + 2C y + E
		// = 0. For x² + y² − 2x + F this gives (1, 0).
		const Eigen::Vector2d centreN((B * E - 2.0 * C * D) / det, (B * D - 2.0 * A * E) / det);
		// Value of the conic at the centre; the quadratic form Q satisfies q^T Q q = −f0.
		const double f0 = A * centreN.x() * centreN.x() + B * centreN.x() * centreN.y() + C * centreN.y() * centreN.y() +
						  D * centreN.x() + E * centreN.y() + F;
		// Scale the form so that q^T Q q = 1 on the boundary; Q is then positive definite.
		if (f0 == 0.0)
			return std::nullopt;
		Eigen::Matrix2d q;
		q << A, B / 2.0, B / 2.0, C;
		// Also cancels the arbitrary length and sign of the eigenvector a1, since f0 carries the
		// same factor.
		q /= -f0;
		Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> axes(q);
		const double l0 = axes.eigenvalues()(0);
		const double l1 = axes.eigenvalues()(1);
		// Non-positive eigenvalues mean that no real ellipse satisfies the equation.
		if (!(l0 > 0.0) || !(l1 > 0.0))
			return std::nullopt;
		// The smaller eigenvalue belongs to the major axis.
		const double major = std::sqrt(1.0 / l0) * scale;
		// A semi-axis is 1/√eigenvalue in the normalised frame: an eigenvalue of 0.25 gives 2, or
		// 20 in input units with a scale of 10.
		const double minor = std::sqrt(1.0 / l1) * scale;
		const Eigen::Vector2d direction = axes.eigenvectors().col(0).normalized();
		const Eigen::Vector2d centre = mean + centreN * scale;
		if (!centre.allFinite() || !std::isfinite(major) || !std::isfinite(minor))
			return std::nullopt;
		EllipseParameters start;
		start << centre, major, minor, std::atan2(direction.y(), direction.x());
		const EllipseParameters refined = refineEllipse(points, start);
		// Falls back to the unrefined conic result, already checked to be finite.
		if (!refined.allFinite())
			return Ellipse2D(centre, direction * major, minor);
		// Keep the first axis the major one.
		EllipseParameters e = refined;
		// Refinement may let the axes trade places. Swapping the lengths and turning by 90 degrees
		// describes the same ellipse: 2 and 3 at angle 0 become 3 and 2 at π/2.
		if (e[3] > e[2])
		{
			std::swap(e[2], e[3]);
			e[4] += M_PI / 2.0;
		}
		return toEllipse(e);
	}
}
