// Ids, menu paths and panels of label map to contours, slice interpolation, morphological
// interpolation and propagation.
#include "tests/support/QtTestApplication.h"
#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "labelmap/LabelMapPropagationAlgorithm.h"
#include "labelmap/LabelMapToContoursAlgorithm.h"
#include "labelmap/MorphologicalInterpolationAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <gtest/gtest.h>

using namespace Quorvane;

// Looks the algorithms up by id, compares their menu entries and order, then creates one of them
// from a label image.
TEST(ContoursInterpolationRegistration, IdsAndMenuPathsAfterTheWatershed)
{
	SegAlgorithmFactory factory;
	const auto* watershed = factory.algorithmDescriptor("Seg.WatershedSegmentation");
	const auto* contours = factory.algorithmDescriptor("Seg.LabelMapToContours");
	const auto* interpolation = factory.algorithmDescriptor("Seg.LabelMapInterpolation");
	// Stops here if an id is unknown, since the checks below dereference the pointers.
	ASSERT_TRUE(watershed && contours && interpolation);
	EXPECT_EQ(contours->menuPath, "Segmentation;Label Map To Contours");
	EXPECT_EQ(interpolation->menuPath, "Segmentation;Segmentation Interpolation");
	EXPECT_TRUE(contours->attributes.isEmpty());
	EXPECT_TRUE(interpolation->attributes.isEmpty());
	// Compares addresses, not ids: the result reflects the order of the entries only while the
	// factory keeps its descriptors in one contiguous array.
	EXPECT_LT(watershed, contours);
	EXPECT_LT(contours, interpolation);

	SharedImageSet labels(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 8, 8, 1)));
	labels.setModality(Data::LABEL);
	auto created = factory.instantiateAlgorithm("Seg.LabelMapToContours", {&labels});
	// The cast yields null both when nothing was created and when the object has another type, so
	// one check covers both.
	EXPECT_TRUE(dynamic_cast<LabelMapToContoursAlgorithm*>(created.get()));
}

TEST(ContoursInterpolationRegistration, DefaultPanels)
{
	// Qt needs its application object before any widget is built, so this comes ahead of the
	// panels.
	TestSupport::qtApplication();
	SegAlgorithmControllerFactory factory;
	// Both image sets are declared before the cases, so they outlive the algorithms that are given
	// pointers to them.
	SharedImageSet labels(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 8, 8, 1)));
	SharedImageSet images(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 8, 8, 1)));
	// One row per algorithm: the name labels failure messages, and the flag is the expected
	// progress setting, true for propagation alone.
	struct Case
	{
		const char* name;
		std::unique_ptr<Algorithm> algorithm;
		bool showsProgress;
	};
	Case cases[] = {
		{"contours", std::make_unique<LabelMapToContoursAlgorithm>(&labels), false},
		{"interpolation", std::make_unique<LabelMapInterpolationAlgorithm>(&labels), false},
		{"morphological", std::make_unique<MorphologicalInterpolationAlgorithm>(&labels, &labels), false},
		{"propagation", std::make_unique<LabelMapPropagationAlgorithm>(&images, &labels), true},
	};
	for (auto& c : cases)
	{
		// The panel is destroyed at the end of each pass, while the algorithm it was created for
		// is still owned by the array.
		std::unique_ptr<AlgorithmController> panel(factory.create(c.algorithm.get()));
		auto* generic = dynamic_cast<DefaultAlgorithmController*>(panel.get());
		// A panel of another type ends the whole test at this row, whereas a wrong flag below is
		// reported and the loop goes on.
		ASSERT_NE(generic, nullptr) << c.name;
		EXPECT_EQ(generic->showsProgress(), c.showsProgress) << c.name;
		EXPECT_FALSE(generic->closesAfterCompute()) << c.name;
	}
}
