// Ids, menu paths and panels of the watershed, labeling and label-map utility algorithms.
#include "tests/support/QtTestApplication.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MakeCompatibleLabelMapAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <optional>

using namespace Quorvane;

namespace
{
	// A 4 × 4 single-slice set whose pixels are never painted; the tests using it depend on the
	// modality, not on pixel values.
	std::unique_ptr<SharedImageSet> bytes(Data::Modality modality)
	{
		auto set = std::make_unique<SharedImageSet>(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 4, 1)));
		set->setModality(modality);
		return set;
	}
}

TEST(LabelMapRegistration, IdsAndMenuPathsInTableOrder)
{
	SegAlgorithmFactory factory;
	const std::vector<std::pair<std::string, std::string>> expected{
		{"Seg.LabelsToNarrowBand", "Segmentation;Mask around Narrow Band"},
		{"Seg.Labeling", "Segmentation;Labeling"},
		{"Seg.MakeCompatibleLabelMap", "Segmentation;Make Compatible Label Map"},
		{"Seg.MarkAsLabelMap", "Segmentation;Mark as Label Map"},
		{"Seg.WatershedSegmentation", "Segmentation;Watershed Segmentation"},
	};
	// Starting at −1 lets the first expected entry sit at index 0. Positions must grow strictly,
	// but other algorithms may lie between the expected ones.
	int previous = -1;
	for (const auto& [id, menu] : expected)
	{
		const auto* d = factory.algorithmDescriptor(id);
		ASSERT_TRUE(d) << id;
		EXPECT_EQ(d->menuPath, menu);
		EXPECT_TRUE(d->attributes.isEmpty());
		// The subtraction gives the table index because the descriptor returned for an id points
		// into the factory's own contiguous table; a returned copy would make it meaningless.
		const int position = int(d - factory.algorithmDescriptors().data());
		EXPECT_GT(position, previous) << id;
		previous = position;
	}
	auto image = bytes(Data::NONE);
	auto labels = bytes(Data::LABEL);
	// Goes from id to instance and back to the id, so creation and idOf must agree on the same
	// table entry.
	auto watershed = factory.instantiateAlgorithm("Seg.WatershedSegmentation", {image.get(), labels.get()});
	EXPECT_TRUE(dynamic_cast<WatershedSegmentationAlgorithm*>(watershed.get()));
	EXPECT_EQ(factory.idOf(*watershed), "Seg.WatershedSegmentation");
}

TEST(LabelMapRegistration, PanelsFollowTheMappingTable)
{
	// Qt needs its application object before any widget exists, so this comes before the first
	// panel is created.
	TestSupport::qtApplication();
	SegAlgorithmControllerFactory factory;
	auto image = bytes(Data::NONE);
	auto labels = bytes(Data::LABEL);
	struct Case
	{
		const char* name;
		std::unique_ptr<Algorithm> algorithm;
		// First whether the panel shows progress, then whether it closes after computing.
		std::optional<std::pair<bool, bool>> flags; // none: no panel
	};
	Case cases[] = {
		{"watershed", std::make_unique<WatershedSegmentationAlgorithm>(*image, *labels), std::pair{false, true}},
		{"mark", std::make_unique<MarkAsLabelMapAlgorithm>(std::vector<SharedImageSet*>{image.get()}), std::pair{true, true}},
		{"narrow band", std::make_unique<LabelsToNarrowBandAlgorithm>(labels.get()), std::pair{false, false}},
		{"make compatible", std::make_unique<MakeCompatibleLabelMapAlgorithm>(*image, nullptr), std::nullopt},
	};
	for (auto& c : cases)
	{
		// The factory returns a raw pointer that the caller owns. The panel is destroyed at the
		// end of each pass, while its algorithm in the case table is still alive.
		std::unique_ptr<AlgorithmController> panel(factory.create(c.algorithm.get()));
		auto* generic = dynamic_cast<DefaultAlgorithmController*>(panel.get());
		// Checks both directions: a listed algorithm must get the generic panel and an unlisted
		// one must not. The latter leaves a null pointer, hence the early continue.
		ASSERT_EQ(generic != nullptr, c.flags.has_value()) << c.name;
		if (!generic)
			continue;
		EXPECT_TRUE(generic->title().isEmpty()) << c.name;
		EXPECT_EQ(generic->showsProgress(), c.flags->first) << c.name;
		EXPECT_EQ(generic->closesAfterCompute(), c.flags->second) << c.name;
	}
	EXPECT_EQ(factory.create(nullptr), nullptr);
}
