// The three label-map utilities: narrow band, make compatible, mark as label map.
#include "labelmap/LabelsToNarrowBandAlgorithm.h"
#include "labelmap/MakeCompatibleLabelMapAlgorithm.h"
#include "labelmap/MarkAsLabelMapAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/LabelGridPlacements.h"
#include "tests/support/UserLocale.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace Quorvane;

namespace
{
	using Image8 = TypedImage<unsigned char>;

	// Builds a one-frame unsigned 8-bit set by asking value for each voxel. The result is cast to
	// unsigned char, so a condition gives 1 or 0, while a value above 255 would wrap round: 256
	// would be stored as 0. The set is marked LABEL unless the test passes another modality, and
	// no spacing or pose is set here; tests that depend on them set them on the frame afterwards.
	std::unique_ptr<SharedImageSet> labelSet(int w, int h, int d, const std::function<int(int, int, int)>& value,
											 Data::Modality modality = Data::LABEL)
	{
		auto img = Image8::create(Eigen::Vector3i(w, h, d));
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					img->at(x, y, z) = (unsigned char)value(x, y, z);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(img)));
		set->setModality(modality);
		return set;
	}

	// The cast is unchecked, so this may only be used on frames that hold unsigned char voxels.
	// The reference points into the set and must not outlive it.
	const Image8& frame(const SharedImageSet& set, int i = 0) { return static_cast<const Image8&>(*set.mem(i)); }

	// Runs the algorithm the way its settings normally reach it, through Properties, and hands the
	// resulting set to the caller. The status check is an EXPECT because a fatal ASSERT needs a
	// function returning void; a failed run therefore still returns, and a caller has to check the
	// pointer before reading voxels.
	std::unique_ptr<SharedImageSet> narrowBand(SharedImageSet& input, double width)
	{
		LabelsToNarrowBandAlgorithm algorithm(&input);
		Properties p;
		p.setParam("Narrow Band Width", width);
		algorithm.configure(&p);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		return algorithm.takeOutput().extractFirstImage();
	}
}

TEST(LabelsToNarrowBand, KeepsLabelsOnlyNearTheForegroundBoundary)
{
	// A 20 × 20 square of label 1 in a 40 × 40 frame; size 2 band: the two outermost rings of the
	// square keep their label (eroded by 2 leaves the inner 16 × 16), everything else is cleared.
	auto input = labelSet(40, 40, 1, [](int x, int y, int) { return x >= 10 && x < 30 && y >= 10 && y < 30; });
	// A width of 3.0 on unit spacing gives operation size 2, the first case of
	// OperationSizeFromWidthAndSpacing below.
	auto output = narrowBand(*input, 3.0);
	ASSERT_TRUE(output);
	const Image8& out = frame(*output);
	for (int y = 0; y < 40; ++y)
		for (int x = 0; x < 40; ++x)
		{
			const bool inSquare = x >= 10 && x < 30 && y >= 10 && y < 30;
			const bool inner = x >= 12 && x < 28 && y >= 12 && y < 28;
			// The conditional binds more loosely than &&, so the whole test picks between 1 and 0.
			// Along row 20, x = 5 is outside and expects 0, x = 10 and 11 are in the band and
			// expect 1, and x = 12 is already inner and expects 0.
			EXPECT_EQ(out.at(x, y), inSquare && !inner ? 1 : 0) << x << "," << y;
		}
	EXPECT_EQ(frame(*input).at(20, 20), 1); // the input is untouched
}

TEST(LabelsToNarrowBand, SparseLabelValuesAllCountAsForeground)
{
	// Labels 0, 5 and 7: the band must follow both regions, not a threshold taken from how many
	// values there are (which would drop every label).
	auto input = labelSet(40, 20, 1,
						  [](int x, int y, int)
						  {
							  if (y < 4 || y >= 16)
								  return 0;
							  // Read as a chain: columns 4 to 17 are label 5, columns 22 to 35 are
							  // label 7, the rest is 0. The four empty columns between them give
							  // each region its own boundary.
							  return x >= 4 && x < 18 ? 5 : x >= 22 && x < 36 ? 7 : 0;
						  });
	auto output = narrowBand(*input, 3.0);
	const Image8& out = frame(*output);
	// Column 4 is the left edge of region 5 and column 35 the right edge of region 7, so both
	// voxels lie in the outermost ring and must keep their own label values.
	EXPECT_EQ(out.at(4, 10), 5);
	EXPECT_EQ(out.at(35, 10), 7);
	// Region 5 covers columns 4 to 17 and rows 4 to 15, so this voxel is at least five steps from
	// any edge, well beyond a band two voxels deep.
	EXPECT_EQ(out.at(10, 10), 0); // deep inside region 5
	EXPECT_EQ(out.at(28, 10), 0);
}

TEST(LabelsToNarrowBand, OperationSizeFromWidthAndSpacing)
{
	// The expected sizes fit half the width counted in voxels, with 2 as the smallest: 3.0 / 1 is
	// 3 voxels, half is 1.5, giving 2; 3.0 / 0.5 is 6 voxels, giving 3; 10.0 / 1 gives 5; and 0.01
	// is raised to 2.
	EXPECT_EQ(LabelsToNarrowBandAlgorithm::operationSize(3.0, Eigen::Vector3d(1, 1, 1)), 2);
	EXPECT_EQ(LabelsToNarrowBandAlgorithm::operationSize(3.0, Eigen::Vector3d(0.5, 0.5, 0.5)), 3);
	EXPECT_EQ(LabelsToNarrowBandAlgorithm::operationSize(0.01, Eigen::Vector3d(1, 1, 1)), 2);
	EXPECT_EQ(LabelsToNarrowBandAlgorithm::operationSize(10.0, Eigen::Vector3d(1, 1, 1)), 5);
	// A huge width saturates instead of wrapping round to a small band.
	EXPECT_EQ(LabelsToNarrowBandAlgorithm::operationSize(1e12, Eigen::Vector3d(1, 1, 1)), std::numeric_limits<int>::max());
}

// The published range and the messages read the same in every locale (the toolkit's application
// object switches the C library to the user's): a decimal comma in the range made it unreadable.
TEST(LabelsToNarrowBand, WidthsBeyondTheLargestElementAreRefused)
{
	// At 1 mm the band takes up to 100 voxels: 200 mm is published as the largest width; at
	// 0.5 mm, 100 mm.
	const auto missing = TestSupport::inEveryLocale(
		[](const std::string& locale)
		{
			for (const auto& [spacing, largest] : {std::pair{1.0, 200.0}, std::pair{0.5, 100.0}})
			{
				// The spacing is written in whole tenths, so 0.5 reads as 5/10 and the trace holds
				// no decimal sign that could change with the locale.
				SCOPED_TRACE(locale + ", spacing " + std::to_string(int(spacing * 10)) + "/10");
				auto input = labelSet(8, 8, 1, [](int x, int, int) { return x < 4 ? 1 : 0; });
				// The second argument marks the spacing as metric, so that the width in
				// millimetres can be turned into voxels.
				input->get(0)->setSpacing(Eigen::Vector3d::Constant(spacing), true);
				LabelsToNarrowBandAlgorithm algorithm(input.get());
				Properties published;
				algorithm.configuration(&published);
				// Left empty when an attribute is not published, so a missing limit fails the
				// comparisons below instead of passing for a number.
				std::optional<double> min, max;
				for (const auto& attribute : published.paramAttributes("Narrow Band Width"))
				{
					if (attribute.name == "min")
						min = String::toNumber(attribute.value);
					if (attribute.name == "max")
						max = String::toNumber(attribute.value);
				}
				EXPECT_EQ(min, 0.01);
				EXPECT_EQ(max, largest);
				// The second width is only moderately too large: 250 mm at 1 mm spacing is a size
				// of 125 voxels, and 150 mm at 0.5 mm is 150, both above the limit of 100.
				for (const double width : {1e12, largest + 50.0})
				{
					Properties p;
					p.setParam("Narrow Band Width", width);
					algorithm.configure(&p);
					// Opened after configure() and anew for each width, so the messages found must
					// come from this compute() and not from an earlier round.
					Log::Capture capture;
					algorithm.compute();
					EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput) << width;
					EXPECT_TRUE(capture.contains("A narrow band of " + String::number(width) + " mm spans", Log::Error)) << width;
					EXPECT_TRUE(capture.contains("more than the 100 the band can take", Log::Error)) << width;
					// A refused run must leave nothing to take, not even a copy of the input.
					EXPECT_EQ(algorithm.takeOutput().size(), 0) << width;
				}
			}
		});
	// Locales that are not installed are handed back by name. Marking the test as skipped shows
	// that the coverage was partial; failures from the locales that did run still make the test
	// fail.
	if (!missing.empty())
		GTEST_SKIP() << TestSupport::missingLocales(missing);
}

TEST(LabelsToNarrowBand, SingleValueFramesAndOtherTypesStayAsTheyAre)
{
	// A frame holding only 0 has no boundary to follow, so it is reported with a warning rather
	// than treated as an error. The 16-bit second frame checks that other pixel types pass through
	// and that the frame count is kept.
	auto input = labelSet(8, 8, 1, [](int, int, int) { return 0; });
	input->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UShort, 8, 8, 1)));
	Log::Capture capture;
	auto output = narrowBand(*input, 3.0);
	ASSERT_EQ(output->size(), 2);
	EXPECT_TRUE(capture.contains("Only one value in the labels map", Log::Warning));
	EXPECT_EQ(output->mem(1)->type(), PixelType::UShort);

	Properties written;
	LabelsToNarrowBandAlgorithm algorithm(input.get());
	algorithm.configuration(&written);
	// Starts at a value other than the expected default, so 3.0 can only have come from what
	// configuration() wrote for an algorithm that was never configured.
	double width = 0;
	EXPECT_TRUE(written.param("Narrow Band Width", width));
	EXPECT_EQ(width, 3.0);
	// With nullptr for the second argument the call only answers whether the selection fits.
	// Exactly one set is wanted: the same set given twice is refused.
	EXPECT_TRUE(LabelsToNarrowBandAlgorithm::createCompatible({input.get()}, nullptr));
	EXPECT_FALSE(LabelsToNarrowBandAlgorithm::createCompatible({input.get(), input.get()}, nullptr));
}

TEST(MakeCompatibleLabelMap, CreatesOrCompletesOrRefuses)
{
	auto image = labelSet(6, 5, 1, [](int, int, int) { return 3; }, Data::CT);
	// The second frame makes the image longer than the one-frame label map used below, and its
	// float voxels make the set unfit to serve as a label map itself.
	image->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 6, 5, 1)));

	// createCompatible() hands a new algorithm over through this pointer and the caller owns it.
	// Each result is moved into a unique_ptr at once, so the variable can be used again for the
	// next call.
	Algorithm* raw = nullptr;
	ASSERT_TRUE(MakeCompatibleLabelMapAlgorithm::createCompatible({image.get()}, &raw));
	std::unique_ptr<Algorithm> create(raw);
	create->compute();
	EXPECT_EQ(create->status(), Algorithm::Success);
	auto made = create->takeOutput().extractFirstImage();
	ASSERT_TRUE(made);
	EXPECT_EQ(made->size(), 2);
	EXPECT_EQ(made->modality(), Data::LABEL);

	// A one-frame label map is handed out completed; the given one stays as it is.
	auto partial = labelSet(6, 5, 1, [](int x, int, int) { return x == 0 ? 4 : 0; }, Data::NONE);
	ASSERT_TRUE(MakeCompatibleLabelMapAlgorithm::createCompatible({image.get(), partial.get()}, &raw));
	std::unique_ptr<Algorithm> complete(raw);
	complete->compute();
	EXPECT_EQ(complete->status(), Algorithm::Success);
	auto completed = complete->takeOutput().extractFirstImage();
	ASSERT_TRUE(completed);
	EXPECT_EQ(completed->size(), 2);
	EXPECT_EQ(completed->modality(), Data::LABEL);
	// The label drawn in column 0 must survive completion; only the missing second frame is added.
	EXPECT_EQ(completed->mem(0)->value(0, 0), 4);
	EXPECT_EQ(partial->size(), 1);
	EXPECT_EQ(partial->modality(), Data::NONE);

	// A label map on another grid is refused; so is an image given in the label map's place.
	EXPECT_FALSE(MakeCompatibleLabelMapAlgorithm::createCompatible({image.get(), labelSet(7, 5, 1, [](int, int, int) { return 0; }).get()}, nullptr));
	// Built directly, without createCompatible(), so that compute() has to refuse by itself. The
	// roles are exchanged: the completed map stands as the image. Both sets have two 6 × 5 frames,
	// so the pixel type of the float frame is what does not fit.
	MakeCompatibleLabelMapAlgorithm refused(*completed, image.get());
	Log::Capture capture(Log::Error);
	refused.compute();
	EXPECT_EQ(refused.status(), Algorithm::Error);
	EXPECT_TRUE(capture.contains("The label map cannot be made to fit the image: its labels are not unsigned 8-bit values"));
	EXPECT_EQ(image->size(), 2);
}

// One outcome per grid, whatever the label map's file held besides its voxels (modality, metric
// spacing): on the image's grid (within a tenth of a voxel) a completed copy with the image's exact
// spacing and pose; off it (moved, flipped, turned) a refusal saying what differs. Another spacing
// does not even pass the relaxed test of selection. The given label map never changes.
TEST(MakeCompatibleLabelMap, TheGridDecidesWhateverTheLabelMapCarries)
{
	auto image = labelSet(8, 6, 1, [](int x, int y, int) { return x + y; }, Data::CT);
	// Varies along both axes, so a copy that was mirrored or shifted by one voxel would show: (1,
	// 0) gives 1, (0, 1) gives 2 and (1, 1) gives 0.
	const auto pattern = [](int x, int y, int) { return (x + 2 * y) % 3; };
	for (const TestSupport::LabelGridPlacement& placement : TestSupport::labelGridPlacements())
		for (const Data::Modality modality : {Data::LABEL, Data::NONE})
			for (const bool metric : {true, false})
			{
				SCOPED_TRACE(::testing::Message() << placement.name << ", modality " << int(modality)
												  << (metric ? ", millimetres" : ", no unit"));
				auto labels = labelSet(8, 6, 1, pattern, modality);
				labels->get(0)->setMatrix(placement.matrix);
				labels->get(0)->setSpacing(Eigen::Vector3d::Constant(placement.spacing), metric);
				Algorithm* raw = nullptr;
				const bool created = MakeCompatibleLabelMapAlgorithm::createCompatible({image.get(), labels.get()}, &raw);
				std::unique_ptr<Algorithm> algorithm(raw);
				// Selection filters on spacing alone among these placements. Moved, flipped or
				// turned maps still get an algorithm, and their refusal is left to compute().
				EXPECT_EQ(created, placement.spacing == 1.0);
				if (!created)
					continue;
				Log::Capture capture(Log::Error);
				algorithm->compute();
				// Taken before the outcomes part, because the refusal branch has to see that there
				// is no output and the other branch reads it.
				auto out = algorithm->takeOutput().extractFirstImage();
				EXPECT_EQ(labels->modality(), modality);
				EXPECT_EQ(labels->get(0)->matrix(), placement.matrix);
				// Null for a placement that fits the grid; otherwise the text that the error
				// message must contain.
				if (placement.refusal)
				{
					EXPECT_EQ(algorithm->status(), Algorithm::Error);
					EXPECT_TRUE(capture.contains("its frame 0 does not lie on the grid of image frame 0"));
					EXPECT_TRUE(capture.contains(placement.refusal));
					EXPECT_FALSE(out);
					continue;
				}
				EXPECT_EQ(algorithm->status(), Algorithm::Success);
				ASSERT_TRUE(out);
				ASSERT_EQ(out->size(), 1);
				EXPECT_EQ(out->modality(), Data::LABEL);
				// Compared exactly, although the label map may lie up to a tenth of a voxel off:
				// the result takes over the image's own pose and spacing, not the nearby ones of
				// the map.
				EXPECT_EQ(out->get(0)->matrix(), image->get(0)->matrix());
				EXPECT_EQ(out->get(0)->spacing(), image->get(0)->spacing());
				// Labels stay at their own voxel indices; a small offset of the grid must not lead
				// to resampling.
				for (int y = 0; y < 6; ++y)
					for (int x = 0; x < 8; ++x)
						ASSERT_EQ(frame(*out).at(x, y), pattern(x, y, 0)) << x << ", " << y;
			}
}

TEST(MarkAsLabelMap, MaskSwapsBackgroundIntoANewHiddenLabel)
{
	// Columns 0 and 1 hold 1, columns 2 and 3 hold 0. The largest value is 1, so the constructor
	// proposes to turn background 0 into the next free label, 2, before anything is configured.
	auto mask = labelSet(4, 4, 1, [](int x, int, int) { return x < 2 ? 1 : 0; }, Data::CT);
	MarkAsLabelMapAlgorithm algorithm({mask.get()});
	EXPECT_TRUE(algorithm.swapBackgroundValues());
	EXPECT_EQ(algorithm.swapValuesIn(), std::vector<uint16_t>{0});
	EXPECT_EQ(algorithm.swapValuesOut(), std::vector<uint16_t>{2});
	Properties written;
	algorithm.configuration(&written);
	EXPECT_TRUE(written.contains("swapValuesIn"));
	// Works in place: the mask itself is relabelled and marked, so the checks below read the input
	// set and no output is taken.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(mask->modality(), Data::LABEL);
	EXPECT_EQ(mask->mem(0)->value(3, 3), 2);
	EXPECT_EQ(mask->mem(0)->value(0, 0), 1);
	// The set's modality is now LABEL, so the original CT survives only in this component.
	const auto* labels = mask->components().get<LabelDataComponent>();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->sourceModality(), Data::CT);
	EXPECT_FALSE(labels->labelConfig(2)->visible3d);
}

TEST(MarkAsLabelMap, ManyValuesPrepareButDoNotSwap)
{
	// Values 0 to 5. The next free label, 6, is still worked out, but with this many values the
	// swap is off by default: its lists are not published and voxel 0 keeps its 0.
	auto image = labelSet(6, 1, 1, [](int x, int, int) { return x; }, Data::NONE);
	MarkAsLabelMapAlgorithm algorithm({image.get()});
	EXPECT_FALSE(algorithm.swapBackgroundValues());
	EXPECT_EQ(algorithm.swapValuesOut(), std::vector<uint16_t>{6});
	Properties written;
	algorithm.configuration(&written);
	EXPECT_FALSE(written.contains("swapValuesIn"));
	algorithm.compute();
	EXPECT_EQ(image->mem(0)->value(0, 0), 0);
	EXPECT_EQ(image->modality(), Data::LABEL);
}

TEST(MarkAsLabelMap, LargestLabel255NeverBecomes256)
{
	// The largest value already fills 8 bits, so there is no next label to propose and the list
	// stays empty.
	auto image = labelSet(4, 1, 1, [](int x, int, int) { return x == 3 ? 255 : 0; }, Data::NONE);
	MarkAsLabelMapAlgorithm algorithm({image.get()});
	EXPECT_TRUE(algorithm.swapValuesOut().empty());
	Properties p;
	// Forces the swap by hand. The 16-bit list can carry 256, but an 8-bit voxel cannot: stored
	// there it would become 0 again.
	p.setParam("swapBackgroundValues", true);
	p.setParam("swapValuesIn", std::vector<uint16_t>{0});
	p.setParam("swapValuesOut", std::vector<uint16_t>{256});
	algorithm.configure(&p);
	Log::Capture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_EQ(image->mem(0)->value(0, 0), 0);
	EXPECT_NE(image->modality(), Data::LABEL); // refused before any set was changed
	EXPECT_TRUE(capture.contains("between 0 and 255", Log::Error));
}

TEST(MarkAsLabelMap, UnequalSwapListsAreRefused)
{
	auto mask = labelSet(4, 4, 1, [](int x, int, int) { return x < 2; }, Data::NONE);
	MarkAsLabelMapAlgorithm algorithm({mask.get()});
	Properties p;
	// Value 1 has no partner in the second list. The whole request is refused before the first
	// pair is applied, so background voxel (3, 3) stays 0 and the modality stays NONE.
	p.setParam("swapValuesIn", std::vector<uint16_t>{0, 1});
	p.setParam("swapValuesOut", std::vector<uint16_t>{2});
	algorithm.configure(&p);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	EXPECT_EQ(mask->mem(0)->value(3, 3), 0);
	EXPECT_EQ(mask->modality(), Data::NONE);
}

TEST(MarkAsLabelMap, CreateCompatibleWantsUnlabelledOneByteImages)
{
	auto bytes = labelSet(2, 2, 1, [](int, int, int) { return 1; }, Data::NONE);
	auto label = labelSet(2, 2, 1, [](int, int, int) { return 1; }, Data::LABEL);
	SharedImageSet shorts(std::make_shared<SharedImage>(ImageDescriptor(PixelType::UShort, 2, 2, 1)));
	SharedImageSet signedBytes(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Byte, 2, 2, 1)));
	// A plain data object that is not an image set.
	Data other;
	struct Case
	{
		const char* name;
		DataList data;
		bool accepted;
	};
	// Each refused selection with a valid item in it shows that one unsuitable item is enough to
	// refuse the whole list. Signed and unsigned bytes may be mixed.
	const Case cases[] = {
		{"bytes", {bytes.get()}, true},
		{"signed bytes too", {bytes.get(), &signedBytes}, true},
		{"a label map", {bytes.get(), label.get()}, false},
		{"16-bit", {&shorts}, false},
		{"non-image item", {bytes.get(), &other}, false},
		{"nothing", {}, false},
	};
	for (const auto& c : cases)
		EXPECT_EQ(MarkAsLabelMapAlgorithm::createCompatible(c.data, nullptr), c.accepted) << c.name;
}
