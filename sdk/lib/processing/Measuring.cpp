#include "sdk/lib/processing/Measuring.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/Fitting.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Gradients.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

namespace Quorvane
{
	namespace
	{
		constexpr const char* measuringCategory = "Measuring";
		constexpr int Iterations = 600;
		// The circle search draws until it is 99.9 % sure to have drawn three edges of the best
		// circle, at least `Iterations` times and at most this often.
		constexpr int MaxCircleIterations = 20000;
		constexpr int MaxRefinements = 20;
		// A circle is taken only when its edges cover this share of its circumference.
		constexpr double MinCircleCoverage = 0.75;
		const double MaxAngleCos = std::cos(25.0 * M_PI / 180.0);
		// A rectangle (cube) is taken only when the edges of each side's line (face's plane) cover
		// this share of the side (face), cut into this many parts (per axis of a face). Half: a
		// true side loses the parts next to its corners where edges turn, under noise or at the
		// image border, while a tangent of a curve or a line through another outline covers
		// less.
		constexpr double MinSideCoverage = 0.5;
		constexpr int SideCells = 8;
		constexpr int FaceCells = 4;
		// More edge points than this are thinned evenly before the search.
		constexpr size_t MaxEdgePoints = 60000;

		template <int D>
		struct Edge
		{
			Eigen::Matrix<double, D, 1> p; // mm
			Eigen::Matrix<double, D, 1> n; // unit gradient direction
		};

		// A line (D = 2) or plane (D = 3): n · x = d with |n| = 1.
		template <int D>
		struct Hyperplane
		{
			Eigen::Matrix<double, D, 1> n;
			double d;
		};

		template <int D>
		bool isInlier(const Hyperplane<D>& h, const Edge<D>& e, double tolerance)
		{
			return std::abs(h.n.dot(e.p) - h.d) < tolerance && std::abs(h.n.dot(e.n)) > MaxAngleCos;
		}

		// Least-squares hyperplane through points (total least squares).
		template <int D>
		std::optional<Hyperplane<D>> fitHyperplane(const std::vector<Edge<D>>& edges)
		{
			using Vec = Eigen::Matrix<double, D, 1>;
			if (edges.size() < size_t(D))
				return std::nullopt;
			Vec mean = Vec::Zero();
			for (const auto& e : edges)
				mean += e.p;
			mean /= double(edges.size());
			Eigen::Matrix<double, D, D> scatter = Eigen::Matrix<double, D, D>::Zero();
			for (const auto& e : edges)
				scatter += (e.p - mean) * (e.p - mean).transpose();
			Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, D, D>> solver(scatter);
			const Vec n = solver.eigenvectors().col(0).normalized();
			if (!n.allFinite())
				return std::nullopt;
			return Hyperplane<D>{n, n.dot(mean)};
		}

		// Edge points a search meets when `estimate` are found: it thins them to MaxEdgePoints.
		double searchedEdges(double estimate)
		{
			return std::min(estimate, double(MaxEdgePoints));
		}

		// Edge points tested by `planes` hyperplanes found one after the other among `edges`, each
		// planned to take an equal share of them: the first tests all, the last the share left.
		double hyperplaneSearchWork(double edges, int planes)
		{
			return planes > 0 ? double(Iterations) * edges * double(planes + 1) / 2.0 : 0.0;
		}

		// Finds `count` hyperplanes one after the other, each the best RANSAC hypothesis on the edges
		// that no earlier one took, refined on its inliers. The edge points tested against each
		// hypothesis are counted into `work`, which planned hyperplaneSearchWork(edges, count) for
		// them; the plan follows the edges that each plane found leaves.
		template <int D>
		std::vector<Hyperplane<D>> findHyperplanes(std::vector<Edge<D>> edges, int count, double tolerance,
												   std::mt19937& generator, WorkShare& work)
		{
			std::vector<Hyperplane<D>> found;
			// The work planned for the planes not yet found.
			double left = hyperplaneSearchWork(double(edges.size()), count);
			for (int k = 0; k < count; ++k)
			{
				if (edges.size() < size_t(D) + 2)
					break;
				left -= double(Iterations) * double(edges.size());
				std::uniform_int_distribution<size_t> pick(0, edges.size() - 1);
				std::optional<Hyperplane<D>> best;
				size_t bestCount = 0;
				for (int iteration = 0; iteration < Iterations; ++iteration, work.add(double(edges.size())))
				{
					Hyperplane<D> h;
					if constexpr (D == 2)
					{
						const auto& a = edges[pick(generator)];
						const auto& b = edges[pick(generator)];
						const Eigen::Vector2d t = b.p - a.p;
						if (t.norm() < 1e-9)
							continue;
						h.n = Eigen::Vector2d(-t.y(), t.x()).normalized();
						h.d = h.n.dot(a.p);
					}
					else
					{
						const auto& a = edges[pick(generator)];
						const auto& b = edges[pick(generator)];
						const auto& c = edges[pick(generator)];
						const Eigen::Vector3d n = (b.p - a.p).cross(c.p - a.p);
						if (n.norm() < 1e-9)
							continue;
						h.n = n.normalized();
						h.d = h.n.dot(a.p);
					}
					size_t inliers = 0;
					for (const auto& e : edges)
						inliers += isInlier(h, e, tolerance) ? 1 : 0;
					if (inliers > bestCount)
					{
						bestCount = inliers;
						best = h;
					}
				}
				if (!best || bestCount < size_t(D) + 2)
					break;
				std::vector<Edge<D>> inliers, rest;
				for (const auto& e : edges)
					(isInlier(*best, e, tolerance) ? inliers : rest).push_back(e);
				const auto refined = fitHyperplane<D>(inliers);
				if (!refined)
					break;
				found.push_back(*refined);
				// Also drop what the refined plane explains, so that one side is not found twice.
				edges.clear();
				for (const auto& e : rest)
					if (!isInlier(*refined, e, tolerance))
						edges.push_back(e);
				const double next = hyperplaneSearchWork(double(edges.size()), count - k - 1);
				work.replan(left, next);
				left = next;
			}
			work.replan(left, 0.0);
			return found;
		}

		// Splits hyperplanes into pairs of the most parallel ones; nothing when that fails.
		template <int D>
		std::optional<std::vector<std::pair<Hyperplane<D>, Hyperplane<D>>>> pairUp(std::vector<Hyperplane<D>> planes)
		{
			std::vector<std::pair<Hyperplane<D>, Hyperplane<D>>> pairs;
			while (planes.size() >= 2)
			{
				size_t bi = 0, bj = 1;
				double best = -1.0;
				for (size_t i = 0; i < planes.size(); ++i)
					for (size_t j = i + 1; j < planes.size(); ++j)
						if (std::abs(planes[i].n.dot(planes[j].n)) > best)
						{
							best = std::abs(planes[i].n.dot(planes[j].n));
							bi = i;
							bj = j;
						}
				if (best < MaxAngleCos)
					return std::nullopt;
				Hyperplane<D> a = planes[bi], b = planes[bj];
				// Orient both alike, and order them along their normal.
				if (b.n.dot(a.n) < 0.0)
				{
					b.n = -b.n;
					b.d = -b.d;
				}
				if (b.d < a.d)
					std::swap(a, b);
				pairs.emplace_back(a, b);
				planes.erase(planes.begin() + long(bj));
				planes.erase(planes.begin() + long(bi));
			}
			return pairs;
		}

		template <int D>
		std::optional<Eigen::Matrix<double, D, 1>> meet(const std::array<Hyperplane<D>, D>& planes)
		{
			Eigen::Matrix<double, D, D> a;
			Eigen::Matrix<double, D, 1> b;
			for (int k = 0; k < D; ++k)
			{
				a.row(k) = planes[size_t(k)].n.transpose();
				b[k] = planes[size_t(k)].d;
			}
			Eigen::FullPivLU<Eigen::Matrix<double, D, D>> lu(a);
			if (!lu.isInvertible())
				return std::nullopt;
			return Eigen::Matrix<double, D, 1>(lu.solve(b));
		}

		// The share of one side of a found rectangle (or face of a found cube) that edges of its
		// line (plane) cover: the side from `origin` along `axes` (one axis for a side, two for a
		// face) is cut into `cells` parts per axis, and a part counts when such an edge lies in it.
		// Lines of other outlines (tangents of a curve, edges that end before the corner) leave
		// most of the side bare.
		template <int D>
		double coveredShare(const std::vector<Edge<D>>& edges, const Hyperplane<D>& plane,
							const Eigen::Matrix<double, D, 1>& origin, const Eigen::Matrix<double, D, D - 1>& axes,
							int cells, double tolerance)
		{
			const Eigen::Matrix<double, D - 1, D - 1> gram = axes.transpose() * axes;
			Eigen::FullPivLU<Eigen::Matrix<double, D - 1, D - 1>> lu(gram);
			if (!lu.isInvertible())
				return 0.0;
			int total = 1;
			for (int k = 0; k < D - 1; ++k)
				total *= cells;
			std::vector<char> hit(size_t(total), 0);
			for (const auto& e : edges)
			{
				if (!isInlier(plane, e, tolerance))
					continue;
				const Eigen::Matrix<double, D - 1, 1> at = lu.solve(axes.transpose() * (e.p - origin));
				if ((at.array() < 0.0).any() || (at.array() >= 1.0).any())
					continue;
				int index = 0;
				for (int k = 0; k < D - 1; ++k)
					index = index * cells + std::min(cells - 1, int(at[k] * cells));
				hit[size_t(index)] = 1;
			}
			return double(std::count(hit.begin(), hit.end(), 1)) / double(total);
		}

		// The bar moves by the values read: the voxels of the edge pass, and the edge points tested
		// against each hypothesis of the search. The edge points are known only after the pass;
		// until then the search is planned for as many as the image has changes of value between
		// neighbours (edges lie only there), then for as many as voxels reach the threshold, then
		// for those found.

		// Values the pass reads at each voxel besides the gradients and the edge detection: the copy
		// of the image (1), its neighbours along each axis for the count of changes (D) and the
		// three gradient components for the magnitude.
		template <int D>
		constexpr double PassReads = 1.0 + D + 3.0;

		// The slices of a w × h × d extent that the edge detection reads (the inner ones of a volume,
		// the one of a slice), and the inner voxels of each.
		template <int D>
		double innerSlices(const Eigen::Vector3d& extent)
		{
			return D == 3 ? std::max(extent.z() - 2.0, 0.0) : 1.0;
		}

		double innerPerSlice(const Eigen::Vector3d& extent)
		{
			return std::max(extent.x() - 2.0, 0.0) * std::max(extent.y() - 2.0, 0.0);
		}

		// Values the edge pass reads in an image of `extent` (d = 1 for a slice) before it knows the
		// voxels that reach the threshold: each inner voxel's magnitude is read once to count them
		// and once by the edge detection.
		template <int D>
		double edgePassWork(const Eigen::Vector3d& extent)
		{
			const double gradient = D == 3 ? ImageProcessing::GradientReads3D : ImageProcessing::GradientReads2D;
			return extent.prod() * (PassReads<D> + gradient) +
				   innerSlices<D>(extent) * innerPerSlice(extent) * (1.0 + ImageProcessing::EdgeTestReads);
		}

		// Pairs of neighbours along each of D axes of a float image whose values differ; the values
		// read are counted into `work`, slice by slice.
		template <int D>
		double valueChanges(const TypedImage<float>& image, WorkShare& work)
		{
			const int w = image.width(), h = image.height(), d = image.slices();
			const float* v = image.pointer();
			const size_t row = size_t(w), plane = size_t(w) * size_t(h);
			double changes = 0.0;
			for (int z = 0; z < d; ++z)
			{
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						const size_t i = size_t(z) * plane + size_t(y) * row + size_t(x);
						changes += x + 1 < w && v[i] != v[i + 1] ? 1.0 : 0.0;
						changes += y + 1 < h && v[i] != v[i + row] ? 1.0 : 0.0;
						if constexpr (D == 3)
							changes += z + 1 < d && v[i] != v[i + plane] ? 1.0 : 0.0;
					}
				work.add(double(D) * double(plane));
			}
			return changes;
		}

		// Edge points of a float image in mm (voxel position times spacing). The values it reads are
		// counted into `work`, whose total was planned as edgePassWork<D> and the search's
		// plannedSearch(searchedEdges(plannedEdges)); the plan follows the edges as they become
		// known, and ends with the search planned for the edges returned.
		template <int D>
		std::vector<Edge<D>> edgesOf(const TypedImage<float>& image, double relativeContrast,
									 std::unique_ptr<TypedImage<float>>* magnitudeOut, WorkShare& work,
									 double plannedEdges, const std::function<double(double)>& plannedSearch)
		{
			const Eigen::Vector3i size(image.width(), image.height(), image.slices());
			const Eigen::Vector3d extent = size.cast<double>();
			const Eigen::Vector3d spacing = image.descriptor().spacing;
			TypedImage<float> gx(size), gy(size), gz(size);
			auto magnitude = std::make_unique<TypedImage<float>>(size);
			magnitude->setSpacing(spacing, true);
			if constexpr (D == 2)
			{
				ImageProcessing::computeGradient2D(image, gx, gy, &work);
				gz.fill(0.0);
			}
			else
				ImageProcessing::computeGradient3D(image, gx, gy, gz, &work);
			// Gradients in value per mm, so that anisotropic spacing keeps directions true. The
			// magnitude is summed in double, where the squares of large gradients do not overflow.
			// A voxel next to a value that is not finite has no finite gradient: the edge
			// detection leaves it out, and so does the largest magnitude that scales the contrast.
			float largest = 0.0f;
			const size_t plane = size_t(size.x()) * size_t(size.y());
			for (size_t i = 0; i < magnitude->elementCount(); ++i)
			{
				gx.pointer()[i] /= float(spacing.x());
				gy.pointer()[i] /= float(spacing.y());
				gz.pointer()[i] /= float(spacing.z());
				const double x = gx.pointer()[i], y = gy.pointer()[i], z = gz.pointer()[i];
				const float m = float(std::sqrt(x * x + y * y + z * z));
				magnitude->pointer()[i] = m;
				if (std::isfinite(m))
					largest = std::max(largest, m);
				if ((i + 1) % plane == 0)
					work.add(3.0 * double(plane));
			}
			const double edgeDetection =
				innerSlices<D>(extent) * innerPerSlice(extent) * (1.0 + ImageProcessing::EdgeTestReads);
			std::vector<Edge<D>> edges;
			if (largest > 0.0f)
			{
				const float threshold = float(std::clamp(relativeContrast, 0.0, 1.0)) * largest;
				// The inner voxels that reach the threshold: the edge detection reads more at each,
				// and finds at most one edge point there.
				double candidates = 0.0;
				const int firstSlice = D == 3 ? 1 : 0, endSlice = D == 3 ? size.z() - 1 : 1;
				for (int z = firstSlice; z < endSlice; ++z)
				{
					for (int y = 1; y + 1 < size.y(); ++y)
						for (int x = 1; x + 1 < size.x(); ++x)
						{
							candidates += ImageProcessing::isEdgeCandidate(magnitude->at(x, y, z), threshold) ? 1.0 : 0.0;
						}
					work.add(innerPerSlice(extent));
				}
				const double candidateReads =
					D == 3 ? ImageProcessing::EdgeCandidateReads3D : ImageProcessing::EdgeCandidateReads2D;
				const double candidateEdges = std::min(plannedEdges, candidates);
				work.replan(plannedSearch(searchedEdges(plannedEdges)),
							candidates * candidateReads + plannedSearch(searchedEdges(candidateEdges)));
				plannedEdges = candidateEdges;
				if constexpr (D == 2)
				{
					std::vector<ImageProcessing::EdgePoint2D> points;
					ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(*magnitude, gx, gy, threshold, points,
																				 false, &work);
					for (const auto& [p, o] : points)
						edges.push_back({p.cwiseProduct(spacing.head<2>()), o});
				}
				else
				{
					std::vector<ImageProcessing::EdgePoint3D> points;
					ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(*magnitude, gx, gy, gz, threshold,
																				 points, false, &work);
					for (const auto& [p, o] : points)
						edges.push_back({p.cwiseProduct(spacing), o});
				}
			}
			else
				work.replan(edgeDetection, 0.0);
			if (edges.size() > MaxEdgePoints)
			{
				std::vector<Edge<D>> thinned;
				const double step = double(edges.size()) / double(MaxEdgePoints);
				for (size_t k = 0; k < MaxEdgePoints; ++k)
					thinned.push_back(edges[size_t(double(k) * step)]);
				edges.swap(thinned);
			}
			work.replan(plannedSearch(searchedEdges(plannedEdges)), plannedSearch(double(edges.size())));
			if (magnitudeOut)
				*magnitudeOut = std::move(magnitude);
			return edges;
		}
	}

	namespace
	{
		struct Circle
		{
			Eigen::Vector2d centre;
			double radius;
		};

		// The circle through three points: the centre solves two bisector equations.
		std::optional<Circle> circleThrough(const Eigen::Vector2d& a, const Eigen::Vector2d& b, const Eigen::Vector2d& c)
		{
			Eigen::Matrix2d m;
			m << 2.0 * (b - a).transpose(), 2.0 * (c - a).transpose();
			const Eigen::Vector2d rhs(b.squaredNorm() - a.squaredNorm(), c.squaredNorm() - a.squaredNorm());
			if (std::abs(m.determinant()) < 1e-12)
				return std::nullopt;
			const Eigen::Vector2d centre = m.inverse() * rhs;
			const double radius = (a - centre).norm();
			if (!centre.allFinite() || !std::isfinite(radius))
				return std::nullopt;
			return Circle{centre, radius};
		}

		// Finds the circle of edges whose gradients point along its radius in the direction of
		// `mode`: RANSAC on three edges (each of them an edge of the circle it spans), drawn until
		// the best circle is found with confidence; then least squares on the inliers, repeated
		// until they no longer change; and taken only when its inliers cover most of its
		// circumference, so that an arc of another outline is not reported as a circle. `progress`
		// moves with the share of the hypotheses needed so far that were drawn.
		std::optional<Circle> findCircle(const std::vector<Edge<2>>& edges, int mode, double tolerance,
										 double edgeSpacing, std::mt19937& generator, Progress* progress)
		{
			constexpr int searchSteps = 1000;
			Progress::Task task(progress, searchSteps, "Finding the circle...");
			const auto inlier = [&](const Circle& circle, const Edge<2>& e) {
				const Eigen::Vector2d radial = e.p - circle.centre;
				const double distance = radial.norm();
				if (std::abs(distance - circle.radius) >= tolerance || distance <= 0.0)
					return false;
				const double along = e.n.dot(radial / distance);
				if (mode == Measuring::CircleOutwards)
					return along > MaxAngleCos;
				if (mode == Measuring::CircleInwards)
					return along < -MaxAngleCos;
				return std::abs(along) > MaxAngleCos;
			};
			const auto inliersOf = [&](const Circle& circle) {
				std::vector<size_t> members;
				for (size_t i = 0; i < edges.size(); ++i)
					if (inlier(circle, edges[i]))
						members.push_back(i);
				return members;
			};
			if (edges.size() < 3)
				return std::nullopt;

			std::optional<Circle> best;
			size_t bestCount = 0;
			long long needed = Iterations;
			std::uniform_int_distribution<size_t> pick(0, edges.size() - 1);
			for (long long iteration = 0; iteration < needed; ++iteration, task.advanceTo(int(searchSteps * iteration / needed)))
			{
				const Edge<2>&a = edges[pick(generator)], &b = edges[pick(generator)], &c = edges[pick(generator)];
				const std::optional<Circle> circle = circleThrough(a.p, b.p, c.p);
				if (!circle || !inlier(*circle, a) || !inlier(*circle, b) || !inlier(*circle, c))
					continue;
				size_t count = 0;
				for (const auto& e : edges)
					count += inlier(*circle, e) ? 1 : 0;
				if (count <= bestCount)
					continue;
				bestCount = count;
				best = circle;
				const double share = double(count) / double(edges.size());
				const double miss = 1.0 - share * share * share;
				needed = miss <= 0.0 ? Iterations
									 : std::clamp((long long)std::ceil(std::log(0.001) / std::log(miss)),
												  (long long)Iterations, (long long)MaxCircleIterations);
			}
			if (!best)
				return std::nullopt;

			Circle circle = *best;
			std::vector<size_t> members = inliersOf(circle);
			for (int round = 0; round < MaxRefinements && members.size() >= 5; ++round)
			{
				std::vector<Eigen::Vector2d> points;
				for (const size_t i : members)
					points.push_back(edges[i].p);
				double error = 0.0;
				if (Geometry::fitCircle(points, circle.centre, circle.radius, {false, false, false}, error, true) != 0)
					return std::nullopt;
				std::vector<size_t> next = inliersOf(circle);
				if (next == members)
					break;
				members = std::move(next);
			}
			if (members.size() < 5 || !(circle.radius > 0.0))
				return std::nullopt;

			// The share of the circumference the inliers cover: each gap between neighbours
			// along the circle counts up to the spacing of the edges along it.
			std::vector<double> angles;
			for (const size_t i : members)
			{
				const Eigen::Vector2d d = edges[i].p - circle.centre;
				angles.push_back(std::atan2(d.y(), d.x()));
			}
			std::sort(angles.begin(), angles.end());
			const double reach = 2.0 * edgeSpacing / circle.radius;
			double covered = std::min(angles.front() + 2.0 * M_PI - angles.back(), reach);
			for (size_t k = 1; k < angles.size(); ++k)
				covered += std::min(angles[k] - angles[k - 1], reach);
			if (covered < MinCircleCoverage * 2.0 * M_PI)
				return std::nullopt;
			return circle;
		}
	}

	Measuring::Measuring(SharedImageSet* input)
		: m_input(input)
	{
	}

	Measuring::~Measuring() = default;

	bool Measuring::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage();
		if (!set || !set->get(-1) || !set->get(-1)->hasMem() || set->get(-1)->descriptor().channels != 1)
			return false;
		if (algorithm)
			*algorithm = new Measuring(set);
		return true;
	}

	SharedImage* Measuring::inputFrame() const
	{
		return m_input ? m_input->get(-1) : nullptr;
	}

	void Measuring::setInitialCircle(const Eigen::Vector3d& worldCenter, double radius)
	{
		m_initialCenter = worldCenter;
		m_initialRadius = radius;
	}

	void Measuring::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("mode", m_mode);
		properties->param("contrast", m_contrast);
		properties->param("inlierThreshold", m_inlierThreshold);
		properties->param("showGradientImage", showGradientImage);
		properties->param("slice", slice);
	}

	void Measuring::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("mode", m_mode, int(Rectangle));
		properties->setParam("contrast", m_contrast, 0.1 / 65536.0);
		properties->setParam("inlierThreshold", m_inlierThreshold, 1.0);
		properties->setParam("showGradientImage", showGradientImage, false);
		properties->setParam("slice", slice, 0);
	}

	void Measuring::compute()
	{
		m_resultPoints.clear();
		m_gradientImage.reset();
		SharedImage* frame = inputFrame();
		const MemImage* mem = frame ? frame->mem() : nullptr;
		if (!mem || mem->channels() != 1)
		{
			QV_LOG(Log::Error, measuringCategory, "Measuring needs a one-channel image in memory");
			setStatus(InvalidInput);
			return;
		}
		if (m_mode < Rectangle || m_mode > CircleBoth || !(m_inlierThreshold > 0.0) || !std::isfinite(m_contrast))
		{
			QV_LOG(Log::Error, measuringCategory, "Invalid measuring mode, contrast or inlier threshold");
			setStatus(InvalidInput);
			return;
		}
		const bool volumeMode = m_mode == Cube;
		if (volumeMode && mem->slices() < 3)
		{
			QV_LOG(Log::Error, measuringCategory, "Measuring a cube needs a volume");
			setStatus(InvalidInput);
			return;
		}
		const int z = mem->slices() > 1 ? slice : 0;
		if (!volumeMode && (z < 0 || z >= mem->slices()))
		{
			QV_LOG(Log::Error, measuringCategory, "Slice " + std::to_string(slice) + " lies outside the image");
			setStatus(InvalidInput);
			return;
		}
		// The float image measured, in true values (a negative value scale turns the stored
		// gradients round) less a reference near them, taken in double, so that true values
		// float cannot hold as they are (near 3.2e9) keep their edges: the volume, or one slice
		// of it. The edges depend on differences only.
		const double reference = ImageProcessing::floatReference(*mem);
		const Eigen::Vector3d extent(mem->width(), mem->height(), volumeMode ? mem->slices() : 1);
		// The bar moves by the values read, the copy below first (see edgesOf); the search is
		// planned for an edge point at every voxel until the image's changes are counted.
		auto plannedSearch = [&](double edges)
		{
			return m_mode == Rectangle ? hyperplaneSearchWork(edges, 4)
				   : m_mode == Cube	   ? hyperplaneSearchWork(edges, 6)
									   : double(Iterations) * edges;
		};
		Progress::Task task(progress(), 1000, "Measuring...");
		double plannedEdges = extent.prod();
		WorkShare work(task, (volumeMode ? edgePassWork<3>(extent) : edgePassWork<2>(extent)) +
								 plannedSearch(searchedEdges(plannedEdges)));
		auto asFloat = [&]() -> std::unique_ptr<TypedImage<float>> {
			const Eigen::Vector3i size = extent.cast<int>();
			auto image = TypedImage<float>::create(size);
			if (!image)
				return nullptr;
			const size_t first = volumeMode ? 0 : mem->index(0, 0, z);
			const size_t plane = size_t(size.x()) * size_t(size.y());
			for (size_t i = 0; i < image->elementCount(); ++i)
			{
				image->pointer()[i] = float(mem->descriptor().storageToOriginal(mem->valueAt(first + i)) - reference);
				if ((i + 1) % plane == 0)
					work.add(double(plane));
			}
			image->setSpacing(mem->descriptor().spacing, true);
			return image;
		}();
		if (!asFloat)
		{
			setStatus(OutOfMemoryHost);
			return;
		}
		{
			const double changes = volumeMode ? valueChanges<3>(*asFloat, work) : valueChanges<2>(*asFloat, work);
			work.replan(plannedSearch(searchedEdges(plannedEdges)), plannedSearch(searchedEdges(changes)));
			plannedEdges = changes;
		}
		const Eigen::Vector3d spacing = mem->descriptor().spacing;
		const double tolerance = m_inlierThreshold * spacing.head(volumeMode ? 3 : 2).minCoeff();
		const double relative = m_contrast * 65536.0;
		std::unique_ptr<TypedImage<float>> magnitude;
		std::mt19937 generator(0);
		auto toWorld = [&](const Eigen::Vector3d& mm) {
			return frame->pixelToWorld(Eigen::Vector3d(mm.x() / spacing.x(), mm.y() / spacing.y(),
													   volumeMode ? mm.z() / spacing.z() : double(z)));
		};

		if (m_mode == Rectangle)
		{
			const auto edges = edgesOf<2>(*asFloat, relative, &magnitude, work, plannedEdges, plannedSearch);
			const auto pairs = pairUp<2>(findHyperplanes<2>(edges, 4, tolerance, generator, work));
			if (pairs && pairs->size() == 2)
			{
				const auto& [a0, a1] = (*pairs)[0];
				const auto& [b0, b1] = (*pairs)[1];
				std::vector<Eigen::Vector2d> corners;
				for (const auto& planes : {std::array{a0, b0}, std::array{a1, b0}, std::array{a1, b1}, std::array{a0, b1}})
					if (const auto corner = meet<2>(planes))
						corners.push_back(*corner);
				// Side k runs from corner k to corner k + 1, on b0, a1, b1, a0 in turn.
				const std::array sides{b0, a1, b1, a0};
				bool covered = corners.size() == 4;
				for (size_t k = 0; covered && k < 4; ++k)
					covered = coveredShare<2>(edges, sides[k], corners[k], corners[(k + 1) % 4] - corners[k],
											  SideCells, tolerance) >= MinSideCoverage;
				if (covered)
					for (const Eigen::Vector2d& corner : corners)
						m_resultPoints.push_back(toWorld(Eigen::Vector3d(corner.x(), corner.y(), 0.0)));
			}
			if (m_resultPoints.size() != 4)
				m_resultPoints.clear();
		}
		else if (m_mode == Cube)
		{
			const auto edges = edgesOf<3>(*asFloat, relative, &magnitude, work, plannedEdges, plannedSearch);
			const auto pairs = pairUp<3>(findHyperplanes<3>(edges, 6, tolerance, generator, work));
			if (pairs && pairs->size() == 3)
			{
				const auto& [a0, a1] = (*pairs)[0];
				const auto& [b0, b1] = (*pairs)[1];
				const auto& [c0, c1] = (*pairs)[2];
				const std::array a{a0, a1}, b{b0, b1}, c{c0, c1};
				const std::array planes{a, b, c};
				// Corner (i, j, k) lies on a[i], b[j] and c[k].
				std::array<std::optional<Eigen::Vector3d>, 8> corner;
				for (int k = 0; k < 8; ++k)
					corner[size_t(k)] = meet<3>({a[size_t(k & 1)], b[size_t((k >> 1) & 1)], c[size_t(k >> 2)]});
				bool covered = std::all_of(corner.begin(), corner.end(), [](const auto& q) { return q.has_value(); });
				// Each face: the plane, the corner it starts from and the two corners next to it on it.
				for (int face = 0; covered && face < 6; ++face)
				{
					const int axis = face / 2, side = face % 2;
					const int first = side << axis, along = 1 << ((axis + 1) % 3), across = 1 << ((axis + 2) % 3);
					const Hyperplane<3>& plane = planes[size_t(axis)][size_t(side)];
					Eigen::Matrix<double, 3, 2> axes;
					axes << *corner[size_t(first | along)] - *corner[size_t(first)],
						*corner[size_t(first | across)] - *corner[size_t(first)];
					covered = coveredShare<3>(edges, plane, *corner[size_t(first)], axes, FaceCells, tolerance) >=
							  MinSideCoverage;
				}
				if (covered)
					for (const int k : {0, 1, 3, 2, 4, 5, 7, 6})
						m_resultPoints.push_back(toWorld(*corner[size_t(k)]));
			}
			if (m_resultPoints.size() != 8)
				m_resultPoints.clear();
		}
		else
		{
			auto edges = edgesOf<2>(*asFloat, relative, &magnitude, work, plannedEdges, plannedSearch);
			if (m_initialRadius > 0.0)
			{
				const Eigen::Vector3d p = frame->worldToPixel(m_initialCenter);
				const Eigen::Vector2d c(p.x() * spacing.x(), p.y() * spacing.y());
				const double found = double(edges.size());
				std::erase_if(edges, [&](const Edge<2>& e) { return (e.p - c).norm() > 1.5 * m_initialRadius; });
				work.replan(plannedSearch(found), plannedSearch(double(edges.size())));
			}
			// The draws the circle search needs are known only as it finds better circles: its
			// fraction of them moves the share planned for the fewest.
			WorkShareProgress search(work, plannedSearch(double(edges.size())));
			if (const auto circle = findCircle(edges, m_mode, tolerance, spacing.head<2>().maxCoeff(), generator, &search))
			{
				m_resultPoints.push_back(toWorld(Eigen::Vector3d(circle->centre.x(), circle->centre.y(), 0.0)));
				m_resultPoints.push_back(Eigen::Vector3d(circle->radius, 0.0, 0.0));
			}
		}
		if (magnitude && showGradientImage)
			m_gradientImage = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(magnitude)));
		if (m_resultPoints.empty())
		{
			std::string message = "No shape of the chosen kind was found";
			if (const size_t nonFinite = nonFiniteCount(*asFloat); nonFinite > 0)
				message += " among the finite voxels (" + std::to_string(nonFinite) +
						   (nonFinite == 1 ? " voxel is" : " voxels are") + " not a finite number and left out)";
			QV_LOG(Log::Error, measuringCategory, message);
			setStatus(Error);
		}
		else
		{
			task.advanceTo(task.steps());
			setStatus(Success);
		}
		signalOutputChanged.emitSignal();
	}

	OwningDataList Measuring::takeOutput()
	{
		OwningDataList output;
		if (m_gradientImage)
			output.add(std::move(m_gradientImage));
		return output;
	}
}
