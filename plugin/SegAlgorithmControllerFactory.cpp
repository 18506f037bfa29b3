/*
 * Maps an algorithm object to a newly created controller by trying a dynamic_cast against one
 * class after another. Classes with a panel of their own get a dedicated controller built from the
 * typed pointer; the others get a DefaultAlgorithmController, whose two flags are the only thing
 * that varies between those rows. The rows share no state and affect each other only through their
 * order. The table is separate from the registrations in SegAlgorithmFactory, so adding an
 * algorithm there does not give it a row here.
 */
#include "plugin/SegAlgorithmControllerFactory.h"

#include "graph/GraphBasedSegmentation.h"
#include "graph/GraphBasedSegmentationController.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationController.h"
#include "interactive/LabelMapIsolineRenderer.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingController.h"
#include "interactive/LabelMapIsolineRendererController.h"
#include "interactive/SplineLabelPainterAlgorithm.h"
#include "interactive/SplineLabelPainterAlgorithmController.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "labelmap/LabelMapPropagationAlgorithm.h"
#include "labelmap/LabelMapToContoursAlgorithm.h"
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "labelmap/LabelStatisticsController.h"
#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "labelmap/MorphologicalInterpolationAlgorithm.h"
#include "labelmap/SegmentationReductionsAlgorithm.h"
#include "measurement/FiducialExtractionAlgorithm.h"
#include "measurement/FiducialExtractionController.h"
#include "measurement/FitShapeAlgorithm.h"
#include "measurement/FitShapeController.h"
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "measurement/LineToIsosurfaceIntersectionController.h"
#include "measurement/MeasuringController.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"
#include "sdk/lib/processing/ImageMattingAlgorithm.h"
#include "sdk/lib/processing/Measuring.h"
#include "specialised/CenterlineExtractionAlgorithm.h"
#include "specialised/CenterlineExtractionController.h"
#include "specialised/ConvolutionalCRFAlgorithm.h"
#include "specialised/DoseComputationAlgorithm.h"
#include "specialised/HessianAnalysisAlgorithm.h"
#include "specialised/HistogramIntensityClusteringAlgorithm.h"
#include "specialised/IntensityClusteringAlgorithm.h"
#include "specialised/MaskFluoroImageAlgorithm.h"
#include "specialised/SkinSegmentationAlgorithm.h"
#include "structures/StructuresViewAlgorithm.h"
#include "structures/StructuresViewAlgorithmController.h"

namespace Quorvane
{
	// The name is the same "Seg" that SegAlgorithmFactory passes to its own base; SegPlugin::init
	// hands both factories to the host together.
	SegAlgorithmControllerFactory::SegAlgorithmControllerFactory()
		: AlgorithmControllerFactory("Seg", false)
	{
	}

	// A pointer dynamic_cast succeeds for the named class and for everything derived from it, and
	// gives null otherwise. A row for a base class therefore hides any later row for a class
	// derived from it, so a more specific row has to stand above the general one. The controller
	// is created with new and this factory keeps no pointer to it, so responsibility for it passes
	// to the caller.
	AlgorithmController* SegAlgorithmControllerFactory::create(Algorithm* algorithm) const
	{
		// Casting a null pointer gives null in every row, so the table would end in the same
		// result; returning here just skips the walk.
		if (!algorithm)
			return nullptr;
		// The mapping table: one test per algorithm class, in table order.
		if (auto* centerline = dynamic_cast<CenterlineExtractionAlgorithm*>(algorithm))
			return new CenterlineExtractionController(centerline);
		// In rows like this one the cast is purely a type test. The default controller is given
		// the pointer as it came in, so the cast result is not kept, while a dedicated controller
		// needs the concrete type.
		if (dynamic_cast<DoseComputationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<ImageMattingAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<HistogramIntensityClusteringAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		// The order of this row and the histogram row above does not affect the result even if one
		// class derived from the other, since both build the same controller with the same flags.
		if (dynamic_cast<IntensityClusteringAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (auto* fiducials = dynamic_cast<FiducialExtractionAlgorithm*>(algorithm))
			return new FiducialExtractionController(fiducials);
		if (dynamic_cast<HessianAnalysisAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		// Both interactive algorithms (the watershed variant derives from the random walker's)
		// share one panel; this row comes before the graph-based segmentation's.
		if (auto* interactive = dynamic_cast<InteractiveSegmentationAlgorithm*>(algorithm))
			return new InteractiveSegmentationController(interactive);
		if (auto* labeling = dynamic_cast<LabelingAlgorithm*>(algorithm))
			return new LabelingController(labeling);
		// The flags are set row by row: true, false here and for label map propagation and the
		// convolutional CRF; true, true for MarkAsLabelMapAlgorithm; false, true for
		// WatershedSegmentationAlgorithm; false, false in the remaining default rows. Copying a
		// neighbouring row for a new algorithm copies its flags too.
		if (dynamic_cast<LabelToMeshAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, false);
		if (dynamic_cast<LabelsToNarrowBandAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (auto* measuring = dynamic_cast<Measuring*>(algorithm))
			return new MeasuringController(measuring);
		if (dynamic_cast<SegmentationReductionsAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<MaskFluoroImageAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (auto* statistics = dynamic_cast<LabelStatisticsAlgorithm*>(algorithm))
			return new LabelStatisticsController(statistics);
		if (dynamic_cast<MarkAsLabelMapAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, true);
		if (dynamic_cast<LabelMapPropagationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, false);
		// Objects of the interactive watershed variant do not get this far, because the
		// InteractiveSegmentationAlgorithm row has already matched them. This row is for the
		// separate, similarly named WatershedSegmentationAlgorithm.
		if (dynamic_cast<WatershedSegmentationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, true);
		if (dynamic_cast<MorphologicalInterpolationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<LabelMapInterpolationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (auto* line = dynamic_cast<LineToIsosurfaceIntersectionAlgorithm*>(algorithm))
			return new LineToIsosurfaceIntersectionController(line);
		if (auto* shape = dynamic_cast<FitShapeAlgorithm*>(algorithm))
			return new FitShapeController(shape);
		if (dynamic_cast<SkinSegmentationAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (auto* painter = dynamic_cast<SplineLabelPainterAlgorithm*>(algorithm))
			return new SplineLabelPainterAlgorithmController(painter);
		if (auto* isolines = dynamic_cast<LabelMapIsolineRenderer*>(algorithm))
			return new LabelMapIsolineRendererController(isolines);
		if (auto* structures = dynamic_cast<Seg::StructuresViewAlgorithm*>(algorithm))
			return new Seg::StructuresViewAlgorithmController(structures);
		// Only objects that are not also an InteractiveSegmentationAlgorithm arrive here, as that
		// row returns first.
		if (auto* graph = dynamic_cast<GraphBasedSegmentation*>(algorithm))
			return new GraphBasedSegmentationController(graph);
		if (dynamic_cast<LabelToFrameBasedPointCloudAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<LabelMapToContoursAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), false, false);
		if (dynamic_cast<ConvolutionalCRFAlgorithm*>(algorithm))
			return new DefaultAlgorithmController(algorithm, QString(), true, false);
		// Null means that no row matched, the same answer as for a null algorithm, so a caller
		// cannot tell the two cases apart from the result.
		return nullptr;
	}
}
