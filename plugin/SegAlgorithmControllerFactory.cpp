#include "plugin/SegAlgorithmControllerFactory.h"

#include "graph/GraphBasedSegmentation.h"
#include "graph/GraphBasedSegmentationController.h"
#include "interactive/LabelMapIsolineRenderer.h"
#include "interactive/LabelMapIsolineRendererController.h"
#include "interactive/SplineLabelPainterAlgorithm.h"
#include "interactive/SplineLabelPainterAlgorithmController.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "labelmap/LabelStatisticsController.h"
#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "labelmap/SegmentationReductionsAlgorithm.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"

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
		if (dynamic_cast<LabelToMeshAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, false);
		if (dynamic_cast<LabelsToNarrowBandAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<SegmentationReductionsAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (auto* statistics = dynamic_cast<LabelStatisticsAlgorithm*>(algorithm))
			return new LabelStatisticsController(statistics);
		if (dynamic_cast<MarkAsLabelMapAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, true);
		if (dynamic_cast<WatershedSegmentationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, true);
		if (auto* painter = dynamic_cast<SplineLabelPainterAlgorithm*>(algorithm))
			return new SplineLabelPainterAlgorithmController(painter);
		if (auto* isolines = dynamic_cast<LabelMapIsolineRenderer*>(algorithm))
			return new LabelMapIsolineRendererController(isolines);
		if (auto* graph = dynamic_cast<GraphBasedSegmentation*>(algorithm))
			return new GraphBasedSegmentationController(graph);
		if (dynamic_cast<LabelToFrameBasedPointCloudAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		return nullptr;
	}
}
