#include "plugin/SegAlgorithmControllerFactory.h"

#include "graph/GraphBasedSegmentation.h"
#include "graph/GraphBasedSegmentationController.h"

#include "sdk/lib/Algorithm.h"

namespace Quorvane
{
	SegAlgorithmControllerFactory::SegAlgorithmControllerFactory()
		: AlgorithmControllerFactory("Seg", false)
	{
	}

	AlgorithmController* SegAlgorithmControllerFactory::create(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		// The mapping table: one test per algorithm class, in table order.
		if (auto* a = dynamic_cast<GraphBasedSegmentation*>(algorithm))
			return new GraphBasedSegmentationController(a);
		return nullptr;
	}
}
