#pragma once
// Brings a set back onto the grid of the image set named by its ReferenceImageDataComponent:
// frame i is sampled trilinearly (border voxels repeated) at the world positions of the
// reference's frame i (or its only frame), giving float true values with the input's channels
// (less a reference near them kept as the frame's shift where they lie beyond ±2^24).
// Without a reference component the set is refused.

#include "sdk/ml/Operation.h"

namespace Quorvane::ML
{
	class ResampleToInputOperation : public Operation
	{
	public:
		ResampleToInputOperation();
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input) override;
	};
}
