#include "plugin/SegAlgorithmControllerFactory.h"

#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "sdk/lib/Algorithm.h"
#include "sdk/lib/DefaultAlgorithmController.h"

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
		if (dynamic_cast<LabelsToNarrowBandAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<MarkAsLabelMapAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, true);
		if (dynamic_cast<WatershedSegmentationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, true);
		return nullptr;
	}
}
