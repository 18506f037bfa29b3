#pragma once
// Intensity statistics of an image under the labels of label maps.

#include "sdk/lib/DataList.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Quorvane
{
	class Progress;
	class SharedImageSet;

	/// Statistics of the true values (stored / scale − shift) of one channel under one label.
	struct Statistics
	{
		double minimum = 0.0;
		double maximum = 0.0;
		double mean = 0.0;
		/// Population standard deviation.
		double standardDeviation = 0.0;
		uint64_t voxelCount = 0;
	};

	/// One map per label set of `labelSets` (in list order; items that are not image sets are
	/// skipped): label value (0 included) to the statistics of `channel` of the image under it.
	/// With `allFrames` every label frame k is paired with image frame k (as far as both exist);
	/// otherwise the focused frames of the two sets are paired. Frames whose label frame is not
	/// an integer image or whose grid differs from the image frame's give no entries.
	std::vector<std::map<int, Statistics>> computeLabelStatistics(const SharedImageSet& image, const DataList& labelSets,
																  bool allFrames = false, int channel = 0,
																  Progress* progress = nullptr);
}
