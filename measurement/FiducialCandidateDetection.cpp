// Candidate detection of FiducialExtractionAlgorithm: each examined slice is scored on a coarse
// grid against a ring template of the expected marker diameter (gradient directions pointing
// into the ring's centre score, flat surroundings score a little), the strongest positions are
// kept after non-maximum suppression, and in 3D the candidates of all slices are merged by a
// three-dimensional suppression.

#include "measurement/FiducialExtractionAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Gradients.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quorvane
{
	namespace
	{
		struct Score
		{
			uint16_t x;
			uint16_t y;
			float score;
		};

		struct Match
		{
			Eigen::Vector3d center;
			double score;
		};

		struct RingPixel
		{
			int offset; // from the window's top-left pixel, in slice pixels
			float tx;
			float ty;
		};
	}

	void FiducialExtractionAlgorithm::detectFiducials2D(int sliceIndex, std::vector<Eigen::Vector3d>& centers,
														std::vector<double>* scores)
	{
		if (aborted())
			return;
		Eigen::Vector3i dims, axes;
		Eigen::Vector3d spacing;
		auto sliceImage = getSliceImage(sliceIndex, dims, axes, spacing);
		if (!sliceImage || !(diameter > 0.0) || !std::isfinite(diameter))
			return;
		const int width = sliceImage->width(), height = sliceImage->height();
		if (width > 65535 || height > 65535)
		{
			QV_LOG(Log::Error, "", "Slices wider or higher than 65535 pixels are not supported");
			return;
		}
		const int tx = int(std::ceil(1.2 * diameter / spacing.x())) | 1;
		const int ty = int(std::ceil(1.2 * diameter / spacing.y())) | 1;
		const int hx = tx / 2, hy = ty / 2;

		std::vector<RingPixel> ring;
		std::vector<int> ringOffsets;
		for (int r = 0; r < ty; ++r)
			for (int c = 0; c < tx; ++c)
			{
				const int dx = c - hx, dy = r - hy;
				const double distance = std::hypot(spacing.x() * dx, spacing.y() * dy);
				if (distance > 0.45 * diameter && distance < 0.55 * diameter)
				{
					const double n = std::hypot(double(dx), double(dy));
					ring.push_back({r * width + c, float(-dx / n), float(-dy / n)});
				}
			}
		const float windowArea = float(tx * ty);
		const float flatWeight = 0.2f * (float(ring.size()) / windowArea);

		TypedImage<float> gx(Eigen::Vector3i(width, height, 1)), gy(Eigen::Vector3i(width, height, 1));
		ImageProcessing::computeGradient2D(*sliceImage, gx, gy);
		float* gxp = gx.pointer();
		float* gyp = gy.pointer();
		const long long pixels = (long long)width * height;
		float maxMagnitude = 0.0f;
		for (long long i = 0; i < pixels; ++i)
			maxMagnitude = std::max(maxMagnitude, std::sqrt(gxp[i] * gxp[i] + gyp[i] * gyp[i]));
		// A slice without any gradient holds no marker.
		if (!(maxMagnitude > 0.0f))
			return;

		// Normalised gradients, and a summed-area table of their lengths so that the flat part of
		// the score (every non-ring pixel of the window) costs four look-ups.
		std::vector<double> lengthSum(size_t(width + 1) * size_t(height + 1), 0.0);
		const float minContrast = float(contrast);
#pragma omp parallel for schedule(static) if (pixels > kParallelElements)
		for (int y = 0; y < height; ++y)
		{
			if (aborted())
				continue;
			for (int x = 0; x < width; ++x)
			{
				const size_t i = size_t(y) * size_t(width) + size_t(x);
				const float m = std::sqrt(gxp[i] * gxp[i] + gyp[i] * gyp[i]) / maxMagnitude;
				if (minContrast > m)
					gxp[i] = gyp[i] = 0.0f;
				else
				{
					gxp[i] /= maxMagnitude;
					gyp[i] /= maxMagnitude;
				}
			}
		}
		if (aborted())
			return;
		const size_t stride = size_t(width) + 1;
		for (int y = 0; y < height; ++y)
		{
			double row = 0.0;
			for (int x = 0; x < width; ++x)
			{
				const size_t i = size_t(y) * size_t(width) + size_t(x);
				row += std::sqrt(double(gxp[i]) * gxp[i] + double(gyp[i]) * gyp[i]);
				lengthSum[(size_t(y) + 1) * stride + size_t(x) + 1] = lengthSum[size_t(y) * stride + size_t(x) + 1] + row;
			}
		}

		std::vector<Score> records;
		const unsigned short* values = sliceImage->pointer();
		for (int y = hy; y < height - hy - 1; y += 2)
			for (int x = hx; x < width - hx - 1; x += 2)
			{
				if (values[size_t(y) * size_t(width) + size_t(x)] == 0)
					continue;
				const int topLeft = (y - hy) * width + (x - hx);
				float ringScore = 0.0f;
				float ringLength = 0.0f;
				for (const RingPixel& p : ring)
				{
					const float gxv = gxp[topLeft + p.offset], gyv = gyp[topLeft + p.offset];
					const float dot = p.tx * gxv + p.ty * gyv;
					ringScore += dot > 0.0f ? dot : 0.0f;
					ringLength += std::sqrt(gxv * gxv + gyv * gyv);
				}
				const size_t x0 = size_t(x - hx), y0 = size_t(y - hy), x1 = x0 + size_t(tx), y1 = y0 + size_t(ty);
				const double windowLength = lengthSum[y1 * stride + x1] - lengthSum[y0 * stride + x1] -
											lengthSum[y1 * stride + x0] + lengthSum[y0 * stride + x0];
				const float flatLength = float(windowLength) - ringLength;
				const float flatPixels = windowArea - float(ring.size());
				const float score = (ringScore + flatWeight * (flatPixels - flatLength)) / windowArea;
				records.push_back({uint16_t(x), uint16_t(y), std::isfinite(score) ? score : 0.0f});
			}
		sliceImage.reset();
		std::stable_sort(records.begin(), records.end(), [](const Score& a, const Score& b) { return a.score > b.score; });

		const int windowX = int(std::ceil(0.5 * diameter / spacing.x()));
		const int windowY = int(std::ceil(0.5 * diameter / spacing.y()));
		std::vector<Score> accepted;
		if (!records.empty())
		{
			const float best = records.front().score;
			std::vector<bool> removed(records.size(), false);
			for (size_t i = 0; i < records.size(); ++i)
			{
				if (removed[i])
					continue;
				if (records[i].score < float(scoreThreshold) * best)
					break;
				accepted.push_back(records[i]);
				for (size_t j = i + 1; j < records.size(); ++j)
					if (!removed[j] && std::abs(int(records[j].x) - int(records[i].x)) <= windowX &&
						std::abs(int(records[j].y) - int(records[i].y)) <= windowY)
						removed[j] = true;
			}
		}

		centers.clear();
		if (scores)
			scores->clear();
		for (const Score& s : accepted)
		{
			if (scores)
				scores->push_back(double(s.score));
			Eigen::Vector3d v;
			const int a0 = std::abs(axes[0]), a1 = std::abs(axes[1]), a2 = std::abs(axes[2]);
			v[a0] = axes[0] < 0 ? dims[a0] - 1 - s.x : s.x;
			v[a1] = axes[1] < 0 ? dims[a1] - 1 - s.y : s.y;
			v[a2] = sliceIndex;
			centers.push_back(v);
		}
	}

	void FiducialExtractionAlgorithm::detectFiducials3D(std::vector<Eigen::Vector3d>& centers)
	{
		if (aborted())
			return;
		std::vector<Match> matches;
		if (sliceSphere)
		{
			std::vector<Eigen::Vector3d> found;
			std::vector<double> scores;
			detectFiducials2D(slice, found, &scores);
			for (size_t i = 0; i < found.size(); ++i)
				matches.push_back({found[i], scores[i]});
		}
		else
		{
			if (sliceStep < 1)
			{
				QV_LOG(Log::Warning, "", "The slice step must be at least 1; no slice was examined");
				centers.clear();
				return;
			}
			Eigen::Vector3i dims, axes;
			Eigen::Vector3d spacing;
			if (!getSliceImage(0, dims, axes, spacing))
				return;
			const int planes = dims[std::abs(axes[2])];
			const int iterations = (planes + sliceStep - 1) / sliceStep;
			std::vector<std::vector<Match>> perThread(size_t(std::max(1, omp_get_max_threads())));
#pragma omp parallel for schedule(static)
			for (int k = 0; k < iterations; ++k)
			{
				if (aborted())
					continue;
				std::vector<Eigen::Vector3d> found;
				std::vector<double> scores;
				detectFiducials2D(k * sliceStep, found, &scores);
				auto& list = perThread[size_t(omp_get_thread_num())];
				for (size_t i = 0; i < found.size(); ++i)
					list.push_back({found[i], scores[i]});
			}
			if (aborted())
				return;
			for (auto& list : perThread)
				matches.insert(matches.end(), list.begin(), list.end());
		}
		std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });

		const Eigen::Vector3d spacing = m_image->descriptor().spacing;
		const Eigen::Vector3d window(std::ceil(0.5 * diameter / spacing.x()), std::ceil(0.5 * diameter / spacing.y()),
									 std::ceil(0.5 * diameter / spacing.z()));
		std::vector<bool> removed(matches.size(), false);
		centers.clear();
		for (size_t i = 0; i < matches.size(); ++i)
		{
			if (removed[i])
				continue;
			centers.push_back(matches[i].center);
			for (size_t j = i + 1; j < matches.size(); ++j)
				if (!removed[j] && ((matches[j].center - matches[i].center).cwiseAbs().array() <= window.array()).all())
					removed[j] = true;
		}
	}
}
