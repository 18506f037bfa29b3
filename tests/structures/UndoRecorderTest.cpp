/*
 * Checks that UndoRecorder stores the frames of a label map as compressed blocks and brings them
 * back exactly. The usual path is to paint into a frame, record a level and then restore it by its
 * position in the stack, comparing raw bytes. Levels share the blocks of frames that did not
 * change, so several tests look at pointer identity and at the byte count that the budget works
 * on. Where a serializer is set up, levels are also written to files in the background, and those
 * tests wait for the writer before they look at the directory.
 */
#include "sdk/core/Log.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "structures/UndoRecorder.h"
#include "structures/UndoSerializer.h"
#include "tests/support/ScratchPath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <thread>

using namespace Quorvane;

namespace
{
	using Bytes = std::vector<std::uint8_t>;

	/// A label map of `frames` frames of `w` × `h` × `d` unsigned 8-bit zeros.
	std::unique_ptr<SharedImageSet> undoRecorderLabelMap(int frames, int w, int h, int d)
	{
		auto set = std::make_unique<SharedImageSet>();
		set->setModality(Data::LABEL);
		for (int f = 0; f < frames; ++f)
			set->add(std::shared_ptr<MemImage>(TypedImage<std::uint8_t>::create(Eigen::Vector3i(w, h, d))));
		// The tests compare frames byte for byte, so they need a defined start and do not rely on
		// what a new image contains.
		for (int f = 0; f < frames; ++f)
			std::memset(set->mem(f)->pointer(), 0, set->mem(f)->byteSize());
		return set;
	}

	Bytes undoRecorderFrameBytes(const SharedImageSet& set, int frame)
	{
		const auto* p = static_cast<const std::uint8_t*>(set.mem(frame)->pointer());
		return Bytes(p, p + set.mem(frame)->byteSize());
	}

	/// Paints a box of value `value` with corner `origin` and edge `edge` into frame `frame`.
	void undoRecorderPaint(SharedImageSet& set, int frame, int value, const Eigen::Vector3i& origin, int edge)
	{
		MemImage* image = set.mem(frame);
		for (int z = origin.z(); z < origin.z() + edge; ++z)
			for (int y = origin.y(); y < origin.y() + edge; ++y)
				for (int x = origin.x(); x < origin.x() + edge; ++x)
					image->setValue(value, x, y, z);
		set.get(frame)->setDirtyMem();
	}
}

TEST(UndoRecorderTest, UndoAndRedoOfAVolumeGiveBackEveryStateByteForByte)
{
	auto labels = undoRecorderLabelMap(1, 256, 256, 256);
	// The budget of 4 GiB is far above six raw states of 16 MiB each, so no level is dropped and
	// positions 0 to 5 equal the recorded ids.
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 32);
	std::vector<Bytes> states;
	std::mt19937 random(7);
	for (int step = 0; step < 6; ++step)
	{
		// Step 0 records the untouched zeros. Later boxes start at 199 at most and are 40 wide, so
		// they end at 238 or before, inside the 256 voxels.
		if (step > 0)
			undoRecorderPaint(*labels, 0, 1 + step, Eigen::Vector3i(random() % 200, random() % 200, random() % 200), 40);
		states.push_back(undoRecorderFrameBytes(*labels, 0));
		recorder.recordUndoLevel("Paint", std::uint64_t(step));
	}
	ASSERT_EQ(recorder.levelCount(), 6u);
	for (int index = 5; index >= 0; --index)
	{
		EXPECT_EQ(recorder.restoreUndoLevel(std::uint64_t(index)), 0u);
		EXPECT_EQ(undoRecorderFrameBytes(*labels, 0), states[std::size_t(index)]) << "undo to level " << index;
	}
	for (int index = 1; index < 6; ++index)
	{
		recorder.restoreUndoLevel(std::uint64_t(index));
		EXPECT_EQ(undoRecorderFrameBytes(*labels, 0), states[std::size_t(index)]) << "redo to level " << index;
	}
}

TEST(UndoRecorderTest, UnchangedFramesShareTheirBlocksAndAreCountedOnce)
{
	auto labels = undoRecorderLabelMap(4, 32, 32, 1);
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30);
	recorder.recordUndoLevel("first", 1);
	const std::uint64_t afterFirst = recorder.currentSize();
	undoRecorderPaint(*labels, 2, 5, Eigen::Vector3i(3, 3, 0), 10);
	// Frame 2 listed twice and frame 9 out of range: one block is made, once counted.
	recorder.recordUndoLevel("second", 2, {2, 2, 9});
	ASSERT_EQ(recorder.levelCount(), 2u);
	const auto& a = recorder.levels()[0];
	const auto& b = recorder.levels()[1];
	for (int f : {0, 1, 3})
		EXPECT_EQ(a.frames[std::size_t(f)].get(), b.frames[std::size_t(f)].get()) << "frame " << f;
	EXPECT_NE(a.frames[2].get(), b.frames[2].get());
	// Only the new block of frame 2 adds to the count; the three shared blocks stay counted once
	// although two levels hold them.
	EXPECT_EQ(recorder.currentSize(), afterFirst + b.frames[2]->size());

	// Dropping the newer level gives back exactly its own block.
	recorder.deleteLevelsAfter(0);
	// The references a and b point into the stack, so b must not be used once its level is
	// dropped.
	EXPECT_EQ(recorder.levelCount(), 1u);
	EXPECT_EQ(recorder.currentSize(), afterFirst);
}

TEST(UndoRecorderTest, ListsAndIndicesAtTheEdges)
{
	auto labels = undoRecorderLabelMap(3, 16, 16, 1);
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30);
	recorder.recordUndoLevel("first", 1, {});
	ASSERT_EQ(recorder.levelCount(), 1u) << "the first level compresses every frame whatever the list says";
	for (const auto& block : recorder.levels()[0].frames)
		EXPECT_TRUE(block);
	recorder.recordUndoLevel("nothing", 2, {});
	EXPECT_EQ(recorder.levelCount(), 1u);
	// The argument is a position, not an id: the only level has id 1 but sits at position 0, so 1
	// finds nothing.
	EXPECT_FALSE(recorder.restoreUndoLevel(1).has_value());

	// Without a frame list a level is added even though no voxel changed, unlike with the empty
	// list above.
	recorder.recordUndoLevel("b", 2);
	recorder.recordUndoLevel("c", 3);
	recorder.deleteLevelsAfter(2);
	recorder.deleteLevelsAfter(100);
	EXPECT_EQ(recorder.levelCount(), 3u);
	// The largest 64-bit value clears the whole stack, where 100 dropped nothing: one past it
	// wraps around to 0, the first level.
	recorder.deleteLevelsAfter(std::numeric_limits<std::uint64_t>::max());
	EXPECT_EQ(recorder.levelCount(), 0u);
	EXPECT_EQ(recorder.currentSize(), 0u);
}

TEST(UndoRecorderMirrorConcurrency, TheBudgetDropsTheOldestLevelsWithoutDrift)
{
	auto labels = undoRecorderLabelMap(8, 64, 64, 1);
	// Random values from 0 to 3 keep the frames from compressing to almost nothing, so that block
	// sizes weigh against the budget.
	std::mt19937 random(3);
	for (int f = 0; f < 8; ++f)
		for (std::size_t i = 0; i < labels->mem(f)->byteSize(); ++i)
			static_cast<std::uint8_t*>(labels->mem(f)->pointer())[i] = std::uint8_t(random() % 4);

	{
		Seg::UndoRecorder zero(*labels, 0);
		for (int i = 0; i < 5; ++i)
			zero.recordUndoLevel("level", std::uint64_t(i));
		// The newest level survives even a budget of zero; the last id recorded is 4.
		EXPECT_EQ(zero.levelCount(), 1u);
		EXPECT_EQ(zero.levels()[0].id, 4u);
	}

	// A mirror keeps copies of the levels in its queue; the count must still come down.
	const auto dir = TestSupport::scratchPath("undo-budget", "files");
	std::filesystem::remove_all(dir);
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30);
	recorder.setupSerializer(dir.string());
	recorder.recordUndoLevel("all", 0);
	const std::uint64_t full = recorder.currentSize();
	for (int i = 1; i <= 40; ++i)
	{
		undoRecorderPaint(*labels, i % 8, 3, Eigen::Vector3i(i % 50, 5, 0), 8);
		recorder.recordUndoLevel("edit", std::uint64_t(i), {std::uint64_t(i % 8)});
	}
	// The count equals the bytes of the distinct blocks still held.
	std::set<const ByteBuffer*> distinct;
	std::uint64_t held = 0;
	for (const auto& level : recorder.levels())
		for (const auto& block : level.frames)
			if (distinct.insert(block.get()).second)
				held += block->size();
	EXPECT_EQ(recorder.currentSize(), held);

	// Eight blocks make up one full level, so twice that size has room for about sixteen. The
	// oldest level kept needs eight, and each later edit adds one, which leaves about 1 + 8 = 9
	// levels, more if painting makes the blocks smaller.
	Seg::UndoRecorder bounded(*labels, full * 2);
	bounded.setupSerializer(TestSupport::scratchPath("undo-budget", "bounded").string());
	bounded.recordUndoLevel("all", 0);
	for (int i = 1; i <= 60; ++i)
	{
		undoRecorderPaint(*labels, i % 8, 1 + i % 3, Eigen::Vector3i(i % 50, 9, 0), 12);
		bounded.recordUndoLevel("edit", std::uint64_t(i), {std::uint64_t(i % 8)});
	}
	EXPECT_LE(bounded.currentSize(), full * 2);
	EXPECT_GT(bounded.levelCount(), 8u) << "the budget keeps far more than one level of small edits";
	bounded.waitWritingDone();
}

TEST(UndoRecorderTest, ADamagedLevelLeavesTheLabelMapUntouched)
{
	auto labels = undoRecorderLabelMap(2, 16, 16, 1);
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30);
	recorder.recordUndoLevel("zero", 0);
	undoRecorderPaint(*labels, 0, 4, Eigen::Vector3i(1, 1, 0), 5);
	undoRecorderPaint(*labels, 1, 4, Eigen::Vector3i(1, 1, 0), 5);
	// Both frames now differ from the recorded zeros, so even a partial restore would show up in
	// the comparison.
	const Bytes frame0 = undoRecorderFrameBytes(*labels, 0);
	const Bytes frame1 = undoRecorderFrameBytes(*labels, 1);

	// The stack's level gets a second block that decodes to the wrong size.
	auto level = recorder.levels()[0];
	auto other = undoRecorderLabelMap(2, 8, 8, 1);
	Seg::UndoRecorder small(*other, std::uint64_t(1) << 30);
	small.recordUndoLevel("small", 0);
	// This block holds 8 × 8 = 64 bytes where the frame needs 256. The block of frame 0 is still
	// good, so the check on frame 0 passes only if nothing is written before all blocks have
	// proved usable.
	level.frames[1] = small.levels()[0].frames[1];
	const_cast<std::vector<Seg::internal::UndoLevel>&>(recorder.levels())[0] = level;
	EXPECT_FALSE(recorder.restoreUndoLevel(0).has_value());
	EXPECT_EQ(undoRecorderFrameBytes(*labels, 0), frame0);
	EXPECT_EQ(undoRecorderFrameBytes(*labels, 1), frame1);
}

TEST(UndoRecorderTest, ComponentSnapshotsComeBackWithTheirLevel)
{
	auto labels = undoRecorderLabelMap(1, 8, 8, 1);
	auto& component = labels->components().getOrCreate<LabelDataComponent>();
	component.setLabelName(3, "Liver");
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30, {"LabelDataComponent"});
	recorder.recordUndoLevel("named", 0);
	ASSERT_EQ(recorder.levels()[0].components.size(), 1u);
	component.setLabelName(3, "Spleen");
	component.setLabelName(4, "Kidney");
	recorder.restoreUndoLevel(0);
	EXPECT_EQ(component.labelConfig(3)->name, "Liver");
	// Label 4 was added after the snapshot and disappears: restoring replaces the configurations
	// instead of merging the old ones in.
	EXPECT_FALSE(component.hasLabel(4));

	Seg::UndoRecorder unlisted(*labels, std::uint64_t(1) << 30, {"Other"});
	unlisted.recordUndoLevel("plain", 0);
	EXPECT_TRUE(unlisted.levels()[0].components.empty());
}

TEST(UndoRecorderMirrorConcurrency, MirrorWritesLevelsAndRemovesTheFilesOfDroppedOnes)
{
	const auto dir = TestSupport::scratchPath("undo-mirror", "levels");
	std::filesystem::remove_all(dir);
	auto labels = undoRecorderLabelMap(2, 16, 16, 1);
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30);
	recorder.setupSerializer(dir.string());
	{
		Log::Capture capture;
		recorder.setupSerializer(dir.string());
		EXPECT_TRUE(capture.contains("UndoSerializer already set", Log::Results));
	}
	// Makes deletion wait for the files to be gone, so the checks after deleteLevelsAfter can look
	// at the directory at once.
	recorder.setWaitDeletingDone(true);
	for (std::uint64_t id = 10; id < 13; ++id)
	{
		undoRecorderPaint(*labels, 0, int(id), Eigen::Vector3i(1, 1, 0), 3);
		recorder.recordUndoLevel("Paint", id, {0});
	}
	recorder.waitWritingDone();
	for (int id : {10, 11, 12})
		EXPECT_TRUE(std::filesystem::exists(dir / (std::to_string(id) + ".bin")));
	// Position 0 is the level with id 10. Files are named by id, so the two dropped levels are
	// 11.bin and 12.bin.
	recorder.deleteLevelsAfter(0);
	EXPECT_TRUE(std::filesystem::exists(dir / "10.bin"));
	EXPECT_FALSE(std::filesystem::exists(dir / "11.bin"));
	EXPECT_FALSE(std::filesystem::exists(dir / "12.bin"));

	Seg::internal::UndoSerializer reader(dir.string());
	const auto restored = reader.restoreUndoStack(false);
	ASSERT_EQ(restored.size(), 1u);
	EXPECT_EQ(restored[0], recorder.levels()[0]);
}

// A level that does not fit the label map is refused whole: the label map keeps its voxels and
// the caller hears no focus instead of one that names no frame.
TEST(UndoRecorderTest, ALevelWhoseFocusIsNoneOfItsFramesIsRefused)
{
	auto labels = undoRecorderLabelMap(2, 8, 8, 1);
	Seg::UndoRecorder recorder(*labels, std::uint64_t(1) << 30);
	recorder.recordUndoLevel("zero", 0);
	undoRecorderPaint(*labels, 1, 6, Eigen::Vector3i(2, 2, 0), 3);
	const Bytes painted = undoRecorderFrameBytes(*labels, 1);
	struct Row
	{
		std::uint32_t focus;
		std::optional<std::uint32_t> returned;
	};
	// With two frames only 0 and 1 are valid. The row with 2 is the first value past the end;
	// 2147483649 is 2^31 + 1 and 0xFFFFFFFE is -2 in 32 signed bits, so both would slip past an
	// upper bound checked on signed numbers.
	const Row rows[] = {{1, 1}, {2, std::nullopt}, {2147483649u, std::nullopt}, {0xFFFFFFFE, std::nullopt}};
	for (const Row& row : rows)
	{
		auto& levels = const_cast<std::vector<Seg::internal::UndoLevel>&>(recorder.levels());
		levels[0].focusFrame = row.focus;
		EXPECT_EQ(recorder.restoreUndoLevel(0), row.returned) << "focus " << row.focus;
		if (!row.returned)
		{
			EXPECT_EQ(undoRecorderFrameBytes(*labels, 1), painted) << "focus " << row.focus;
		}
		// The accepted row sets frame 1 back to zeros; painting again gives the next row the state
		// that painted describes.
		undoRecorderPaint(*labels, 1, 6, Eigen::Vector3i(2, 2, 0), 3);
	}
}
