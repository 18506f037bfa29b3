#pragma once
// Converts every frame to 32-bit float true values (stored / scale − shift), channels kept.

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
