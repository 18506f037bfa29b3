#include "sdk/lib/processing/CircleHoughTransform.h"

#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/algorithm/Progress.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// An edge point and the unit direction of its gradient.
		struct EdgePoint
		{
			int x, y;
			double ux, uy;
		};

		/// The best cell of one radius's plane, scanned row by row.
		struct PlaneBest
		{
			float score = 0.f;
			int x = -1, y = -1;
		};

		/// Passes over the image that the edge search makes: the copy, the gradients and the
		/// selection of the edge points.
		constexpr int imagePasses = 3;
		constexpr int progressSteps = 1000;
	}

	CircleHoughTransform::CircleHoughTransform(const TypedImage<float>& image, const Eigen::Vector4i& searchRegion,
											   const Eigen::Vector2i& radiusRange)
		: m_image(image)
		, m_radii(radiusRange.cwiseMax(0))
	{
		// Clip the region to the image; a region that misses it becomes empty.
		const int x0 = std::clamp(searchRegion[0], 0, image.width()), y0 = std::clamp(searchRegion[1], 0, image.height());
		const long long x1 = std::clamp<long long>((long long)searchRegion[0] + searchRegion[2], x0, image.width());
		const long long y1 = std::clamp<long long>((long long)searchRegion[1] + searchRegion[3], y0, image.height());
		m_region = Eigen::Vector4i(x0, y0, int(x1 - x0), int(y1 - y0));
	}

	double CircleHoughTransform::work() const
	{
		const double radii = std::max(0, m_radii.y() - m_radii.x() + 1);
		return imagePasses * double(m_image.width()) * double(m_image.height()) +
			   radii * double(m_region[2]) * double(m_region[3]);
	}

	bool CircleHoughTransform::compute(double edgeThreshold, double smoothing, Progress* progress)
	{
		m_strongest.reset();
		const int radii = m_radii.y() - m_radii.x() + 1;
		if (m_region[2] < 1 || m_region[3] < 1 || radii < 1 || m_image.width() < 3 || m_image.height() < 3)
			return false;
		const int w = m_image.width(), h = m_image.height(), channels = m_image.channels();
		// The bar moves by the pixels and cells visited: each pass over the image, then each plane.
		Progress::Task task(progress, progressSteps, "Searching circles...");
		const double total = work();
		const double pass = double(w) * double(h) / total;
		auto reached = [&](double share) { task.advanceTo(int(progressSteps * share)); };
		try
		{
			cv::Mat gray(h, w, CV_32F);
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					gray.at<float>(y, x) = m_image.pointer()[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels)];
			reached(pass);
			if (smoothing > 0.0)
				cv::GaussianBlur(gray, gray, cv::Size(0, 0), smoothing);
			cv::Mat gx, gy, magnitude;
			cv::Sobel(gray, gx, CV_32F, 1, 0, 3);
			cv::Sobel(gray, gy, CV_32F, 0, 1, 3);
			cv::magnitude(gx, gy, magnitude);
			// A non-finite pixel makes its neighbours' gradients non-finite: they cast no vote and
			// do not set the edge threshold.
			double largest = 0.0;
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					if (const float m = magnitude.at<float>(y, x); std::isfinite(m))
						largest = std::max(largest, double(m));
			reached(2 * pass);
			if (!(largest > 0.0))
			{
				task.setCurrentStep(progressSteps);
				return true;
			}
			const float threshold = float(std::max(edgeThreshold, 0.0) * largest);
			std::vector<EdgePoint> edges;
			for (int y = 1; y < h - 1; ++y)
			{
				for (int x = 1; x < w - 1; ++x)
				{
					const float m = magnitude.at<float>(y, x);
					if (!std::isfinite(m) || m < threshold || m <= 0.f)
						continue;
					const double ux = gx.at<float>(y, x) / m, uy = gy.at<float>(y, x) / m;
					// Thin edges: keep the pixel only where its magnitude peaks across the edge.
					const int sx = int(std::lround(ux)), sy = int(std::lround(uy));
					if (m < magnitude.at<float>(y + sy, x + sx) || m < magnitude.at<float>(y - sy, x - sx))
						continue;
					edges.push_back({x, y, ux, uy});
				}
				reached((2.0 + double(y) / double(h - 1)) * pass);
			}
			reached(imagePasses * pass);

			// Each radius on its own plane, whichever thread takes it; the planes' best cells are
			// compared in the order of the radii, so the result is that of one sweep.
			const int rw = m_region[2], rh = m_region[3];
			std::vector<PlaneBest> best(static_cast<size_t>(radii));
			std::atomic<int> planesDone = 0;
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(dynamic)
			for (int k = 0; k < radii; ++k)
				exceptions.run(
					[&]
					{
						cv::Mat plane = cv::Mat::zeros(rh, rw, CV_32F);
						const double r = m_radii.x() + k;
						for (const EdgePoint& e : edges)
							for (const double sign : {1.0, -1.0})
							{
								const long cx = std::lround(e.x + sign * r * e.ux) - m_region[0];
								const long cy = std::lround(e.y + sign * r * e.uy) - m_region[1];
								if (cx >= 0 && cy >= 0 && cx < rw && cy < rh)
									plane.at<float>(int(cy), int(cx)) += 1.f;
							}
						// Votes scatter by a pixel with the rounding of the gradient direction:
						// gather each centre's neighbourhood, then weigh by the circumference so
						// that radii compare fairly.
						cv::blur(plane, plane, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_CONSTANT);
						const double circumference = 2.0 * std::numbers::pi * std::max(1.0, r);
						plane *= 9.0 / circumference;
						PlaneBest& own = best[size_t(k)];
						for (int j = 0; j < rh; ++j)
							for (int i = 0; i < rw; ++i)
								if (const float s = plane.at<float>(j, i); s > own.score)
									own = {s, i, j};
						const int done = ++planesDone;
						reached(imagePasses * pass + (1.0 - imagePasses * pass) * double(done) / double(radii));
					});
			exceptions.rethrow();
			float score = 0.f;
			for (int k = 0; k < radii; ++k)
				if (const PlaneBest& b = best[size_t(k)]; b.score > score)
				{
					score = b.score;
					m_strongest = Circle{Eigen::Vector2i(m_region[0] + b.x, m_region[1] + b.y), m_radii.x() + k, b.score};
				}
		}
		catch (const std::exception&)
		{
			// cv::Mat reports memory it cannot get by its own exception, std::vector by bad_alloc.
			m_strongest.reset();
			return false;
		}
		task.setCurrentStep(progressSteps);
		return true;
	}
}
