#include "sdk/lib/LabelStatistics.h"

#include "sdk/lib/Progress.h"
#include "sdk/lib/SharedImageSet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		struct Sums
		{
			double sum = 0.0;
			double sumSquares = 0.0;
			double minimum = std::numeric_limits<double>::infinity();
			double maximum = -std::numeric_limits<double>::infinity();
			uint64_t count = 0;
		};

		void accumulate(const MemImage& image, const MemImage& labels, int channel, std::map<int, Sums>& sums)
		{
			if (!Utils::isIntegralPixelType(labels.type()) || image.dimensions() != labels.dimensions() ||
				channel < 0 || channel >= image.channels())
				return;
			const size_t n = image.descriptor().size();
			const ImageDescriptor& desc = image.descriptor();
			for (size_t i = 0; i < n; ++i)
			{
				const int label = int(labels.valueAt(i * size_t(labels.channels())));
				const double v = desc.storageToOriginal(image.valueAt(i * size_t(image.channels()) + size_t(channel)));
				Sums& s = sums[label];
				s.sum += v;
				s.sumSquares += v * v;
				s.minimum = std::min(s.minimum, v);
				s.maximum = std::max(s.maximum, v);
				++s.count;
			}
		}
	}

	std::vector<std::map<int, Statistics>> computeLabelStatistics(const SharedImageSet& image, const DataList& labelSets,
																  bool allFrames, int channel, Progress* progress)
	{
		const auto sets = labelSets.getImages();
		Progress::Task task(progress, int(sets.size()), "Computing label statistics");
		std::vector<std::map<int, Statistics>> result;
		for (const SharedImageSet* labels : sets)
		{
			std::map<int, Sums> sums;
			if (allFrames)
			{
				for (int k = 0; k < std::min(image.size(), labels->size()); ++k)
					if (image.mem(k) && labels->mem(k))
						accumulate(*image.mem(k), *labels->mem(k), channel, sums);
			}
			else if (image.mem(-1) && labels->mem(-1))
				accumulate(*image.mem(-1), *labels->mem(-1), channel, sums);

			std::map<int, Statistics> stats;
			for (const auto& [label, s] : sums)
			{
				Statistics st;
				st.voxelCount = s.count;
				st.minimum = s.minimum;
				st.maximum = s.maximum;
				st.mean = s.sum / double(s.count);
				st.standardDeviation = std::sqrt(std::max(0.0, s.sumSquares / double(s.count) - st.mean * st.mean));
				stats[label] = st;
			}
			result.push_back(std::move(stats));
			task.incrementStep();
		}
		return result;
	}
}
