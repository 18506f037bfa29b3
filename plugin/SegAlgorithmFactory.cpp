#include "plugin/SegAlgorithmFactory.h"

#include "graph/GraphBasedSegmentation.h"
#include "interactive/LabelMapIsolineRenderer.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/SplineLabelPainterAlgorithm.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MakeCompatibleLabelMapAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"

namespace Quorvane
{
	SegAlgorithmFactory::SegAlgorithmFactory()
		: AlgorithmFactory("Seg", true)
	{
		// The registration table, in menu order. Each algorithm class adds its row here.
		registerAlgorithm<GraphBasedSegmentation>("GraphBasedSegmentation", "Segmentation;Graph-based Segmentation");
		registerAlgorithm<LabelsToNarrowBandAlgorithm>("LabelsToNarrowBand", "Segmentation;Mask around Narrow Band");
		registerAlgorithm<SplineLabelPainterAlgorithm>("SplineLabelPainter", "Segmentation;Spline-based Label Painter");
		registerAlgorithm<LabelToFrameBasedPointCloudAlgorithm>("LabelToFrameBasedPointCloud",
																"Segmentation;Extract Frame Based Point Cloud");
		registerAlgorithm<LabelToMeshAlgorithm>("LabelToMesh", "Segmentation;Extract Mesh");
		registerAlgorithm<LabelingAlgorithm>("Labeling", "Segmentation;Labeling");
		registerAlgorithm<LabelStatisticsAlgorithm>("LabelStatistics", "Segmentation;Statistics");
		registerAlgorithm<MakeCompatibleLabelMapAlgorithm>("MakeCompatibleLabelMap",
														   "Segmentation;Make Compatible Label Map");
		registerAlgorithm<MarkAsLabelMapAlgorithm>("MarkAsLabelMap", "Segmentation;Mark as Label Map");
		registerAlgorithm<WatershedSegmentationAlgorithm>("WatershedSegmentation", "Segmentation;Watershed Segmentation");
		registerAlgorithm<LabelMapIsolineRenderer>("LabelMapIsolineRenderer", "Visualization;Show Label Map as Isolines");
	}
}
