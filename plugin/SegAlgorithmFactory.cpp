#include "plugin/SegAlgorithmFactory.h"

#include "graph/GraphBasedSegmentation.h"

namespace Quorvane
{
	SegAlgorithmFactory::SegAlgorithmFactory()
		: AlgorithmFactory("Seg", true)
	{
		// The registration table, in menu order. Each algorithm class adds its row here.
		registerAlgorithm<GraphBasedSegmentation>("GraphBasedSegmentation", "Segmentation;Graph-based Segmentation", {});
	}
}
