/*
 * Exercises contours and the per-frame component that stores them, mostly by writing settings into
 * a Properties record and reading them back into a fresh object. The contour tests cover type
 * names, exact point values and assignment. The component tests then cover how frames grow, which
 * frames are written, how a damaged frame count is handled, replacement, equality, queries and
 * removal. Equality ignores names, display settings and frame counts, so tests that care about
 * those check them separately. The last tests build a point cloud from one label value and create
 * the component by name through the factory.
 */
#include "labelmap/ContoursStorageComponent.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/core/Log.h"
#include "sdk/lib/data/DataComponentFactory.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using Seg::Contour;
using Seg::ContoursStorageComponent;

namespace
{
	// Builds a three-point contour whose name follows from its label, so label 7 gives "c7". The
	// offset moves only the x of the first point, which is enough to make two contours differ.
	Contour contour(Contour::Type type, int frame, int label, double offset = 0.0)
	{
		Contour c;
		c.type = type;
		c.frame = frame;
		c.labelValue = label;
		c.name = "c" + std::to_string(label);
		// 1/3 has no finite decimal or binary form and -1e-7 is tiny, so a writer that rounds to a
		// few digits would fail the exact comparison of points in the round trip.
		c.points = {{offset, 0.25, 0.0}, {1.0 / 3.0, 2.5, 0.0}, {-1e-7, 7.125, 0.0}};
		return c;
	}
}

TEST(Contour, EveryKindSurvivesTheConfigurationRoundTrip)
{
	// The stored spelling is part of the format: "Closed PolyLine" has a capital L and "Open
	// Polyline" has not. Changing either would make existing records read differently.
	const std::vector<std::pair<Contour::Type, std::string>> kinds = {
		{Contour::Type::ClosedPolyLine, "Closed PolyLine"}, {Contour::Type::ClosedSpline, "Closed Spline"},
		{Contour::Type::ClosedLoop, "Closed Loop"},         {Contour::Type::SmartSpline, "Smart Spline"},
		{Contour::Type::OpenSpline, "Open Spline"},         {Contour::Type::OpenPolyline, "Open Polyline"}};
	for (const auto& [type, stored] : kinds)
	{
		Contour original = contour(type, 3, 7);
		// 62 is 111110 in binary, so five flags are set at once and bit 0 is clear; a reader that
		// kept a single flag would lose the rest.
		original.creationMode = Flags<Contour::CreationMode>::fromBits(62);
		// Margin and adaptiveness belong to open kinds only. Closed kinds keep the defaults here,
		// because their record must not contain these keys.
		if (original.isOpen())
		{
			original.marginOrRadius = 4;
			original.adaptiveness = 35;
		}
		original.displayConfiguration.setParam("color", std::string("red"));
		Properties record;
		original.configuration(&record);
		std::string typeText;
		ASSERT_TRUE(record.param("type", typeText));
		EXPECT_EQ(typeText, stored);
		EXPECT_EQ(record.contains("marginOrRadius"), original.isOpen());
		EXPECT_EQ(record.contains("adaptiveness"), original.isOpen());
		ASSERT_NE(std::as_const(record).subProperties("display configuration"), nullptr);

		Contour read;
		read.configure(&record);
		EXPECT_EQ(read, original) << stored;
		EXPECT_EQ(read.points, original.points) << "points must be stored exactly";
		// Name and display configuration get their own checks because the component comparison
		// further down treats contours that differ in them as equal.
		EXPECT_EQ(read.name, "c7");
		EXPECT_EQ(read.displayConfiguration, original.displayConfiguration);
	}
}

TEST(Contour, UnknownTypeNamesReadAsClosedPolyLineWithOneWarning)
{
	// Matching is case-sensitive: "Closed Polyline" differs from the stored name in one letter and
	// still counts as unknown.
	for (const char* text : {"closed polyline", "Closed Polyline", ""})
	{
		Properties record;
		record.setParam("type", std::string(text));
		Contour c;
		// Starting from another type shows that the fallback is really assigned and not just left
		// over from before.
		c.type = Contour::Type::OpenSpline;
		// A new capture in each round makes the count cover this one configure call, so a repeated
		// warning shows up as 2.
		Log::Capture capture;
		c.configure(&record);
		EXPECT_EQ(c.type, Contour::Type::ClosedPolyLine) << text;
		EXPECT_EQ(capture.messages().size(), 1u) << text;
	}
}

TEST(Contour, AssignmentReplacesThePoints)
{
	Contour a = contour(Contour::Type::ClosedSpline, 0, 1);
	Contour b = contour(Contour::Type::ClosedSpline, 0, 2, 5.0);
	// Both sides hold three points, so an assignment that appended would leave six.
	a = b;
	EXPECT_EQ(a.points.size(), 3u);
	EXPECT_EQ(a, b);
	const Contour& self = a;
	// An assignment that cleared its own points before copying them would end with 0 points here.
	a = self;
	EXPECT_EQ(a.points.size(), 3u);
	EXPECT_EQ(a, b);
}

TEST(ContoursStorageComponent, WritesOnlyFramesWithContoursAndReadsThemBack)
{
	ContoursStorageComponent component;
	// Asking for the list of a frame that does not exist creates it and those before it: frames 0
	// to 2 now exist, all empty.
	component.contours(2);
	// The return value of add is the position within the contour's own frame, here 0 and then 1 in
	// frame 1.
	EXPECT_EQ(component.add(contour(Contour::Type::ClosedSpline, 1, 1)), 0);
	EXPECT_EQ(component.add(contour(Contour::Type::OpenPolyline, 1, 2)), 1);
	Properties written;
	component.configuration(&written);
	const Properties& record = written;
	std::uint64_t frameCount = 0;
	ASSERT_TRUE(record.param("frameCount", frameCount));
	// The count includes the empty frames that get no block. Without it a reader would only see
	// "frame 1" and arrive at 2 frames instead of 3.
	EXPECT_EQ(frameCount, 3u);
	EXPECT_EQ(record.subProperties("frame 0"), nullptr);
	ASSERT_NE(record.subProperties("frame 1"), nullptr);
	EXPECT_NE(record.subProperties("frame 1")->subProperties("contour 1"), nullptr);
	EXPECT_EQ(record.subProperties("frame 2"), nullptr);

	ContoursStorageComponent read;
	read.configure(&record);
	// Frame count and size are compared by hand, since the equality below would also hold with a
	// different number of empty frames.
	EXPECT_EQ(read.frameCount(), 3);
	EXPECT_EQ(read.size(1), 2);
	EXPECT_TRUE(read == component);
}

TEST(ContoursStorageComponent, FrameBlocksTakeEverySubBlockWhateverTheirNamesAndFrameKeys)
{
	Properties record;
	record.setParam("frameCount", 3);
	Properties* frame = record.addSubProperties("frame 2");
	contour(Contour::Type::ClosedSpline, 0, 4).configuration(frame->addSubProperties("first"));
	// This contour says frame 9, but its enclosing block is "frame 2" and that decides: it lands
	// in frame 2, after the one stored first.
	contour(Contour::Type::ClosedSpline, 9, 5).configuration(frame->addSubProperties("anything"));
	ContoursStorageComponent component;
	component.configure(&record);
	ASSERT_EQ(component.size(2), 2);
	EXPECT_EQ(component.contours(2)[0]->labelValue, 4);
	EXPECT_EQ(component.contours(2)[1]->labelValue, 5);
}

TEST(ContoursStorageComponent, UntrustworthyFrameCountsAreReplacedByTheFrameBlocksPresent)
{
	struct Case
	{
		const char* name;
		std::optional<long long> frameCount;
	};
	// 4,000,000,000 does not fit a signed 32-bit integer, whose maximum is 2,147,483,647. An empty
	// optional leaves the key out of the record altogether.
	for (const Case& c : {Case{"negative", -5}, Case{"huge", 4'000'000'000LL}, Case{"absent", std::nullopt}})
	{
		Properties record;
		if (c.frameCount)
			record.setParam("frameCount", *c.frameCount);
		contour(Contour::Type::ClosedSpline, 1, 3).configuration(record.addSubProperties("frame 1")->addSubProperties("contour 0"));
		ContoursStorageComponent component;
		component.configure(&record);
		// The only block is "frame 1", so the count becomes its index plus one, 2, with frame 0
		// empty.
		EXPECT_EQ(component.frameCount(), 2) << c.name;
		EXPECT_EQ(component.size(1), 1) << c.name;
	}
}

TEST(ContoursStorageComponent, AssignmentAndTheComponentListReplaceInsteadOfDuplicating)
{
	ContoursStorageComponent source;
	source.add(contour(Contour::Type::ClosedSpline, 0, 1));
	source.add(contour(Contour::Type::ClosedSpline, 2, 2));

	ContoursStorageComponent target;
	target.add(contour(Contour::Type::ClosedSpline, 0, 9));
	// Stretches the target to six frames, so the assignment has to shrink it to the three of the
	// source as well as drop label 9.
	target.contours(5);
	target = source;
	EXPECT_EQ(target.frameCount(), 3);
	EXPECT_EQ(target.size(), 2);
	EXPECT_TRUE(target == source);

	const ContoursStorageComponent& self = target;
	target = self;
	EXPECT_EQ(target.size(), 2);

	SharedImageSet labels(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 4, 4))));
	labels.components().add(std::make_unique<ContoursStorageComponent>(source));
	// A second component of the same type takes the place of the first; merging them would give 4
	// contours instead of 2.
	labels.components().add(std::make_unique<ContoursStorageComponent>(source));
	EXPECT_EQ(labels.components().get<ContoursStorageComponent>()->size(), 2);

	auto copy = labels.clone();
	ASSERT_TRUE(copy);
	auto* copied = copy->components().get<ContoursStorageComponent>();
	ASSERT_NE(copied, nullptr);
	EXPECT_TRUE(copied->equals(source));
	// Removing from the copy would bring the original down to 1 contour if both shared their
	// storage.
	copied->remove(0, 0);
	EXPECT_EQ(labels.components().get<ContoursStorageComponent>()->size(), 2) << "the copy is deep";
}

TEST(ContoursStorageComponent, ComparisonIgnoresNamesDisplaySettingsAndFrameBoundaries)
{
	ContoursStorageComponent a, b;
	Contour c = contour(Contour::Type::ClosedSpline, 0, 1);
	a.add(c);
	c.name = "other";
	c.displayConfiguration.setParam("width", 3);
	b.add(c);
	b.contours(4);
	EXPECT_TRUE(a == b);
	// Coordinates are compared without tolerance: the first x goes from 0 to 1e-12, and that alone
	// makes the second pair of contours differ.
	c.points[0].x() += 1e-12;
	b.add(c);
	a.add(contour(Contour::Type::ClosedSpline, 0, 1));
	EXPECT_FALSE(a == b);
	ContoursStorageComponent empty, emptyLists;
	// One component has no frames and the other has four empty ones, yet they count as equal.
	emptyLists.contours(3);
	EXPECT_TRUE(empty == emptyLists);
}

TEST(ContoursStorageComponent, QueriesFilterAndRemove)
{
	ContoursStorageComponent component;
	Contour traced = contour(Contour::Type::ClosedSpline, 1, 1);
	traced.creationMode = Flags<Contour::CreationMode>::fromBits(62);
	Contour none = contour(Contour::Type::ClosedSpline, 1, 2);
	none.creationMode = Flags<Contour::CreationMode>::fromBits(0);
	// This contour and the one in frame 4 keep the default creation mode. It is found with 63 but
	// not with 62, so it must have bit 0 set.
	component.add(contour(Contour::Type::ClosedSpline, 0, 3));
	component.add(none);
	component.add(traced);
	// Frame 4 does not exist yet: add creates it along with the empty frames 2 and 3, and the
	// contour is first in its list.
	EXPECT_EQ(component.add(contour(Contour::Type::ClosedSpline, 4, 5)), 0);
	EXPECT_EQ(component.frameCount(), 5);

	auto zero = component.filterContours(Flags<Contour::CreationMode>::fromBits(0));
	ASSERT_EQ(zero.size(), 1u);
	EXPECT_EQ(zero[0].first->labelValue, 2);
	auto mode62 = component.filterContours(Flags<Contour::CreationMode>::fromBits(62));
	ASSERT_EQ(mode62.size(), 1u);
	EXPECT_EQ(mode62[0].second, 1);
	EXPECT_EQ(component.filterContours(Flags<Contour::CreationMode>::fromBits(63)).size(), 3u) << "mode 0 only for modes 0";
	// 9 is neither a frame nor a label value used here, so nothing is left even though one contour
	// has the mode.
	EXPECT_TRUE(component.filterContours(Flags<Contour::CreationMode>::fromBits(62), 9).empty());

	EXPECT_TRUE(component.hasContours(1));
	EXPECT_TRUE(component.hasContours(1, 62));
	EXPECT_FALSE(component.hasContours(0, 62));
	// Asking about a frame past the end answers false without creating it; the frame count is
	// still 5 further down.
	EXPECT_FALSE(component.hasContours(7));

	// Frame 1 holds indices 0 and 1, so 2 is one past the end. Bad indices are refused with false
	// and change nothing.
	EXPECT_FALSE(component.remove(1, 2));
	EXPECT_FALSE(component.remove(-1, 0));
	EXPECT_TRUE(component.remove(1, 0));
	// Later contours move up after a removal, so the traced one is now at index 0.
	EXPECT_EQ(component.contours(1)[0]->labelValue, 1);
	// Emptying one frame keeps the frame itself, leaving labels 3 and 5 in five frames. The call
	// without a frame drops the frames too.
	component.removeAll(1);
	EXPECT_EQ(component.frameCount(), 5);
	EXPECT_EQ(component.size(), 2);
	component.removeAll();
	EXPECT_EQ(component.frameCount(), 0);
	EXPECT_EQ(component.size(), 0);
}

TEST(ContoursStorageComponent, PointCloudOfOneLabelValue)
{
	ContoursStorageComponent component;
	component.add(contour(Contour::Type::ClosedSpline, 0, 1));
	component.add(contour(Contour::Type::ClosedSpline, 2, 1));
	component.add(contour(Contour::Type::ClosedSpline, 2, 4));
	TrackedSharedImageSet tracked;
	for (int i = 0; i < 3; ++i)
		tracked.add(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 4, 4))));
	auto cloud = component.createPointCloud(tracked, 1);
	// Two contours of label 1 with three points each give 6 points. The last comes from frame 2,
	// and label 4 in that same frame is left out.
	ASSERT_EQ(cloud->size(), 6);
	EXPECT_EQ(cloud->frameIndices()[5], 2u);
	EXPECT_EQ(component.createPointCloud(tracked, 8)->size(), 0);
}

TEST(ContoursStorageComponent, IsRegisteredWithTheComponentFactoryByThePlugin)
{
	// Not used again by name: it is constructed for the registration it brings, so it has to stand
	// before the call to create.
	SegAlgorithmFactory factory;
	auto created = DataComponentFactory::instance().create("ContoursStorageComponent");
	ASSERT_NE(created, nullptr);
	auto* component = dynamic_cast<ContoursStorageComponent*>(created.get());
	ASSERT_NE(component, nullptr);
	EXPECT_EQ(component->size(), 0);
	// The first object is still alive at this point, so a different address proves that each call
	// makes a new one.
	EXPECT_NE(DataComponentFactory::instance().create("ContoursStorageComponent").get(), created.get());
}
