/*
 * Gathers count, range, mean and deviation of an image's first channel under each label value, for
 * several label maps in one pass over the voxels. The entry function checks the maps, picks the
 * linear mapping from stored to reported values, lets accumulate fill the sums and turns each
 * non-empty sum into an entry. The result follows the order of labelMaps, where a null item asks
 * for the whole image under key 0. One unusable map makes the whole result empty.
 */
#include "sdk/lib/LabelStatistics.h"

#include "sdk/core/Log.h"
#include "sdk/lib/LabelDataComponent.h"
#include "sdk/lib/Progress.h"
#include "sdk/lib/RealWorldMappingDataComponent.h"
#include "sdk/lib/SharedImageSet.h"
#include "sdk/lib/TypedImage.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* category = "LabelStatistics";

		// Sums are taken relative to a reference value so that the variance of values far from
		// zero keeps its precision.
		struct Accumulator
		{
			std::uint64_t count = 0;
			double sum = 0.0;
			double sumSquares = 0.0;
			// The infinities are neutral: the first value replaces both, and merging an unused
			// accumulator changes nothing.
			double minimum = std::numeric_limits<double>::infinity();
			double maximum = -std::numeric_limits<double>::infinity();

			void add(double v, double reference)
			{
				const double d = v - reference;
				++count;
				sum += d;
				sumSquares += d * d;
				minimum = std::min(minimum, v);
				maximum = std::max(maximum, v);
			}

			void merge(const Accumulator& other)
			{
				count += other.count;
				sum += other.sum;
				sumSquares += other.sumSquares;
				minimum = std::min(minimum, other.minimum);
				maximum = std::max(maximum, other.maximum);
			}

			// Needs a count above zero, which both callers check. For values 1001 and 1003 with
			// reference 1000, sum is 4 and sumSquares 10, so the mean is 1000 + 2 and the variance
			// 10 / 2 - 4 = 1.
			Statistics finish(double reference) const
			{
				Statistics s;
				s.count = count;
				s.minimum = minimum;
				s.maximum = maximum;
				const double n = double(count);
				const double meanOffset = sum / n;
				s.mean = reference + meanOffset;
				s.sum = s.mean * n;
				// Rounding can push the variance of near-constant values slightly below zero, and
				// the root would then be NaN.
				s.standardDeviation = std::sqrt(std::max(0.0, sumSquares / n - meanOffset * meanOffset));
				return s;
			}
		};

		// Per thread: one whole-image accumulator, then 256 per label map.
		template <typename T>
		std::vector<Accumulator> accumulate(const TypedImage<T>& image, const std::vector<const std::uint8_t*>& labels,
											double slope, double intercept, double reference)
		{
			const size_t maps = labels.size();
			// Label v of map m sits in slot 1 + 256 * m + v, so label 3 of the second map is slot
			// 260.
			const size_t perThread = 1 + 256 * maps;
			const long long n = (long long)image.descriptor().size();
			const size_t channels = size_t(image.channels());
			const T* data = image.pointer();
			const int threads = omp_get_max_threads();
			std::vector<Accumulator> all(perThread * size_t(threads));
#pragma omp parallel num_threads(threads)
			{
				// Each thread writes only its own block, so the sums need no locks.
				Accumulator* mine = all.data() + perThread * size_t(omp_get_thread_num());
#pragma omp for schedule(static)
				for (long long i = 0; i < n; ++i)
				{
					// Channels are interleaved; the stride picks the first one of each voxel.
					const double v = double(data[size_t(i) * channels]) * slope + intercept;
					if constexpr (std::is_floating_point_v<T>)
						if (std::isnan(v))
							continue;
					mine[0].add(v, reference);
					for (size_t m = 0; m < maps; ++m)
						mine[1 + 256 * m + labels[m][i]].add(v, reference);
				}
			}
			// Folds the other blocks into the first. If the runtime grants fewer threads than
			// requested, the unused blocks merge without effect.
			for (int t = 1; t < threads; ++t)
				for (size_t k = 0; k < perThread; ++k)
					all[k].merge(all[perThread * size_t(t) + k]);
			all.resize(perThread);
			return all;
		}
	}

	std::vector<LabelStatisticsMap> computeLabelStatistics(const SharedImageSet* image,
														   const std::vector<const SharedImageSet*>& labelMaps,
														   bool useRealWorldValues, int options, Progress* progress)
	{
		const MemImage* mem = image ? image->mem() : nullptr;
		if (!mem)
		{
			QV_LOG(4, category, "No image to compute statistics of.");
			return {};
		}
		if (options != 0)
			QV_LOG(3, category, "Unknown label statistics options are ignored.");
		std::vector<const std::uint8_t*> labels;
		for (const SharedImageSet* map : labelMaps)
		{
			// A null item adds no pointer, so positions in labels can differ from positions in
			// labelMaps.
			if (!map)
				continue;
			const MemImage* labelMem = map->mem();
			// The accumulation reads labels by the image's voxel index and uses them as slot
			// numbers below 256, so another type or grid would lead it out of range.
			if (!labelMem || labelMem->type() != PixelType::UByte || labelMem->channels() != 1 ||
				labelMem->dimensions() != mem->dimensions())
			{
				QV_LOG(4, category, "Label map '" + map->name() +
										"' is not a one-channel unsigned 8-bit image of the image's dimensions.");
				return {};
			}
			labels.push_back(static_cast<const std::uint8_t*>(labelMem->pointer()));
		}

		double slope = 1.0 / mem->scale();
		double intercept = -mem->shift();
		if (useRealWorldValues)
			if (auto* mapping = image->components().get<RealWorldMappingDataComponent>();
				mapping && !mapping->getMappings().empty())
			{
				// Only the first mapping is used, and it replaces the scale and shift of the image
				// instead of adding to them.
				slope = mapping->getMappings().front().slope;
				intercept = mapping->getMappings().front().intercept;
			}

		Progress::Task task(progress, 1, "Computing label statistics");
		std::vector<Accumulator> sums;
		// The first element serves as the reference, as it is likely to lie nearer the data than
		// zero does.
		const double reference = mem->elementCount() > 0 ? mem->valueAt(0) * slope + intercept : 0.0;
		// A NaN or infinite reference would spoil every sum, so zero takes its place.
		const double safeReference = std::isfinite(reference) ? reference : 0.0;
		Utils::typeSwitch(mem->type(), [&]<typename T>()
						  { sums = accumulate(static_cast<const TypedImage<T>&>(*mem), labels, slope, intercept, safeReference); });
		task.setCurrentStep(1);

		std::vector<LabelStatisticsMap> result;
		// Counts non-null maps only, to match labels: in the list A, null, B the map B has index
		// 1.
		size_t mapIndex = 0;
		for (const SharedImageSet* map : labelMaps)
		{
			LabelStatisticsMap entry;
			if (!map)
			{
				if (sums[0].count > 0)
					entry[0] = sums[0].finish(safeReference);
			}
			else
			{
				const auto* config = map->components().get<LabelDataComponent>();
				for (int label = 0; label < 256; ++label)
				{
					const Accumulator& a = sums[1 + 256 * mapIndex + size_t(label)];
					// Labels that do not occur get no entry; finish would divide by zero for them.
					if (a.count == 0)
						continue;
					Statistics s = a.finish(safeReference);
					if (config)
						if (auto c = config->labelConfig(label))
							s.name = c->name;
					entry[label] = std::move(s);
				}
				++mapIndex;
			}
			result.push_back(std::move(entry));
		}
		return result;
	}
}
