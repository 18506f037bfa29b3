// Ids, menu paths and panels of the measurement algorithms.
#include "tests/support/QtTestApplication.h"

#include "measurement/FiducialExtractionController.h"
#include "measurement/FitShapeController.h"
#include "measurement/LineToIsosurfaceIntersectionController.h"
#include "measurement/MeasuringController.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(MeasurementRegistration, IdsMenuPathsAttributesAndPanels)
{
	TestSupport::qtApplication();
	SegAlgorithmFactory factory;
	struct Row
	{
		std::string id, menu;
		// True where the descriptor must carry attributes; for the other rows they must be empty.
		bool needsSelection;
	};
	const std::vector<Row> rows{
		{"Seg.Measuring", "Segmentation;Measuring", true},
		{"Seg.FiducialExtraction", "Segmentation;Fiducial Extraction", false},
		{"Seg.LineToIsosurfaceIntersection", "Segmentation;Line To Isosurface Intersection", false},
		{"Seg.FitShape", "Segmentation;Fit Shape", false},
	};
	// Starts at -1 so that position 0 is accepted. Other algorithms may stand between the rows,
	// but the rows' own order must hold.
	int previous = -1;
	for (const Row& row : rows)
	{
		const auto* d = factory.algorithmDescriptor(row.id);
		ASSERT_TRUE(d) << row.id;
		EXPECT_EQ(d->menuPath, row.menu);
		EXPECT_EQ(d->attributes.isEmpty(), !row.needsSelection) << row.id;
		// The descriptor points into the factory's own array, so subtracting the start of that
		// array gives its position. This would have no meaning if the lookup returned a pointer to
		// a copy.
		const int position = int(d - factory.algorithmDescriptors().data());
		EXPECT_GT(position, previous) << row.id;
		previous = position;
	}
	EXPECT_EQ(factory.algorithmDescriptors().back().id, "Seg.FitShape");

	SegAlgorithmControllerFactory panels;
	SharedImageSet volume{std::shared_ptr<MemImage>(std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(8, 8, 8)))};
	volume.setModality(Data::CT);
	SharedImageSet labels{std::shared_ptr<MemImage>(std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(8, 8, 1)))};
	labels.setModality(Data::LABEL);
	// Each algorithm gets data it accepts: the CT volume for the first three and the single-slice
	// label image for the shape fit. Both images are declared outside the loop and outlive every
	// algorithm made from them.
	const std::vector<std::pair<std::string, DataList>> cases{{"Seg.Measuring", {&volume}},
															  {"Seg.FiducialExtraction", {&volume}},
															  {"Seg.LineToIsosurfaceIntersection", {&volume}},
															  {"Seg.FitShape", {&labels}}};
	for (const auto& [id, data] : cases)
	{
		auto algorithm = factory.instantiateAlgorithm(id, data);
		ASSERT_TRUE(algorithm) << id;
		// Declared after the algorithm it points to, so at the end of each round the panel is
		// destroyed first.
		std::unique_ptr<AlgorithmController> panel(panels.create(algorithm.get()));
		ASSERT_TRUE(panel) << id;
		// A panel that merely exists is not enough: the cast ties each id to its own controller
		// class, so two swapped entries in the panel factory would fail here.
		const bool right = (id == "Seg.Measuring" && dynamic_cast<MeasuringController*>(panel.get())) ||
						   (id == "Seg.FiducialExtraction" && dynamic_cast<FiducialExtractionController*>(panel.get())) ||
						   (id == "Seg.LineToIsosurfaceIntersection" &&
							dynamic_cast<LineToIsosurfaceIntersectionController*>(panel.get())) ||
						   (id == "Seg.FitShape" && dynamic_cast<FitShapeController*>(panel.get()));
		EXPECT_TRUE(right) << id;
	}
}
