/*
 * Checks the per-value label settings and the histogram of an image set. Label setters create a
 * missing entry from the defaults, refuse values outside the accepted range and fire changed when
 * something really differs; the 2D colormap follows these entries. The histogram tests work on
 * stored values and convert ranges to original values through the scale and shift.
 */
#include "sdk/lib/data/HistogramDataComponent.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(LabelDataComponent, SettersCreateDefaultsAndSignalEachRealChange)
{
	LabelDataComponent labels;
	int changes = 0;
	// The comparison adds 1 if the signal carries this very object and 0 otherwise, so a wrong
	// sender shows up as a missing change.
	labels.changed.connect([&](LabelDataComponent* c) { changes += c == &labels; });

	EXPECT_FALSE(labels.labelConfig(3).has_value());
	EXPECT_TRUE(labels.setLabelName(3, "Liver"));
	ASSERT_TRUE(labels.labelConfig(3).has_value());
	EXPECT_EQ(labels.labelConfig(3)->name, "Liver");
	EXPECT_EQ(labels.labelConfig(3)->color, LabelDataComponent::defaultLabelConfig(3).color);
	EXPECT_TRUE(labels.labelConfig(3)->visible2d);
	EXPECT_EQ(changes, 1);

	// Setting the same name again is no change. The colour and the 3D visibility then each count
	// once, which makes 3.
	labels.setLabelName(3, "Liver");
	EXPECT_EQ(changes, 1);
	labels.setLabelColor(3, {1, 0, 0, 0.5});
	labels.setVisibility3d(3, false);
	EXPECT_EQ(changes, 3);
	EXPECT_FALSE(labels.labelConfig(3)->visible3d);

	// Values run up to 255, so 256 and −1 are refused without a signal. The successful removal is
	// the fourth change.
	EXPECT_FALSE(labels.setLabelName(256, "x"));
	EXPECT_FALSE(labels.setLabelConfig(-1, {}));
	EXPECT_TRUE(labels.removeLabel(3));
	EXPECT_FALSE(labels.removeLabel(3));
	EXPECT_EQ(changes, 4);
}

TEST(LabelDataComponent, ConfigsAreOrderedByValue)
{
	LabelDataComponent labels;
	// The entry for 300 is dropped without rejecting the other two, which come back sorted as 2
	// and 7.
	labels.setLabelConfigs({{7, LabelDataComponent::defaultLabelConfig(7)},
							{2, LabelDataComponent::defaultLabelConfig(2)},
							{300, LabelDataComponent::defaultLabelConfig(1)}});
	std::vector<int> values;
	for (const auto& [value, config] : labels.labelConfigs())
		values.push_back(value);
	EXPECT_EQ(values, (std::vector<int>{2, 7}));
}

TEST(LabelDataComponent, DefaultConfigsAreNamedOpaqueVisibleAndDistinct)
{
	const auto one = LabelDataComponent::defaultLabelConfig(1);
	const auto two = LabelDataComponent::defaultLabelConfig(2);
	EXPECT_EQ(one.name, "Label 1");
	EXPECT_EQ(one.color[3], 1.0);
	EXPECT_TRUE(one.visible2d && one.visible3d);
	// Neighbouring labels need clearly different colours to be told apart on screen.
	EXPECT_GT((one.color - two.color).norm(), 0.3);
	for (int c = 0; c < 3; ++c)
		EXPECT_TRUE(one.color[c] >= 0.0 && one.color[c] <= 1.0);
}

TEST(LabelDataComponent, DetectLabelsAddsMissingValuesOfAllFrames)
{
	SharedImageSet set;
	// The frames hold {0, 2, 255} and {0, 9, 255}, so a scan of just one frame would miss a value.
	for (uint8_t v : {uint8_t(2), uint8_t(9)})
	{
		auto frame = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 3, 3, 1));
		frame->at(1, 1) = v;
		frame->at(2, 2) = 255;
		set.add(std::move(frame));
	}
	LabelDataComponent labels(&set);
	// Named before the listener is connected, so this change is not counted and 9 is already
	// known.
	labels.setLabelName(9, "Kidney");
	int changes = 0;
	labels.changed.connect([&](LabelDataComponent*) { ++changes; });
	// Adds 2 and 255: the 9 keeps its name, and 0 is background, not a label. Both additions share
	// one signal, and a second scan finds nothing new and stays silent.
	EXPECT_EQ(labels.detectLabels(set), 2);
	EXPECT_EQ(changes, 1);
	EXPECT_TRUE(labels.hasLabel(2));
	EXPECT_TRUE(labels.hasLabel(255));
	EXPECT_FALSE(labels.hasLabel(0));
	EXPECT_EQ(labels.labelConfig(9)->name, "Kidney");
	EXPECT_EQ(labels.detectLabels(set), 0);
	EXPECT_EQ(changes, 1);
}

TEST(LabelDataComponent, ColormapHoldsOneRgbaEntryPerValueAndFollowsChanges)
{
	LabelDataComponent labels;
	labels.setLabelColor(1, {1.0, 0.5, 0.25, 0.75});
	labels.setLabelColor(4, {0.0, 1.0, 0.0, 1.0});
	labels.setVisibility2d(4, false);
	auto map = labels.colormap2d();
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map->descriptor().width, 256);
	EXPECT_EQ(map->descriptor().channels, 4);
	const MemImage* mem = map->mem();
	// The arguments are x, y, z and channel, with the label value as x. The comparison is tight
	// enough to rule out 8-bit storage, where 0.5 would come back as 128 / 255, about 0.502.
	EXPECT_FLOAT_EQ(float(mem->value(1, 0, 0, 1)), 0.5f);
	EXPECT_FLOAT_EQ(float(mem->value(1, 0, 0, 3)), 0.75f);
	// A label hidden in 2D keeps its place in the map but gets alpha 0; so does value 0, which has
	// no entry.
	EXPECT_EQ(mem->value(4, 0, 0, 3), 0.0);
	EXPECT_EQ(mem->value(0, 0, 0, 3), 0.0);

	labels.setVisibility2d(4, true);
	// The map is updated in place, so whoever holds the pointer sees label 4 turn opaque.
	EXPECT_EQ(labels.colormap2d(), map);
	EXPECT_EQ(map->mem()->value(4, 0, 0, 1), 1.0);
	EXPECT_EQ(map->mem()->value(4, 0, 0, 3), 1.0);
}

TEST(LabelDataComponent, MergingIntoAListTakesTheNewConfigsAndSignals)
{
	SharedImageSet set;
	LabelDataComponent& existing = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(set);
	int changes = 0;
	existing.changed.connect([&](LabelDataComponent*) { ++changes; });
	auto incoming = std::make_unique<LabelDataComponent>();
	incoming->setLabelName(5, "Tumour");
	// The existing object takes over the new configs and stays in the list, so its listeners
	// remain connected and hear of the merge once.
	EXPECT_EQ(set.components().add(std::move(incoming)), &existing);
	EXPECT_EQ(existing.labelConfig(5)->name, "Tumour");
	EXPECT_EQ(changes, 1);
}

TEST(HistogramDataComponent, RangesAndBinnedCounts)
{
	auto image = TypedImage<int16_t>::create(ImageDescriptor(PixelType::Short, 4, 1, 1));
	const int16_t values[] = {0, 10, 10, 40};
	std::copy(std::begin(values), std::end(values), image->pointer());
	// Shift and scale go in before the image is moved into the set, as the pointer is empty
	// afterwards.
	image->setShift(1000);
	image->setScale(2);
	SharedImageSet set(std::move(image));
	HistogramDataComponent histogram(&set);

	EXPECT_EQ(histogram.minmax(), Eigen::Vector2d(0, 40));
	// For the two ends: 0 / 2 − 1000 = −1000 and 40 / 2 − 1000 = −980.
	EXPECT_EQ(histogram.minmaxOriginal(), Eigen::Vector2d(-1000, -980)); // v / 2 − 1000
	EXPECT_EQ(histogram.maxNumBuckets(0), 4); // no more buckets than values
	// There is no frame 1, hence no buckets.
	EXPECT_EQ(histogram.maxNumBuckets(1), 0);

	// The width is 40 / 4 = 10. The maximum gives 40 / 10 = 4, one past the last index, and has to
	// be counted in bin 3.
	auto bins = histogram.derivedHistogram(0, 4, histogram.minmax());
	ASSERT_NE(bins, nullptr);
	const MemImage* counts = bins->mem();
	ASSERT_EQ(counts->width(), 4);
	// Bins of width 10: [0,10) [10,20) [20,30) [30,40], the maximum in the last.
	EXPECT_EQ(counts->value(0, 0), 1.0);
	EXPECT_EQ(counts->value(1, 0), 2.0);
	EXPECT_EQ(counts->value(2, 0), 0.0);
	EXPECT_EQ(counts->value(3, 0), 1.0);
	// Zero buckets or a range of zero length leave no bucket width, so no histogram is made. A
	// histogram without a set reports the range (0, 0).
	EXPECT_EQ(histogram.derivedHistogram(0, 0, {0, 40}), nullptr);
	EXPECT_EQ(histogram.derivedHistogram(0, 4, {5, 5}), nullptr);
	EXPECT_EQ(HistogramDataComponent(nullptr).minmax(), Eigen::Vector2d(0, 0));
}
