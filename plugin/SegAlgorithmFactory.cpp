/*
 * Fills the plug-in's algorithm table when the factory is constructed, then makes sure the contour
 * storage component can be created by its id. All the work happens in the constructor, so a
 * finished factory is complete and can be handed to the host, as SegPlugin::init does. The
 * algorithm rows belong to each factory object, whereas the component goes into a registry shared
 * through DataComponentFactory::instance(). That difference is why only the component registration
 * is guarded against repetition.
 */
#include "plugin/SegAlgorithmFactory.h"

#include "graph/GraphBasedSegmentation.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"
#include "interactive/LabelMapIsolineRenderer.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/SplineLabelPainterAlgorithm.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/ContoursStorageComponent.h"
#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "labelmap/LabelMapToContoursAlgorithm.h"
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MakeCompatibleLabelMapAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "measurement/FiducialExtractionAlgorithm.h"
#include "measurement/FitShapeAlgorithm.h"
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "sdk/lib/data/DataComponentFactory.h"
#include "sdk/lib/processing/ImageMattingAlgorithm.h"
#include "sdk/lib/processing/Measuring.h"
#include "specialised/CenterlineExtractionAlgorithm.h"
#include "specialised/ConvolutionalCRFAlgorithm.h"
#include "specialised/DoseComputationAlgorithm.h"
#include "specialised/HistogramIntensityClusteringAlgorithm.h"
#include "specialised/IntensityClusteringAlgorithm.h"
#include "specialised/MaskFluoroImageAlgorithm.h"
#include "specialised/SkinSegmentationAlgorithm.h"
#include "structures/StructuresViewAlgorithm.h"

namespace Quorvane
{
	// The base name and the first string of a row together form the algorithm's id, for example
	// "Seg.Measuring". Changing that string therefore changes the id, while the second string is
	// the menu path, with its levels separated by semicolons.
	SegAlgorithmFactory::SegAlgorithmFactory()
		: AlgorithmFactory("Seg", true)
	{
		// The registration table, in menu order. Each algorithm class adds its row here.
		registerAlgorithm<DoseComputationAlgorithm>("DoseComputation", "Segmentation;DoseComputation Algorithm",
													Descriptor::NeedsSelection);
		// This row and the DoseComputation row pass Descriptor::NeedsSelection; the others leave
		// that argument at its default.
		registerAlgorithm<Measuring>("Measuring", "Segmentation;Measuring", Descriptor::NeedsSelection);
		registerAlgorithm<MaskFluoroImageAlgorithm>("MaskFluoroImage", "Segmentation;Mask Fluoro Image");
		registerAlgorithm<GraphBasedSegmentation>("GraphBasedSegmentation", "Segmentation;Graph-based Segmentation");
		// Id and menu title are independent and can differ widely: "LabelsToNarrowBand" appears as
		// "Mask around Narrow Band", and further down "SkinSegmentation" appears as "Extract Skin
		// Surface". Search by id or class rather than by the visible title.
		registerAlgorithm<LabelsToNarrowBandAlgorithm>("LabelsToNarrowBand", "Segmentation;Mask around Narrow Band");
		registerAlgorithm<CenterlineExtractionAlgorithm>("CenterlineExtraction", "Segmentation;Centerline Extraction");
		registerAlgorithm<FiducialExtractionAlgorithm>("FiducialExtraction", "Segmentation;Fiducial Extraction");
		registerAlgorithm<HistogramIntensityClusteringAlgorithm>("HistogramIntensityClustering",
																 "Segmentation;Intensity Clustering (Histogram)");
		registerAlgorithm<IntensityClusteringAlgorithm>("IntensityClustering", "Segmentation;Intensity Clustering");
		registerAlgorithm<ImageMattingAlgorithm>("ImageMatting", "Segmentation;Image Matting");
		registerAlgorithm<SplineLabelPainterAlgorithm>("SplineLabelPainter", "Segmentation;Spline-based Label Painter");
		registerAlgorithm<LabelToFrameBasedPointCloudAlgorithm>("LabelToFrameBasedPointCloud",
																"Segmentation;Extract Frame Based Point Cloud");
		registerAlgorithm<LabelToMeshAlgorithm>("LabelToMesh", "Segmentation;Extract Mesh");
		registerAlgorithm<InteractiveSegmentationAlgorithm>("InteractiveSegmentation",
															"Segmentation;Interactive Segmentation");
		// The watershed variant needs a row of its own here although it shares the panel of the
		// row above: registration names one concrete class per id, while the panel lookup also
		// accepts derived classes.
		registerAlgorithm<InteractiveSegmentationWatershedAlgorithm>("InteractiveSegmentationWatershed",
																	 "Segmentation;Interactive Watershed Segmentation");
		registerAlgorithm<LabelingAlgorithm>("Labeling", "Segmentation;Labeling");
		registerAlgorithm<LabelStatisticsAlgorithm>("LabelStatistics", "Segmentation;Statistics");
		registerAlgorithm<MakeCompatibleLabelMapAlgorithm>("MakeCompatibleLabelMap",
														   "Segmentation;Make Compatible Label Map");
		registerAlgorithm<MarkAsLabelMapAlgorithm>("MarkAsLabelMap", "Segmentation;Mark as Label Map");
		registerAlgorithm<WatershedSegmentationAlgorithm>("WatershedSegmentation", "Segmentation;Watershed Segmentation");
		// The one row placed under "Visualization"; all the others sit under "Segmentation".
		registerAlgorithm<LabelMapIsolineRenderer>("LabelMapIsolineRenderer", "Visualization;Show Label Map as Isolines");
		registerAlgorithm<LineToIsosurfaceIntersectionAlgorithm>("LineToIsosurfaceIntersection",
																 "Segmentation;Line To Isosurface Intersection");
		registerAlgorithm<LabelMapToContoursAlgorithm>("LabelMapToContours", "Segmentation;Label Map To Contours");
		registerAlgorithm<LabelMapInterpolationAlgorithm>("LabelMapInterpolation", "Segmentation;Segmentation Interpolation");
		registerAlgorithm<SkinSegmentationAlgorithm>("SkinSegmentation", "Segmentation;Extract Skin Surface");
		registerAlgorithm<Seg::StructuresViewAlgorithm>("StructuresView", "Segmentation;Structures View");
		registerAlgorithm<ConvolutionalCRFAlgorithm>("ConvolutionalCRF", "Segmentation;Convolutional CRF");
		registerAlgorithm<FitShapeAlgorithm>("FitShape", "Segmentation;Fit Shape");

		// The plug-in's own data component, once per process however many factories are made.
		const std::string contoursId = Seg::ContoursStorageComponent().id();
		// The id was read from a temporary component and kept as a string, so the key checked here
		// is the one the component itself reports and cannot drift from a separately written
		// constant.
		DataComponentFactory& components = DataComponentFactory::instance();
		// A second factory, such as one made by another call of SegPlugin::init, finds the id
		// present and skips this step. The creator captures nothing, so it does not depend on the
		// factory that registered it and stays usable after that factory is gone.
		if (!components.isRegistered(contoursId))
			components.registerComponent(contoursId, [] { return std::make_unique<Seg::ContoursStorageComponent>(); });
	}
}
