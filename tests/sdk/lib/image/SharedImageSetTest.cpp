/*
 * Covers a set of image frames together with the selection that says which frame is focused. Index
 * −1 is resolved through the focus, so most lookups first set it on selection() and then read
 * frames, pixels or matrices. Further tests replace, remove and clone frames, and check the
 * signals that tell listeners of changes. The helper gives frame i the value i + 1, which lets a
 * pixel value identify the frame it came from.
 */
#include "sdk/lib/data/DisplayOptions3d.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quorvane;

namespace
{
	// A set of `n` 2 × 2 frames of `slices` slices; frame i holds the value i + 1 everywhere.
	std::unique_ptr<SharedImageSet> makeImageSet(int n, int slices = 1)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int i = 0; i < n; ++i)
		{
			auto image = MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2, slices));
			image->fill(i + 1);
			set->add(std::move(image));
		}
		return set;
	}

	// A pose that only moves along x, so that poses differ in a single entry and can be compared
	// exactly.
	Eigen::Matrix4d translation(double x)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = x;
		return m;
	}
}

TEST(SharedImageSet, IndexMinusOneIsTheFocusedFrame)
{
	auto set = makeImageSet(3);
	EXPECT_EQ(set->get(-1), set->get(0));
	set->selection().setFocus(2);
	EXPECT_EQ(set->get(-1), set->get(2));
	EXPECT_EQ(set->getShared(-1).get(), set->get(2));
	EXPECT_EQ(set->mem(-1)->value(0, 0), 3.0);
	EXPECT_EQ(set->img(-1), set->mem(2));
	EXPECT_EQ(set->focusedIndex(), 2);

	EXPECT_EQ(set->get(3), nullptr);
	// Only −1 stands for the focus. Other negative indices are out of range and give null, like
	// those past the end.
	EXPECT_EQ(set->get(-2), nullptr);
	EXPECT_EQ(set->mem(7), nullptr);

	// Removing the focused frame moves the focus to the new last frame.
	EXPECT_NE(set->removeLast(), nullptr);
	// The focus was 2 of three frames; with two left it must drop to 1, or it would point past the
	// end.
	EXPECT_EQ(set->selection().focus(), 1);
	EXPECT_EQ(set->mem(-1)->value(0, 0), 2.0);

	SharedImageSet empty;
	EXPECT_EQ(empty.get(-1), nullptr);
	EXPECT_EQ(empty.mem(-1), nullptr);
	EXPECT_EQ(empty.removeLast(), nullptr);
	EXPECT_EQ(empty.matrix(), Eigen::Matrix4d::Identity());
}

TEST(SharedImageSet, AFocusOutsideTheSetFallsBackToTheFirstFrame)
{
	auto set = makeImageSet(2);
	// Neither −1 nor 5 names a frame in a set of two. The lookup then uses frame 0 and does not
	// return null.
	set->selection().setFocus(-1);
	EXPECT_EQ(set->get(-1), set->get(0));
	set->selection().setFocus(5);
	EXPECT_EQ(set->get(-1), set->get(0));
}

TEST(SharedImageSet, KindFollowsFramesAndSlices)
{
	// The kind is worked out from the contents: more than one frame makes a sequence, more than
	// one slice a volume. A kind set explicitly takes precedence, as the three-frame set below
	// shows.
	EXPECT_EQ(SharedImageSet().kind(), Data::UNKNOWN);
	EXPECT_EQ(makeImageSet(1)->kind(), Data::IMAGE);
	EXPECT_EQ(makeImageSet(1, 4)->kind(), Data::VOLUME);
	EXPECT_EQ(makeImageSet(3)->kind(), Data::IMAGE_SEQUENCE);
	EXPECT_EQ(makeImageSet(2, 4)->kind(), Data::VOLUME_SEQUENCE);
	auto fixed = makeImageSet(3);
	fixed->setKind(Data::IMAGE);
	EXPECT_EQ(fixed->kind(), Data::IMAGE);

	TrackedSharedImageSet tracked;
	tracked.add(MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2, 1)));
	// A tracked set is a sequence even with one frame, and its clone must keep the derived class.
	EXPECT_EQ(tracked.kind(), Data::IMAGE_SEQUENCE);
	EXPECT_NE(dynamic_cast<TrackedSharedImageSet*>(tracked.clone().get()), nullptr);
}

TEST(SharedImageSet, FramesHaveTheirOwnMatricesAndTheSetMatrixIsTheFocusedOne)
{
	auto set = makeImageSet(2);
	set->add(std::make_shared<SharedImage>(MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2, 1))),
			 translation(5));
	EXPECT_EQ(set->matrix(2), translation(5));
	EXPECT_EQ(set->matrix(0), Eigen::Matrix4d::Identity());
	set->selection().setFocus(2);
	EXPECT_EQ(set->matrix(), translation(5));
	// The frame matrix leads from world to image, so the way back is its inverse and +5 becomes
	// −5.
	EXPECT_EQ(set->matrixToWorld(), translation(-5));

	// Without an index the setter writes to all frames, although the getter without an index reads
	// only the focused one.
	set->setMatrix(translation(1));
	for (int i = 0; i < set->size(); ++i)
		EXPECT_EQ(set->get(i)->matrix(), translation(1));
	set->setMatrix(0, translation(2));
	EXPECT_EQ(set->matrix(0), translation(2));
	EXPECT_EQ(set->matrix(1), translation(1));
}

TEST(SharedImageSet, ReplaceAndRemoveCheckTheirIndex)
{
	auto set = makeImageSet(2);
	auto frame = std::make_shared<SharedImage>(MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2, 1)));
	// Keeps the old frame alive and known, so that the listener can compare it with the one it is
	// given.
	const std::shared_ptr<SharedImage> old = set->getShared(1);
	// A listener hears of the replacements made, each once, with the new frame in place and the
	// frame that stood there.
	std::vector<int> replaced;
	set->frameReplaced.connect(
		[&](int i, const std::shared_ptr<SharedImage>& was)
		{
			replaced.push_back(i);
			EXPECT_EQ(set->get(i), frame.get());
			EXPECT_EQ(was, old);
		});
	EXPECT_TRUE(set->replace(1, frame));
	EXPECT_EQ(set->get(1), frame.get());
	// Index 2 is past the end and a null frame is not accepted. Neither attempt may reach the
	// listener, whose list must hold just the one entry.
	EXPECT_FALSE(set->replace(2, frame));
	EXPECT_FALSE(set->replace(0, nullptr));
	EXPECT_EQ(replaced, std::vector<int>{1});
	EXPECT_FALSE(set->remove(4));
	// Removing frame 0 moves the later frame down, so indices held elsewhere go stale.
	EXPECT_TRUE(set->remove(0));
	EXPECT_EQ(set->get(0), frame.get());
	// Adding a null pointer is ignored, which keeps null frames out of the set.
	set->add(std::shared_ptr<SharedImage>());
	EXPECT_EQ(set->size(), 1);
}

TEST(SharedImageSet, CloneOptions)
{
	// Name, modality, matrix, focus, properties and components are all set explicitly, so that
	// anything a clone drops shows up.
	auto set = makeImageSet(2);
	set->setName("CT");
	set->setModality(Data::CT);
	set->setMatrix(translation(3));
	set->selection().setFocus(1);
	set->properties().setParam("acquisition", std::string("axial"));
	set->components().add(std::make_unique<DisplayOptions3d>());
	set->components().get<DisplayOptions3d>()->setAlpha(0.25);

	auto full = set->clone();
	ASSERT_NE(full, nullptr);
	EXPECT_EQ(full->name(), "CT");
	EXPECT_EQ(full->modality(), Data::CT);
	EXPECT_EQ(full->size(), 2);
	EXPECT_EQ(full->selection().focus(), 1);
	EXPECT_EQ(full->matrix(0), translation(3));
	std::string acquisition;
	EXPECT_TRUE(full->properties().param("acquisition", acquisition));
	EXPECT_EQ(acquisition, "axial");
	ASSERT_NE(full->components().get<DisplayOptions3d>(), nullptr);
	EXPECT_EQ(full->components().get<DisplayOptions3d>()->alpha(), 0.25);
	EXPECT_NE(full->get(0), set->get(0));
	// A full clone has its own pixels: writing 99 there leaves the source at 1.
	full->mem(0)->setValue(99, 0, 0);
	EXPECT_EQ(set->mem(0)->value(0, 0), 1.0);

	auto noFrames = set->clone(SharedImageSet::NoFrames);
	EXPECT_EQ(noFrames->size(), 0);
	EXPECT_EQ(noFrames->modality(), Data::CT);
	// The matrix survives without any frame to hold it, so the set itself must carry it over.
	EXPECT_EQ(noFrames->matrix(), translation(3));
	EXPECT_NE(noFrames->components().get<DisplayOptions3d>(), nullptr);

	// Sharing copies the pointers only. Both sets then refer to the same frames, and a pixel
	// change in one is seen in the other.
	auto shared = set->clone(SharedImageSet::ShareFrames | SharedImageSet::NoComponents);
	EXPECT_EQ(shared->get(1), set->get(1));
	EXPECT_TRUE(shared->components().empty());
}

TEST(Selection, EmptySelectionAnswersByPolicy)
{
	Selection s;
	s.setFocus(2);
	struct Case
	{
		Selection::NonePolicy policy;
		int index;
		bool expected;
	};
	// With nothing selected the policy decides: all indices, none, or just the focus, here 2. A
	// negative index is not selected even when none means all.
	const Case emptyCases[] = {{Selection::NoneMeansAll, 0, true},	 {Selection::NoneMeansAll, 7, true},
							   {Selection::NoneMeansNone, 2, false}, {Selection::NoneMeansFocus, 2, true},
							   {Selection::NoneMeansFocus, 1, false}, {Selection::NoneMeansAll, -1, false}};
	for (const Case& c : emptyCases)
		EXPECT_EQ(s.isSelected(c.index, c.policy), c.expected) << c.policy << " " << c.index;

	// The input may be unsorted, with duplicates and negative entries; it is stored as 1, 4. Once
	// something is selected the policy no longer matters, so 0 is refused even under NoneMeansAll.
	s.setSelected({4, 1, 4, -3});
	EXPECT_EQ(s.selectedIndices(), (std::vector<int>{1, 4}));
	EXPECT_EQ(s.firstSelected(), 1);
	EXPECT_EQ(s.lastSelected(), 4);
	EXPECT_FALSE(s.isSelected(0, Selection::NoneMeansAll));
	EXPECT_TRUE(s.isSelected(4, Selection::NoneMeansNone));
	s.clear();
	EXPECT_EQ(s.firstSelected(), -1);
	EXPECT_EQ(s.size(), 0u);
}

TEST(Selection, ChangesAreSignalledOnceAndCopiesDoNotCarryConnections)
{
	Selection s;
	int changes = 0;
	s.changed.connect([&] { ++changes; });
	s.setFocus(3);
	s.setFocus(3);
	s.setSelected({3});
	s.setSingle(3);
	// The first setFocus and the setSelected call each signal once. The repeated focus and
	// setSingle(3) change nothing and stay silent.
	EXPECT_EQ(changes, 2);

	Selection copy = s;
	EXPECT_EQ(copy.focus(), 3);
	EXPECT_EQ(copy.changed.connectionCount(), 0u);
	copy.setFocus(0);
	EXPECT_EQ(changes, 2);
	// Assignment takes over the values but keeps the connections of s, so its listener hears of
	// the change and the count rises to 3.
	s = copy;
	EXPECT_EQ(changes, 3);
	EXPECT_EQ(s.focus(), 0);
}
