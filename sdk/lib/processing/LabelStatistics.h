#pragma once
// Intensity statistics of an image per label of label maps.

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	class Progress;
	class SharedImageSet;

	/// Statistics of the values of one region. An empty region keeps the defaults. NaN and
	/// infinite values count as voxels of the region but take no part in its values: a region of
	/// such values only has NaN minimum, maximum, mean and standard deviation and the sum 0.
	struct Statistics
	{
		double minimum = std::numeric_limits<double>::max();
		double maximum = -std::numeric_limits<double>::max();
		double mean = 0.0;
		/// Population standard deviation (divided by the number of finite values).
		double standardDeviation = 0.0;
		/// Voxels of the region, NaN and infinite values included.
		std::uint64_t count = 0;
		/// Of those, the voxels whose value is NaN or infinite.
		std::uint64_t nonFiniteCount = 0;
		/// Sum of the finite values (an infinity of its sign where it lies beyond the double range).
		double sum = 0.0;
		/// The label's name from the label map's label configuration, if it has one.
		std::string name;
	};

	using LabelStatisticsMap = std::unordered_map<int, Statistics>;

	/// Statistics of channel 0 of the focused frame of `image` for every entry of `labelMaps`: a
	/// null entry stands for the whole image (one record under key 0), a label map (focused frame,
	/// unsigned 8-bit, the image's dimensions) gives one record per label value present, 0
	/// included. Values are true values (stored / scale − shift), or with `useRealWorldValues` the
	/// first mapping of the image's RealWorldMappingDataComponent applied to the stored values when
	/// it has one. NaN and infinite values are left out of the values and counted apart (a label
	/// whose values are all such keeps its record). `options` is reserved and must be 0.
	/// One parallel pass per label map (one in all without a label map); the sums of integer
	/// images of up to 16 bits are exact, those of other types are pairwise-merged means and
	/// squared deviations in units of a power of two near the values' largest magnitude, so that
	/// finite values give a finite mean and standard deviation however large or small they are.
	/// Empty, with an error in the log, when an input is missing or does not fit.
	std::vector<LabelStatisticsMap> computeLabelStatistics(const SharedImageSet* image,
														   const std::vector<const SharedImageSet*>& labelMaps,
														   bool useRealWorldValues = false, int options = 0,
														   Progress* progress = nullptr);
}
