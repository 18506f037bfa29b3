// Candidate detection of FiducialExtractionAlgorithm: each examined slice is scored on a coarse
// grid against a ring template of the expected marker diameter (gradient directions pointing
// into the ring's centre score, flat surroundings score a little), where at least half of the
// ring shows such an edge above the slice's noise; the strongest positions are kept after
// non-maximum suppression, and in 3D the candidates of all slices are merged by a
// three-dimensional suppression. The slices run in parallel, each thread reusing its images.

#include "measurement/FiducialExtractionAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Gradients.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace Quorvane
{
	namespace FiducialCandidateDetection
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

	// The images of one slice's detection, kept from slice to slice so that a 3D detection does
	// not allocate and clear whole slices per visited slice.
	struct FiducialExtractionAlgorithm::SliceBuffers
	{
		std::vector<unsigned short> pixels;
		std::vector<float> gx, gy, length, sample;
		std::vector<double> lengthSum;
		std::vector<FiducialCandidateDetection::Score> records;
		std::vector<uint8_t> suppressed;
	};

	void FiducialExtractionAlgorithm::detectFiducials2D(int sliceIndex, std::vector<Eigen::Vector3d>& centers,
														std::vector<double>* scores)
	{
		SliceBuffers buffers;
		detectInSlice(sliceIndex, buffers, centers, scores);
	}

	void FiducialExtractionAlgorithm::detectInSlice(int sliceIndex, SliceBuffers& buffers,
													std::vector<Eigen::Vector3d>& centers, std::vector<double>* scores)
	{
		using FiducialCandidateDetection::RingPixel;
		using FiducialCandidateDetection::Score;
		if (aborted())
			return;
		Eigen::Vector3i dims, axes;
		Eigen::Vector3d spacing;
		Eigen::Vector2i size;
		if (!readSlice(sliceIndex, buffers.pixels, size, dims, axes, spacing) || !(diameter > 0.0) ||
			!std::isfinite(diameter))
			return;
		const int width = size.x(), height = size.y();
		if (width > 65535 || height > 65535)
		{
			QV_LOG(Log::Error, "", "Slices wider or higher than 65535 pixels are not supported");
			return;
		}
		// A template as wide or as high as the slice fits at no position: no candidates, and no
		// template size that overflows or takes ages to build.
		if (!(std::ceil(1.2 * diameter / spacing.x()) < double(width)) ||
			!(std::ceil(1.2 * diameter / spacing.y()) < double(height)))
		{
			centers.clear();
			if (scores)
				scores->clear();
			return;
		}
		const int tx = int(std::ceil(1.2 * diameter / spacing.x())) | 1;
		const int ty = int(std::ceil(1.2 * diameter / spacing.y())) | 1;
		const int hx = tx / 2, hy = ty / 2;

		std::vector<RingPixel> ring;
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

		const size_t pixels = size_t(width) * size_t(height);
		buffers.gx.resize(pixels);
		buffers.gy.resize(pixels);
		buffers.length.resize(pixels);
		{
			const Eigen::Vector3i planeSize(width, height, 1);
			// Gradients of true values: under a negative value scale a bright marker is stored dark.
			TypedImage<unsigned short> plane(planeSize, 1, buffers.pixels.data());
			plane.setScale(m_image->descriptor().scale);
			plane.setShift(m_image->descriptor().shift);
			TypedImage<float> gxImage(planeSize, 1, buffers.gx.data()), gyImage(planeSize, 1, buffers.gy.data());
			ImageProcessing::computeGradient2D(plane, gxImage, gyImage);
		}
		float* gxp = buffers.gx.data();
		float* gyp = buffers.gy.data();
		float* lengths = buffers.length.data();
		float maxMagnitude = 0.0f;
		for (size_t i = 0; i < pixels; ++i)
			maxMagnitude = std::max(maxMagnitude, std::sqrt(gxp[i] * gxp[i] + gyp[i] * gyp[i]));
		// A slice without any gradient holds no marker.
		if (!(maxMagnitude > 0.0f))
			return;
		// The noise level of the slice: the median gradient length over every fourth pixel (most
		// pixels lie in flat tissue or background). A ring edge must stand well above it.
		std::vector<float>& sample = buffers.sample;
		sample.clear();
		for (size_t i = 0; i < pixels; i += 4)
			sample.push_back(gxp[i] * gxp[i] + gyp[i] * gyp[i]);
		std::nth_element(sample.begin(), sample.begin() + ptrdiff_t(sample.size() / 2), sample.end());
		const float noiseLength = std::sqrt(sample[sample.size() / 2]);

		// Normalised gradients and their lengths.
		const float minContrast = float(contrast);
#pragma omp parallel for schedule(static) if ((long long)pixels > kParallelElements)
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
				lengths[i] = std::sqrt(gxp[i] * gxp[i] + gyp[i] * gyp[i]);
			}
		}
		if (aborted())
			return;
		// A summed-area table of the lengths: the flat part of the score (every non-ring pixel of
		// the window) costs four look-ups.
		const size_t stride = size_t(width) + 1;
		std::vector<double>& lengthSum = buffers.lengthSum;
		lengthSum.resize(stride * (size_t(height) + 1));
		std::fill_n(lengthSum.begin(), stride, 0.0);
		for (int y = 0; y < height; ++y)
		{
			double row = 0.0;
			lengthSum[(size_t(y) + 1) * stride] = 0.0;
			for (int x = 0; x < width; ++x)
			{
				const size_t i = size_t(y) * size_t(width) + size_t(x);
				row += std::sqrt(double(gxp[i]) * gxp[i] + double(gyp[i]) * gyp[i]);
				lengthSum[(size_t(y) + 1) * stride + size_t(x) + 1] = lengthSum[size_t(y) * stride + size_t(x) + 1] + row;
			}
		}

		// A position is a candidate only where at least half of the ring sees an edge pointing
		// into its centre (within 45 degrees): flat tissue, noise and straight borders, which would
		// otherwise fill slices without markers with candidates for the costly fits, are not scored.
		// A hit also needs a gradient of at least three times the slice's noise level, so that in a
		// slice of noise alone (normalised by its own largest noise gradient) nothing qualifies.
		constexpr float ringHitCosine = 0.70710678f;
		const size_t minRingHits = (ring.size() + 1) / 2;
		const float minHitLength = std::max(minContrast, 3.0f * noiseLength / maxMagnitude);
		// Every hit is at least that long, so a window whose summed gradient length is below that
		// many hits (less a rounding margin) cannot qualify.
		const double minWindowLength = 0.99 * double(minRingHits) * double(minHitLength);
		std::vector<Score>& records = buffers.records;
		records.clear();
		// Positions on the lowest true value the storage holds (stored 0, or 65535 under a negative
		// value scale), the padding around a scan, are not scored.
		const unsigned short padding =
			m_image->descriptor().scale < 0.0 ? std::numeric_limits<unsigned short>::max() : 0;
		const unsigned short* values = buffers.pixels.data();
		for (int y = hy; y < height - hy - 1; y += 2)
			for (int x = hx; x < width - hx - 1; x += 2)
			{
				if (values[size_t(y) * size_t(width) + size_t(x)] == padding)
					continue;
				const size_t x0 = size_t(x - hx), y0 = size_t(y - hy), x1 = x0 + size_t(tx), y1 = y0 + size_t(ty);
				const double windowLength = lengthSum[y1 * stride + x1] - lengthSum[y0 * stride + x1] -
											lengthSum[y1 * stride + x0] + lengthSum[y0 * stride + x0];
				if (minWindowLength > 0.0 && windowLength < minWindowLength)
					continue;
				const int topLeft = (y - hy) * width + (x - hx);
				float ringScore = 0.0f;
				float ringLength = 0.0f;
				size_t hits = 0;
				for (const RingPixel& p : ring)
				{
					const float dot = p.tx * gxp[topLeft + p.offset] + p.ty * gyp[topLeft + p.offset];
					const float length = lengths[topLeft + p.offset];
					ringScore += dot > 0.0f ? dot : 0.0f;
					hits += dot > ringHitCosine * length && length >= minHitLength && length > 0.0f ? 1 : 0;
					ringLength += length;
				}
				if (hits < minRingHits)
					continue;
				const float flatLength = float(windowLength) - ringLength;
				const float flatPixels = windowArea - float(ring.size());
				const float score = (ringScore + flatWeight * (flatPixels - flatLength)) / windowArea;
				records.push_back({uint16_t(x), uint16_t(y), std::isfinite(score) ? score : 0.0f});
			}

		// Only records at or above the relative threshold can be accepted: drop the others before
		// sorting, and suppress through a mask of the slice instead of comparing record pairs.
		float best = -std::numeric_limits<float>::infinity();
		for (const Score& r : records)
			best = std::max(best, r.score);
		const float minScore = float(scoreThreshold) * best;
		records.erase(std::remove_if(records.begin(), records.end(),
									 [minScore](const Score& r) { return r.score < minScore; }),
					  records.end());
		std::stable_sort(records.begin(), records.end(), [](const Score& a, const Score& b) { return a.score > b.score; });

		const int windowX = int(std::ceil(0.5 * diameter / spacing.x()));
		const int windowY = int(std::ceil(0.5 * diameter / spacing.y()));
		std::vector<Score> accepted;
		std::vector<uint8_t>& suppressed = buffers.suppressed;
		suppressed.assign(records.empty() ? 0 : pixels, 0);
		for (const Score& r : records)
		{
			if (suppressed[size_t(r.y) * size_t(width) + r.x])
				continue;
			accepted.push_back(r);
			const int y0 = std::max(0, r.y - windowY), y1 = std::min(height - 1, r.y + windowY);
			const int x0 = std::max(0, r.x - windowX), x1 = std::min(width - 1, r.x + windowX);
			for (int y = y0; y <= y1; ++y)
				std::fill_n(suppressed.begin() + ptrdiff_t(size_t(y) * size_t(width) + size_t(x0)), x1 - x0 + 1,
							uint8_t(1));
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
		using FiducialCandidateDetection::Match;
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
			{
				std::vector<unsigned short> first;
				Eigen::Vector2i size;
				if (!readSlice(0, first, size, dims, axes, spacing))
					return;
			}
			const int planes = dims[std::abs(axes[2])];
			const int iterations = (planes + sliceStep - 1) / sliceStep;
			std::vector<std::vector<Match>> perThread(size_t(std::max(1, omp_get_max_threads())));
			ParallelExceptions exceptions;
#pragma omp parallel if (iterations > 1)
			{
				SliceBuffers buffers;
				std::vector<Eigen::Vector3d> found;
				std::vector<double> scores;
#pragma omp for schedule(static)
				for (int k = 0; k < iterations; ++k)
					exceptions.run([&] {
						if (aborted())
							return;
						found.clear();
						scores.clear();
						detectInSlice(k * sliceStep, buffers, found, &scores);
						auto& list = perThread[size_t(omp_get_thread_num())];
						for (size_t i = 0; i < found.size(); ++i)
							list.push_back({found[i], scores[i]});
					});
			}
			exceptions.rethrow();
			if (aborted())
				return;
			for (auto& list : perThread)
				matches.insert(matches.end(), list.begin(), list.end());
		}
		std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });

		// Suppression against the accepted centres of the neighbouring cells only: the cells are as
		// large as the window, so a centre within the window lies in the same cell or the next.
		const Eigen::Vector3d spacing = m_image->descriptor().spacing;
		const Eigen::Vector3d window(std::ceil(0.5 * diameter / spacing.x()), std::ceil(0.5 * diameter / spacing.y()),
									 std::ceil(0.5 * diameter / spacing.z()));
		const Eigen::Vector3d cell = window.cwiseMax(1.0);
		auto cellOf = [&cell](const Eigen::Vector3d& c) {
			const Eigen::Vector3d k = c.cwiseQuotient(cell).array().floor();
			return Eigen::Vector3i(int(std::clamp(k.x(), -1e6, 1e6)), int(std::clamp(k.y(), -1e6, 1e6)),
								   int(std::clamp(k.z(), -1e6, 1e6)));
		};
		auto key = [](const Eigen::Vector3i& k) {
			return (int64_t(k.x()) * 2000003 + int64_t(k.y())) * 2000003 + int64_t(k.z());
		};
		std::unordered_map<int64_t, std::vector<Eigen::Vector3d>> acceptedByCell;
		centers.clear();
		for (const Match& m : matches)
		{
			const Eigen::Vector3i k = cellOf(m.center);
			bool near = false;
			for (int dz = -1; dz <= 1 && !near; ++dz)
				for (int dy = -1; dy <= 1 && !near; ++dy)
					for (int dx = -1; dx <= 1 && !near; ++dx)
					{
						const auto found = acceptedByCell.find(key(k + Eigen::Vector3i(dx, dy, dz)));
						if (found == acceptedByCell.end())
							continue;
						for (const Eigen::Vector3d& a : found->second)
							if (((m.center - a).cwiseAbs().array() <= window.array()).all())
							{
								near = true;
								break;
							}
					}
			if (near)
				continue;
			centers.push_back(m.center);
			acceptedByCell[key(k)].push_back(m.center);
		}
	}
}
