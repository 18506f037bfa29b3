#include "sdk/lib/processing/CircleHoughTransform.h"

#include "sdk/lib/algorithm/Progress.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace Quorvane
{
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

	bool CircleHoughTransform::compute(double edgeThreshold, double smoothing, Progress* progress)
	{
		m_detection.reset();
		const int radii = m_radii.y() - m_radii.x() + 1;
		if (m_region[2] < 1 || m_region[3] < 1 || radii < 1 || m_image.width() < 3 || m_image.height() < 3)
			return false;
		ImageDescriptor desc(PixelType::Float, m_region[2], m_region[3], radii);
		auto detection = TypedImage<float>::zeros(desc);
		if (!detection)
			return false;

		const int w = m_image.width(), h = m_image.height(), channels = m_image.channels();
		Progress::Task task(progress, (h - 2) + radii, "Searching circles...");
		cv::Mat gray(h, w, CV_32F);
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				gray.at<float>(y, x) = m_image.pointer()[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels)];
		if (smoothing > 0.0)
			cv::GaussianBlur(gray, gray, cv::Size(0, 0), smoothing);
		cv::Mat gx, gy, magnitude;
		cv::Sobel(gray, gx, CV_32F, 1, 0, 3);
		cv::Sobel(gray, gy, CV_32F, 0, 1, 3);
		cv::magnitude(gx, gy, magnitude);
		// A non-finite pixel makes its neighbours' gradients non-finite: they cast no vote and do
		// not set the edge threshold.
		double largest = 0.0;
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				if (const float m = magnitude.at<float>(y, x); std::isfinite(m))
					largest = std::max(largest, double(m));
		if (!(largest > 0.0))
		{
			m_detection = std::move(detection);
			task.setCurrentStep(task.steps());
			return true;
		}
		const float threshold = float(std::max(edgeThreshold, 0.0) * largest);

		float* votes = detection->pointer();
		const int rw = m_region[2], rh = m_region[3];
		for (int y = 1; y < h - 1; ++y, task.incrementStep())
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
				for (int k = 0; k < radii; ++k)
				{
					const double r = m_radii.x() + k;
					for (const double sign : {1.0, -1.0})
					{
						const long cx = std::lround(x + sign * r * ux) - m_region[0];
						const long cy = std::lround(y + sign * r * uy) - m_region[1];
						if (cx >= 0 && cy >= 0 && cx < rw && cy < rh)
							votes[detection->index(int(cx), int(cy), k)] += 1.f;
					}
				}
			}
		// Votes scatter by a pixel with the rounding of the gradient direction: gather each centre's
		// neighbourhood, then weigh by the circumference so that radii compare fairly.
		for (int k = 0; k < radii; ++k, task.incrementStep())
		{
			cv::Mat plane(rh, rw, CV_32F, votes + detection->index(0, 0, k));
			cv::blur(plane, plane, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_CONSTANT);
			const double circumference = 2.0 * std::numbers::pi * std::max(1.0, double(m_radii.x() + k));
			plane *= 9.0 / circumference;
		}
		m_detection = std::move(detection);
		return true;
	}
}
