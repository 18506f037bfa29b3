#pragma once
// Converts every frame to 32-bit floats of its true values (stored / scale − shift), channels
// kept. Where the true values lie beyond ±2^24 the floats hold them less a reference near them,
// which the frame keeps as its shift (scale 1), so that their differences survive; ordinary
// frames hold their true values with shift 0.

#include "sdk/ml/Operation.h"

namespace Quorvane::ML
{
	class MakeFloatOperation : public Operation
	{
	public:
		MakeFloatOperation();
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input) override;
	};
}
