#pragma once
// Standardises every frame to mean 0 and standard deviation 1 (float frames out): over all
// channels together, or channel by channel. A standard deviation at or below `minimumStd`
// (constant data) only removes the mean.

#include "sdk/ml/Operation.h"

namespace Quorvane::ML
{
	class NormalizeNormalOperation : public Operation
	{
	public:
		explicit NormalizeNormalOperation(bool perChannel = false, double minimumStd = 0.0);
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input) override;

	private:
		bool m_perChannel;
		double m_minimumStd;
	};
}
