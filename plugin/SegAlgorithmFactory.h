#pragma once
// Registers the plug-in's algorithms under "Seg.<Name>" ids, in a fixed order, and the creator
// of the plug-in's contour data component.

#include "sdk/lib/algorithm/AlgorithmFactory.h"

namespace Quorvane
{
	class SegAlgorithmFactory : public AlgorithmFactory
	{
	public:
		SegAlgorithmFactory();
	};
}
