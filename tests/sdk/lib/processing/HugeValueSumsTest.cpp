// One huge finite value (or a NaN or an infinity) must reach only the results whose window or
// region holds it, in every place of the platform library that sums windows or regions: the box
// filter's separable passes and the label statistics' accumulators of mean and spread. Every
// result is compared with a direct sum of its own values in long double, so the results just
// beside the huge value's windows, and all later ones along its lines, are checked too.
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/LabelStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// 1 + 0.3 x + 0.7 y + 1.1 z (as the element type holds them, with bits far below the unit, which
		/// a sum that took in a huge value loses), with `huge` at `at`.
		template <typename T>
		std::shared_ptr<TypedImage<T>> hugeValueImage(const Eigen::Vector3i& dims, const Eigen::Vector3i& at, double huge)
		{
			auto image = std::make_shared<TypedImage<T>>(dims);
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
						image->at(x, y, z) = T(1.0 + 0.3 * x + 0.7 * y + 1.1 * z);
			image->at(at.x(), at.y(), at.z()) = T(huge);
			return image;
		}

		/// Whether `got` is what a direct sum gives: the same NaN or infinity, or within `tolerance`
		/// of the magnitudes summed (`scale`, the mean of the absolute values).
		bool matchesDirectSum(double got, long double want, long double scale, double tolerance)
		{
			if (std::isnan(want))
				return std::isnan(got);
			if (std::isinf(want))
				return got == double(want);
			return std::abs((long double)got - want) <= tolerance * scale;
		}

		/// The number of outputs of the box filter of `sizes` that differ from the direct mean of
		/// their window (cut at the image border; an even size reaches one voxel further down).
		template <typename T>
		int wrongBoxMeans(const TypedImage<T>& image, const Eigen::Vector3i& sizes, double tolerance)
		{
			const auto result = Filters::boxFilter3d(image, sizes.x(), sizes.y(), sizes.z());
			if (!result)
				return -1;
			const Eigen::Vector3i d = image.dimensions();
			int wrong = 0;
			for (int z = 0; z < d.z(); ++z)
				for (int y = 0; y < d.y(); ++y)
					for (int x = 0; x < d.x(); ++x)
					{
						const Eigen::Vector3i q(x, y, z);
						Eigen::Vector3i lo, hi;
						for (int a = 0; a < 3; ++a)
						{
							const int before = sizes[a] < 2 ? 0 : sizes[a] / 2, after = sizes[a] < 2 ? 0 : sizes[a] - 1 - before;
							lo[a] = std::max(0, q[a] - before);
							hi[a] = std::min(d[a] - 1, q[a] + after);
						}
						long double sum = 0, magnitude = 0, count = 0;
						for (int k = lo.z(); k <= hi.z(); ++k)
							for (int j = lo.y(); j <= hi.y(); ++j)
								for (int i = lo.x(); i <= hi.x(); ++i)
								{
									const long double v = image.at(i, j, k);
									sum += v;
									magnitude += std::isfinite(v) ? std::abs(v) : 0;
									count += 1;
								}
						const double got = static_cast<const TypedImage<T>&>(*result).at(x, y, z);
						wrong += matchesDirectSum(got, sum / count, magnitude / count, tolerance) ? 0 : 1;
					}
			return wrong;
		}

		/// The number of labels (x + y + z modulo 3) whose mean, spread, extremes or sum differ from
		/// direct sums over their finite values.
		template <typename T>
		int wrongLabelStatistics(const std::shared_ptr<TypedImage<T>>& image, double tolerance)
		{
			const Eigen::Vector3i d = image->dimensions();
			auto labels = std::make_shared<TypedImage<std::uint8_t>>(d);
			for (int z = 0; z < d.z(); ++z)
				for (int y = 0; y < d.y(); ++y)
					for (int x = 0; x < d.x(); ++x)
						labels->at(x, y, z) = std::uint8_t((x + y + z) % 3);
			SharedImageSet imageSet{std::shared_ptr<MemImage>(image)};
			SharedImageSet labelSet{std::shared_ptr<MemImage>(labels)};
			labelSet.setModality(Data::LABEL);
			const auto result = computeLabelStatistics(&imageSet, {&labelSet});
			if (result.size() != 1)
				return -1;
			int wrong = 0;
			for (int label = 0; label < 3; ++label)
			{
				long double sum = 0, magnitude = 0, count = 0, lowest = INFINITY, highest = -INFINITY;
				for (size_t i = 0; i < image->elementCount(); ++i)
					if (const long double v = image->pointer()[i]; labels->pointer()[i] == label && std::isfinite(v))
					{
						sum += v;
						magnitude += std::abs(v);
						count += 1;
						lowest = std::min(lowest, v);
						highest = std::max(highest, v);
					}
				const long double mean = sum / count;
				long double squares = 0;
				for (size_t i = 0; i < image->elementCount(); ++i)
					if (const long double v = image->pointer()[i]; labels->pointer()[i] == label && std::isfinite(v))
						squares += (v - mean) * (v - mean);
				const auto found = result[0].find(label);
				if (found == result[0].end())
				{
					++wrong;
					continue;
				}
				const Statistics& s = found->second;
				const long double scale = magnitude / count;
				wrong += matchesDirectSum(s.mean, mean, scale, tolerance) &&
								 matchesDirectSum(s.standardDeviation, std::sqrt(squares / count), scale, tolerance) &&
								 matchesDirectSum(s.sum, sum, magnitude, tolerance) && s.minimum == double(lowest) &&
								 s.maximum == double(highest)
							 ? 0
							 : 1;
			}
			return wrong;
		}

		struct SummingSite
		{
			std::string name;
			Eigen::Vector3i dims;
			/// The number of wrong results for an image of floats or of doubles (with the
			/// tolerance of its element type); −1 when it could not be computed.
			std::function<int(const std::shared_ptr<TypedImage<float>>&, double)> onFloats;
			std::function<int(const std::shared_ptr<TypedImage<double>>&, double)> onDoubles;
		};

		SummingSite boxSite(const Eigen::Vector3i& dims, const Eigen::Vector3i& sizes)
		{
			return {"box filter " + std::to_string(sizes.x()) + "x" + std::to_string(sizes.y()) + "x" + std::to_string(sizes.z()),
					dims, [sizes](const auto& image, double tolerance) { return wrongBoxMeans(*image, sizes, tolerance); },
					[sizes](const auto& image, double tolerance) { return wrongBoxMeans(*image, sizes, tolerance); }};
		}
	}

	TEST(HugeFiniteValueSums, ReachOnlyTheWindowsAndRegionsThatHoldThem)
	{
		const double inf = std::numeric_limits<double>::infinity();
		const std::vector<SummingSite> sites = {
			// Lines of 20 along each axis, and volumes with even, odd and mixed box sizes.
			boxSite({20, 1, 1}, {3, 1, 1}),
			boxSite({1, 20, 1}, {1, 4, 1}),
			boxSite({1, 1, 20}, {1, 1, 5}),
			boxSite({11, 9, 8}, {2, 3, 2}),
			boxSite({11, 9, 8}, {5, 5, 5}),
			boxSite({13, 7, 9}, {9, 1, 7}),
			{"label statistics", {11, 9, 8}, [](const auto& image, double tolerance) { return wrongLabelStatistics(image, tolerance); },
			 [](const auto& image, double tolerance) { return wrongLabelStatistics(image, tolerance); }},
		};
		const double magnitudes[] = {1e12, 1e16, 1e20, 3.4e38, -1e16, -3.4e38, inf, -inf, std::numeric_limits<double>::quiet_NaN()};
		for (const SummingSite& site : sites)
		{
			const Eigen::Vector3i last = site.dims - Eigen::Vector3i::Ones();
			// The first voxel, the sixth along each axis (beyond the first voxel's windows), the middle one and the last.
			const std::pair<const char*, Eigen::Vector3i> places[] = {
				{"first", Eigen::Vector3i::Zero()},
				{"sixth", Eigen::Vector3i::Constant(5).cwiseMin(last)},
				{"middle", last / 2},
				{"last", last}};
			for (const auto& [where, at] : places)
				for (const double huge : magnitudes)
				{
					const std::string what = site.name + ", " + std::to_string(huge) + " at the " + where + " voxel";
					const int wrongFloat = site.onFloats(hugeValueImage<float>(site.dims, at, huge), 1e-6);
					const int wrongDouble = site.onDoubles(hugeValueImage<double>(site.dims, at, huge), 1e-12);
					EXPECT_EQ(wrongFloat, 0) << what << ", floats";
					EXPECT_EQ(wrongDouble, 0) << what << ", doubles";
				}
		}
	}
}
