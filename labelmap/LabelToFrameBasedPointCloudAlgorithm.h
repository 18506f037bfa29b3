#pragma once
// The outlines of the labelled regions of a 2D label sequence as a point cloud on a tracked image
// sequence: every n-th point of each traced outline, with the frame it came from.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/geometry/FrameBasedPointCloud.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
	class TrackedSharedImageSet;

	class LabelToFrameBasedPointCloudAlgorithm : public Algorithm
	{
	public:
		LabelToFrameBasedPointCloudAlgorithm(SharedImageSet* labelMap, TrackedSharedImageSet* trackedImages);
		~LabelToFrameBasedPointCloudAlgorithm() override;

		/// Two image sequences: a LABEL set and a tracked set (one set may be both).
		static bool createCompatible(const DataList& data, Algorithm** algorithm = nullptr);

		/// Status 0 success, 1 invalid parameter, 2 input that does not fit.
		void compute() override;
		OwningDataList takeOutput() override;

		Parameter<std::string> p_name{"Name", std::string("Points"), this};
		Parameter<int> p_resamplingStrength{"Resampling strength", 20, this};

	private:
		SharedImageSet* m_labelMap;
		TrackedSharedImageSet* m_trackedImages;
		std::unique_ptr<FrameBasedPointCloud> m_output;
	};
}
