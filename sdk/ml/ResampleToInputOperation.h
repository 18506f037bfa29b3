#pragma once
// Brings a set back onto the grid of the image set named by its ReferenceImageDataComponent:
// frame i is sampled trilinearly (border voxels repeated) at the world positions of the
// reference's frame i (or its only frame), giving float true values with the input's channels
// (less a reference near them kept as the frame's shift where they lie beyond ±2^24).
// Without a reference component the set is refused. The work reports on a progress, if given,
// as resamplingWork() weighs it, slice by slice.

#include "sdk/lib/algorithm/Progress.h"
#include "sdk/ml/Operation.h"

namespace Quorvane::ML
{
	class ResampleToInputOperation : public Operation
	{
	public:
		explicit ResampleToInputOperation(Progress* progress = nullptr);
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input) override;

		/// The work of resampling `sourceValues` values (their float copy) onto `targetValues`,
		/// in voxel visits (a load, a few operations and a store): a trilinear sample maps its
		/// position and reads and weighs eight neighbours, about six visits, as most of them lie
		/// in lines its neighbours read too.
		static double resamplingWork(double sourceValues, double targetValues)
		{
			return sourceValues + kSampleVisits * targetValues;
		}
		static constexpr double kSampleVisits = 6.0;

	private:
		Progress* m_progress;
	};
}
