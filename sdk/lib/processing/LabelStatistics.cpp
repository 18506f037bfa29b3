#include "sdk/lib/processing/LabelStatistics.h"

#include "sdk/core/FixedBlockReduction.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/ByteRuns.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/data/RealWorldMappingDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelStatisticsCategory = "LabelStatistics";

		/// Stored values are mapped to reported values by v · slope + intercept. The mapping is
		/// affine, so it is applied to the statistics of the stored values at the end.
		struct ValueMapping
		{
			double slope = 1.0;
			double intercept = 0.0;

			double apply(double stored) const { return stored * slope + intercept; }

			/// The mapped statistics of `values` finite values into `s`.
			void finish(Statistics& s, std::uint64_t values, double minimum, double maximum, double mean,
						double deviation) const
			{
				if (values == 0)
				{
					const double nan = std::numeric_limits<double>::quiet_NaN();
					s.minimum = s.maximum = s.mean = s.standardDeviation = nan;
					s.sum = 0.0;
					return;
				}
				// x · slope + intercept is monotone in x, so the extremes map onto the extremes.
				const double a = apply(minimum), b = apply(maximum);
				s.minimum = std::min(a, b);
				s.maximum = std::max(a, b);
				s.mean = apply(mean);
				s.sum = s.mean * double(values);
				s.standardDeviation = deviation * std::abs(slope);
			}
		};

		/// Integer types of up to 16 bits keep exact sums of values and squares.
		template <typename T>
		constexpr bool exactSums = std::is_integral_v<T> && sizeof(T) <= 2;

		template <typename T, bool Exact = exactSums<T>>
		struct Sums;

		using Int128 = __int128;
		using UInt128 = unsigned __int128;

		template <typename T>
		struct Sums<T, true>
		{
			std::uint64_t count = 0;
			Int128 sum = 0;
			UInt128 squares = 0;
			T minimum = std::numeric_limits<T>::max();
			T maximum = std::numeric_limits<T>::lowest();

			/// The longest run: its sum fits in 32 bits.
			static constexpr size_t longestRun = size_t(1) << 16;

			/// `n` (at most `longestRun`) values `stride` elements apart.
			void addRun(const T* values, size_t n, size_t stride)
			{
				std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t> s = 0;
				std::uint64_t q = 0;
				T lo = minimum, hi = maximum;
				auto add = [&](T v)
				{
					// The square of a 16-bit value fits in 32 unsigned bits, also through the
					// wrap-around of a negative value.
					const std::uint32_t u = std::uint32_t(std::int32_t(v));
					s += v;
					q += u * u;
					lo = std::min(lo, v);
					hi = std::max(hi, v);
				};
				if (stride == 1)
					for (size_t i = 0; i < n; ++i)
						add(values[i]);
				else
					for (size_t i = 0; i < n; ++i)
						add(values[i * stride]);
				count += n;
				sum += s;
				squares += q;
				minimum = lo;
				maximum = hi;
			}

			void merge(const Sums& other)
			{
				count += other.count;
				sum += other.sum;
				squares += other.squares;
				minimum = std::min(minimum, other.minimum);
				maximum = std::max(maximum, other.maximum);
			}

			Statistics finish(const ValueMapping& mapping) const
			{
				Statistics s;
				s.count = count;
				const double n = double(count);
				// n² · variance = n · Σx² − (Σx)², exact in 128 bits.
				const UInt128 magnitude = sum < 0 ? UInt128(-sum) : UInt128(sum);
				const UInt128 spread = count * squares - magnitude * magnitude;
				mapping.finish(s, count, double(minimum), double(maximum), double(sum) / n, std::sqrt(double(spread)) / n);
				return s;
			}
		};

		/// The exponent e of the unit 2^e in which a region's mean and squared deviations are kept:
		/// its largest magnitude lies in [1/2, 1) units, so that the squares of values beyond 1e154
		/// do not overflow and those of values below 1e-154 do not underflow. Kept within the
		/// exponents whose 2^-e is a double; zeros take the lowest, so that merged with other
		/// values they leave those their unit.
		int unitExponent(double largestMagnitude)
		{
			constexpr int lowest = std::numeric_limits<double>::min_exponent - 1;
			if (!(largestMagnitude > 0.0))
				return lowest;
			return std::clamp(std::ilogb(largestMagnitude) + 1, lowest, std::numeric_limits<double>::max_exponent);
		}

		/// A region keeps its unit while its largest magnitude stays below 2^256 units: the squared
		/// deviations of up to 2^64 values then stay below 2^578, far inside the double range. Its
		/// magnitude only grows, so a region changes its unit a few times at most, not once a run.
		constexpr double largestInUnit = 0x1p256;

		template <typename T>
		struct Sums<T, false>
		{
			/// Finite values, and values that are NaN or infinite (an infinite value has no mean or
			/// spread, and would make every statistic of its region infinite or NaN).
			std::uint64_t count = 0;
			std::uint64_t nonFiniteCount = 0;
			/// The mean and the sum of squared deviations from it, in units of 2^exponent; `scale`
			/// is 2^-exponent, by which a value becomes a number of units.
			int exponent = unitExponent(0.0);
			double scale = std::ldexp(1.0, -unitExponent(0.0));
			double mean = 0.0;
			double squares = 0.0;
			double minimum = std::numeric_limits<double>::infinity();
			double maximum = -std::numeric_limits<double>::infinity();

			/// Two passes over the run (it is in the cache by then): its extremes and a first mean,
			/// then the squared deviations from that mean in the region's unit, with the rounding
			/// of the mean corrected; NaN and infinities are left out. A plain sum that overflowed
			/// takes one more pass in the region's unit.
			void addRun(const T* values, size_t n, size_t stride)
			{
				std::uint64_t k = 0;
				double s = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
				for (size_t i = 0; i < n; ++i)
				{
					const double v = double(values[i * stride]);
					if constexpr (std::is_floating_point_v<T>)
						if (!std::isfinite(v))
							continue;
					++k;
					s += v;
					lo = std::min(lo, v);
					hi = std::max(hi, v);
				}
				nonFiniteCount += n - k;
				if (k == 0)
					return;
				minimum = std::min(minimum, lo);
				maximum = std::max(maximum, hi);
				// Zeros alone leave the lowest unit, whose scale times any other value is beyond it.
				if (const double largest = std::max(-minimum, maximum); largest * scale >= largestInUnit)
					changeUnit(unitExponent(largest));
				// Multiplying by a power of two is exact while the product stays a normal double.
				auto each = [&](auto&& f)
				{
					for (size_t i = 0; i < n; ++i)
					{
						const double v = double(values[i * stride]);
						if constexpr (std::is_floating_point_v<T>)
							if (!std::isfinite(v))
								continue;
						f(v * scale);
					}
				};
				double approximate = s / double(k) * scale;
				if (!std::isfinite(s))
				{
					double scaled = 0.0;
					each([&](double u) { scaled += u; });
					approximate = scaled / double(k);
				}
				double d = 0.0, dd = 0.0;
				each(
					[&](double u)
					{
						d += u - approximate;
						dd += (u - approximate) * (u - approximate);
					});
				add(k, approximate + d / double(k), std::max(0.0, dd - d * d / double(k)));
			}

			/// Merged in the larger unit of the two.
			void merge(const Sums& other)
			{
				nonFiniteCount += other.nonFiniteCount;
				minimum = std::min(minimum, other.minimum);
				maximum = std::max(maximum, other.maximum);
				if (other.count == 0)
					return;
				const int e = count == 0 ? other.exponent : std::max(exponent, other.exponent);
				changeUnit(e);
				add(other.count, std::ldexp(other.mean, other.exponent - e), std::ldexp(other.squares, 2 * (other.exponent - e)));
			}

			Statistics finish(const ValueMapping& mapping) const
			{
				Statistics s;
				s.count = count + nonFiniteCount;
				s.nonFiniteCount = nonFiniteCount;
				// The mean lies between the extremes and the population SD is at most half their
				// distance: bounds that also keep a rounding at the top of the range finite.
				const double mean = std::clamp(std::ldexp(this->mean, exponent), minimum, maximum);
				const double deviation =
					count ? std::min(std::ldexp(std::sqrt(squares / double(count)), exponent), maximum / 2 - minimum / 2) : 0.0;
				mapping.finish(s, count, minimum, maximum, mean, deviation);
				return s;
			}

		private:
			/// The mean and squares expressed in units of 2^e.
			void changeUnit(int e)
			{
				if (e == exponent)
					return;
				mean = std::ldexp(mean, exponent - e);
				squares = std::ldexp(squares, 2 * (exponent - e));
				exponent = e;
				scale = std::ldexp(1.0, -e);
			}

			/// Chan, Golub and LeVeque's pairwise update with `n` values of the same unit.
			void add(std::uint64_t n, double otherMean, double otherSquares)
			{
				const std::uint64_t total = count + n;
				const double delta = otherMean - mean;
				const double weight = double(n) / double(total);
				mean += delta * weight;
				squares += otherSquares + delta * delta * double(count) * weight;
				count = total;
			}
		};

		template <typename T>
		using LabelSums = std::array<Sums<T>, 256>;

		/// One parallel pass: sums per label over runs of equal labels, per group of 64 blocks
		/// merged in group order, so the result is the same whatever the team. Without labels
		/// every value counts under label 0.
		template <typename T>
		LabelSums<T> accumulate(const TypedImage<T>& image, const std::uint8_t* labels)
		{
			// Blocks bound the runs.
			constexpr size_t block = size_t(1) << 16;
			if constexpr (exactSums<T>)
				static_assert(block <= Sums<T>::longestRun);
			// The pass is bound by memory bandwidth: a thread per group of 64 blocks (4 Mi values)
			// keeps it saturated.
			constexpr long long group = 64;
			const size_t n = image.descriptor().size();
			const size_t channels = size_t(image.channels());
			const T* data = image.pointer();
			const long long blocks = (long long)((n + block - 1) / block);
			return fixedBlockReduce(
				blocks, group, LabelSums<T>{},
				[&](LabelSums<T>& sums, long long firstBlock, long long endBlock)
				{
					for (long long b = firstBlock; b < endBlock; ++b)
					{
						const size_t begin = size_t(b) * block;
						const size_t end = std::min(n, begin + block);
						if (!labels)
						{
							sums[0].addRun(data + begin * channels, end - begin, channels);
							continue;
						}
						for (size_t i = begin; i < end;)
						{
							const size_t runEnd = byteRunEnd(labels, i, end);
							sums[labels[i]].addRun(data + i * channels, runEnd - i, channels);
							i = runEnd;
						}
					}
				},
				[](LabelSums<T>& total, const LabelSums<T>& partial)
				{
					for (size_t label = 0; label < 256; ++label)
						total[label].merge(partial[label]);
				},
				blocks > group);
		}

		/// Voxels that went into `sums`, NaN and infinite values included.
		template <typename T>
		std::uint64_t voxels(const Sums<T>& sums)
		{
			if constexpr (exactSums<T>)
				return sums.count;
			else
				return sums.count + sums.nonFiniteCount;
		}

		/// The records of every label map in order, then the whole image's record (count 0 for an
		/// image without countable values), derived from the first map's sums when there is one.
		template <typename T>
		std::vector<LabelStatisticsMap> compute(const TypedImage<T>& image, const std::vector<const std::uint8_t*>& labels,
												const ValueMapping& mapping)
		{
			std::vector<LabelStatisticsMap> result;
			Sums<T> whole;
			for (size_t m = 0; m < std::max<size_t>(labels.size(), 1); ++m)
			{
				const LabelSums<T> sums = accumulate(image, labels.empty() ? nullptr : labels[m]);
				if (m == 0)
					for (const Sums<T>& s : sums)
						whole.merge(s);
				if (labels.empty())
					break;
				LabelStatisticsMap entry;
				for (int label = 0; label < 256; ++label)
					if (voxels(sums[size_t(label)]) > 0)
						entry[label] = sums[size_t(label)].finish(mapping);
				result.push_back(std::move(entry));
			}
			LabelStatisticsMap wholeEntry;
			if (voxels(whole) > 0)
				wholeEntry[0] = whole.finish(mapping);
			result.push_back(std::move(wholeEntry));
			return result;
		}
	}

	std::vector<LabelStatisticsMap> computeLabelStatistics(const SharedImageSet* image,
														   const std::vector<const SharedImageSet*>& labelMaps,
														   bool useRealWorldValues, int options, Progress* progress)
	{
		const MemImage* mem = image ? image->mem() : nullptr;
		if (!mem)
		{
			QV_LOG(Log::Error, labelStatisticsCategory, "No image to compute statistics of.");
			return {};
		}
		if (options != 0)
			QV_LOG(Log::Warning, labelStatisticsCategory, "Unknown label statistics options are ignored.");
		std::vector<const std::uint8_t*> labels;
		for (const SharedImageSet* map : labelMaps)
		{
			if (!map)
				continue;
			const MemImage* labelMem = map->mem();
			if (!labelMem || labelMem->type() != PixelType::UByte || labelMem->channels() != 1 ||
				labelMem->dimensions() != mem->dimensions())
			{
				QV_LOG(Log::Error, labelStatisticsCategory, "Label map '" + map->name() +
										"' is not a one-channel unsigned 8-bit image of the image's dimensions.");
				return {};
			}
			labels.push_back(static_cast<const std::uint8_t*>(labelMem->pointer()));
		}

		ValueMapping mapping{1.0 / mem->scale(), -mem->shift()};
		if (useRealWorldValues)
			if (auto* realWorld = image->components().get<RealWorldMappingDataComponent>();
				realWorld && !realWorld->getMappings().empty())
				mapping = {realWorld->getMappings().front().slope, realWorld->getMappings().front().intercept};

		Progress::Task task(progress, 1, "Computing label statistics");
		std::vector<LabelStatisticsMap> perMap;
		Utils::typeSwitch(mem->type(), [&]<typename T>()
						  { perMap = compute(static_cast<const TypedImage<T>&>(*mem), labels, mapping); });
		task.setCurrentStep(1);
		if (perMap.empty())
			return {};

		std::vector<LabelStatisticsMap> result;
		size_t mapIndex = 0;
		for (const SharedImageSet* map : labelMaps)
		{
			if (!map)
			{
				result.push_back(perMap.back());
				continue;
			}
			LabelStatisticsMap entry = std::move(perMap[mapIndex++]);
			if (const auto* config = map->components().get<LabelDataComponent>())
				for (auto& [label, s] : entry)
					if (auto c = config->labelConfig(label))
						s.name = c->name;
			result.push_back(std::move(entry));
		}
		return result;
	}
}
