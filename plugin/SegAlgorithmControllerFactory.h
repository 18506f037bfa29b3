#pragma once
// Picks the panel of each algorithm of the plug-in by run-time type, first match winning, so a
// derived class takes the row of its first listed base.

#include "sdk/lib/algorithm/AlgorithmControllerFactory.h"

namespace Quorvane
{
	class SegAlgorithmControllerFactory : public AlgorithmControllerFactory
	{
	public:
		SegAlgorithmControllerFactory();
		AlgorithmController* create(Algorithm* algorithm) const override;
	};
}
