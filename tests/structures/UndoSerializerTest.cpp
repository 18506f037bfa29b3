#include "sdk/core/Compression.h"
#include "sdk/core/Log.h"
#include "structures/UndoSerializer.h"
#include "tests/support/FileText.h"
#include "tests/support/ScratchPath.h"
#include "tests/support/ShellChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using namespace Quorvane;
using Seg::internal::UndoLevel;
using Seg::internal::UndoSerializer;

namespace
{
	UndoLevel undoSerializerLevel(std::uint64_t id, const std::string& description, int components = 0)
	{
		const std::uint8_t pixels[4] = {0, 1, 2, 1};
		ByteBuffer compressed(Compression::zstd::getMaxCompressedSize(4));
		Compression::zstd::Context context;
		const std::size_t n = context.compressTo(ByteBufferView(pixels, 4), compressed.mutableView(), 1);
		UndoLevel level;
		level.frames.push_back(std::make_shared<const ByteBuffer>(ByteBuffer::copyFrom(compressed.data(), n)));
		for (int c = 0; c < components; ++c)
			level.components.push_back(ByteBuffer::copyFrom("abc", 3));
		level.id = id;
		level.description = description;
		return level;
	}

	std::string undoSerializerBytes(const UndoLevel& level)
	{
		std::ostringstream out(std::ios::binary);
		UndoSerializer::writeOut(out, level);
		return out.str();
	}

	std::uint32_t undoSerializerU32(const std::string& bytes, std::size_t at)
	{
		std::uint32_t v = 0;
		for (int i = 3; i >= 0; --i)
			v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
		return v;
	}

	void undoSerializerWriteFile(const std::filesystem::path& path, const std::string& bytes)
	{
		std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
	}

	/// The directory's level files, waiting for background removals to settle to `expected`: the
	/// removal thread may start late on a busy machine, so only a run that never settles (within
	/// a minute) ends the wait.
	std::set<std::string> undoSerializerFilesSettled(const std::filesystem::path& dir, std::size_t expected)
	{
		std::set<std::string> names;
		for (int attempt = 0; attempt < 6000; ++attempt)
		{
			names.clear();
			for (const auto& e : std::filesystem::directory_iterator(dir))
				names.insert(e.path().filename().string());
			if (names.size() == expected)
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return names;
	}

	std::filesystem::path undoSerializerFreshDir(const std::string& name)
	{
		const auto dir = TestSupport::scratchPath("undo-files", name);
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
		return dir;
	}

	/// "Suite.Test" of the running test, for a child process that runs it alone.
	std::string undoSerializerCurrentTest()
	{
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		return std::string(info->test_suite_name()) + "." + info->name();
	}
}

TEST(UndoSerializerConcurrency, FileLayoutOfALevel)
{
	const UndoLevel level = undoSerializerLevel(7, "Paint");
	const std::string bytes = undoSerializerBytes(level);
	const std::uint32_t frameLength = undoSerializerU32(bytes, 8);
	ASSERT_EQ(frameLength, level.frames[0]->size());
	EXPECT_EQ(undoSerializerU32(bytes, 0), 12 + 5 + frameLength);
	EXPECT_EQ(undoSerializerU32(bytes, 4), 1u);
	const std::size_t idAt = 12 + frameLength;
	EXPECT_EQ(undoSerializerU32(bytes, idAt), 7u);
	EXPECT_EQ(undoSerializerU32(bytes, idAt + 4), 0u);
	EXPECT_EQ(undoSerializerU32(bytes, idAt + 8), 0u) << "focus frame";
	EXPECT_EQ(undoSerializerU32(bytes, idAt + 12), 5u);
	EXPECT_EQ(bytes.substr(idAt + 16, 5), "Paint");
	EXPECT_EQ(undoSerializerU32(bytes, idAt + 21), 0u) << "component count";
	EXPECT_EQ(bytes.size(), idAt + 25);

	std::istringstream in(bytes, std::ios::binary);
	const auto back = UndoSerializer::readIn(in);
	ASSERT_TRUE(back);
	EXPECT_EQ(*back, level);
	EXPECT_TRUE(undoSerializerBytes(UndoLevel()).empty()) << "a level without frames is written as nothing";
}

TEST(UndoSerializerConcurrency, ReadingTakesWholeLevelsOnly)
{
	const UndoLevel level = undoSerializerLevel(3, "Brush", 2);
	const std::string whole = undoSerializerBytes(level);
	const std::size_t descriptionEnd = whole.size() - 4 - 2 * (4 + 3);
	{
		// Without the component block the level still reads, with no snapshots.
		std::string noComponents = whole.substr(0, descriptionEnd);
		const std::uint32_t total = undoSerializerU32(whole, 0) - 6;
		for (int i = 0; i < 4; ++i)
			noComponents[std::size_t(i)] = char((total >> (8 * i)) & 0xFF);
		std::istringstream in(noComponents, std::ios::binary);
		const auto back = UndoSerializer::readIn(in);
		ASSERT_TRUE(back);
		EXPECT_TRUE(back->components.empty());
		EXPECT_EQ(back->description, "Brush");
	}
	struct Damage
	{
		const char* what;
		std::string bytes;
	};
	std::string offByOne = whole;
	offByOne[0] = char(offByOne[0] + 1);
	std::string hugeLength = whole;
	hugeLength[8] = hugeLength[9] = hugeLength[10] = hugeLength[11] = char(0xFF);
	std::string hugeCount = whole;
	hugeCount[4] = hugeCount[5] = hugeCount[6] = hugeCount[7] = char(0xFF);
	const std::vector<Damage> cases = {{"total off by one", offByOne},
									   {"truncated inside a frame", whole.substr(0, 14)},
									   {"truncated inside the description", whole.substr(0, descriptionEnd - 2)},
									   {"frame length past the end", hugeLength},
									   {"frame count past the end", hugeCount},
									   {"empty", ""}};
	for (const Damage& c : cases)
	{
		std::istringstream in(c.bytes, std::ios::binary);
		EXPECT_FALSE(UndoSerializer::readIn(in)) << c.what;
	}
}

TEST(UndoSerializerConcurrency, RestoringSkipsDamagedFilesAndKeepsTheNewestLevels)
{
	const auto dir = undoSerializerFreshDir("restore");
	for (std::uint64_t id = 1; id <= 25; ++id)
		undoSerializerWriteFile(dir / (std::to_string(id) + ".bin"), undoSerializerBytes(undoSerializerLevel(id, "L")));
	std::string torn = undoSerializerBytes(undoSerializerLevel(24, "L"));
	torn.resize(torn.size() - 3);
	undoSerializerWriteFile(dir / "24.bin", torn);
	undoSerializerWriteFile(dir / "5.bin.tmp", "junk");
	std::filesystem::create_directories(dir / "26.bin");

	UndoSerializer serializer(dir.string());
	{
		const auto levels = serializer.restoreUndoStack(false);
		ASSERT_EQ(levels.size(), 24u);
		EXPECT_EQ(levels.front().id, 1u);
		EXPECT_EQ(levels[8].id, 9u) << "ids sort by number";
		EXPECT_EQ(levels.back().id, 25u) << "a torn file costs only its own level";
	}
	Log::Capture capture;
	const auto levels = serializer.restoreUndoStack(true);
	EXPECT_TRUE(capture.contains("Interrupt reading at corrupt undo level", Log::Warning));
	ASSERT_EQ(levels.size(), 20u);
	EXPECT_EQ(levels.front().id, 5u);
	EXPECT_EQ(levels.back().id, 25u);
	// Files 1 to 4 (oldest surplus) and the torn 24 go; the foreign entries stay.
	const auto names = undoSerializerFilesSettled(dir, 22);
	EXPECT_EQ(names.size(), 22u);
	for (const char* gone : {"1.bin", "4.bin", "24.bin"})
		EXPECT_EQ(names.count(gone), 0u) << gone;
	for (const char* kept : {"5.bin", "25.bin", "5.bin.tmp", "26.bin"})
		EXPECT_EQ(names.count(kept), 1u) << kept;
}

TEST(UndoSerializerConcurrency, MissingDirectoryAndMissingFiles)
{
	UndoSerializer serializer(TestSupport::scratchPath("undo-files", "absent/deeper").string());
	Log::Capture capture;
	EXPECT_TRUE(serializer.restoreUndoStack(true).empty());
	EXPECT_TRUE(capture.contains("Trying to restore from non-existing file", Log::Error));
	capture.clear();
	Seg::internal::deleteUndoFiles({"77"}, undoSerializerFreshDir("none").string());
	EXPECT_TRUE(capture.messages().empty());
}

TEST(UndoSerializerConcurrency, WritesAreWholeAndInOrder)
{
	const auto dir = undoSerializerFreshDir("writes");
	{
		UndoSerializer serializer(dir.string());
		for (std::uint64_t id = 0; id < 10; ++id)
			serializer.writeUndoFileAsync(undoSerializerLevel(id, "Level " + std::to_string(id)));
	}
	UndoSerializer reader(dir.string());
	const auto levels = reader.restoreUndoStack(false);
	ASSERT_EQ(levels.size(), 10u);
	for (std::uint64_t id = 0; id < 10; ++id)
		EXPECT_EQ(levels[id], undoSerializerLevel(id, "Level " + std::to_string(id)));
	for (const auto& e : std::filesystem::directory_iterator(dir))
		EXPECT_EQ(e.path().extension(), ".bin") << "no temporary file is left behind";

	// A directory that cannot take files: the failure is logged, nothing is written.
	UndoSerializer broken((dir / "missing").string());
	Log::Capture capture;
	broken.writeUndoFileAsync(undoSerializerLevel(1, "x"));
	broken.waitUntilWriterFinished();
	EXPECT_TRUE(capture.contains("Cannot open file to write undo stack", Log::Error));
}

// The same test body writes a mirror and, run again in a child process with the directory in the
// environment, reads it back: files outlive the process that wrote them.
TEST(UndoSerializerConcurrency, AFreshProcessRestoresTheMirror)
{
	const char* readDir = std::getenv("QUORVANE_UNDO_READ_DIR");
	if (readDir)
	{
		UndoSerializer reader(readDir);
		const auto levels = reader.restoreUndoStack(true);
		ASSERT_EQ(levels.size(), 3u);
		for (std::uint64_t id = 0; id < 3; ++id)
			EXPECT_EQ(levels[id], undoSerializerLevel(id + 40, "Fresh " + std::to_string(id), int(id)));
		return;
	}
	const auto dir = undoSerializerFreshDir("fresh");
	{
		UndoSerializer writer(dir.string());
		for (std::uint64_t id = 0; id < 3; ++id)
			writer.writeUndoFileAsync(undoSerializerLevel(id + 40, "Fresh " + std::to_string(id), int(id)));
	}
	// The child runs this one test once whatever shard of the executable ctest made this process
	// and whatever repetition the user asked of it: with the shard variables inherited it could run
	// nothing and still succeed. It is started without a shell, so any character in the program's or
	// the folder's path stays part of it.
	TestSupport::ShellCommand child;
	child.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
					   "--gtest_filter=" + undoSerializerCurrentTest(), "--gtest_repeat=1"};
	child.environment = {{"GTEST_SHARD_INDEX", std::nullopt}, {"GTEST_TOTAL_SHARDS", std::nullopt},
						 {"QUORVANE_UNDO_READ_DIR", dir.string()}};
	child.mergeOutput = true;
	const TestSupport::ShellResult result = TestSupport::ShellChild(child).finish(std::chrono::minutes(5));
	const std::string& childOutput = result.err;
	EXPECT_EQ(result.shellStatus(), 0) << childOutput;
	EXPECT_EQ(TestSupport::occurrences(childOutput, "[  PASSED  ] 1 test."), 1) << "the child ran the test once: " << childOutput;
}

// One bit of a level file flipped in each field (two for a focus equal to the frame count, which
// no single bit of focus 1 gives). A field whose damage shows (the lengths no longer add up to the
// total, a read past the end, a focus that is none of the frames) makes the level unreadable;
// damage inside the bytes of a block, the id or the description reads as a level (the
// id is checked against the file name and a block when it is decompressed, by their users).
TEST(UndoSerializerConcurrency, AFlippedBitIsRefusedWhereverTheLevelNoLongerHoldsTogether)
{
	UndoLevel level = undoSerializerLevel(9, "Brush", 1);
	level.frames.push_back(level.frames.front());
	level.focusFrame = 1;
	const std::string whole = undoSerializerBytes(level);
	const std::size_t frameLength = level.frames[0]->size();
	const std::size_t idAt = 8 + 2 * (4 + frameLength);
	const std::size_t focusAt = idAt + 8, descriptionAt = idAt + 12, componentsAt = descriptionAt + 4 + 5;
	ASSERT_EQ(whole.size(), componentsAt + 4 + 4 + 3);

	struct Flip
	{
		const char* field;
		std::size_t byte;
		int bit;
		bool accepted;
		/// A second bit flipped in the same byte, or −1.
		int alsoBit = -1;
	};
	const Flip flips[] = {
		{"total, lowest bit", 0, 0, false},
		{"total, highest bit", 3, 7, false},
		{"frame count 2 -> 0", 4, 1, false},
		{"frame count, highest bit", 7, 7, false},
		{"first frame length, highest bit", 11, 7, false},
		{"second frame length, highest bit", 12 + frameLength + 3, 7, false},
		{"a byte of the first frame", 12, 0, true},
		{"id, lowest bit", idAt, 0, true},
		{"focus 1 -> 0", focusAt, 0, true},
		{"focus 1 -> 3", focusAt, 1, false},
		{"focus 1 -> 2, the frame count", focusAt, 0, false, 1},
		{"focus 1 -> 257", focusAt + 1, 0, false},
		{"focus 1 -> 2147483649", focusAt + 3, 7, false},
		{"description length, highest bit", descriptionAt + 3, 7, false},
		{"a byte of the description", descriptionAt + 4, 0, true},
		{"component count 1 -> 0", componentsAt, 0, false},
		{"component length 3 -> 2", componentsAt + 4, 0, false},
		{"component length, highest bit", componentsAt + 7, 7, false},
		{"a byte of the component", componentsAt + 8, 0, true},
	};
	{
		std::istringstream in(whole, std::ios::binary);
		const auto back = UndoSerializer::readIn(in);
		ASSERT_TRUE(back);
		EXPECT_EQ(*back, level) << "the undamaged level reads back whole";
	}
	for (const Flip& flip : flips)
	{
		std::string damaged = whole;
		damaged[flip.byte] = char(damaged[flip.byte] ^ (1 << flip.bit));
		if (flip.alsoBit >= 0)
			damaged[flip.byte] = char(damaged[flip.byte] ^ (1 << flip.alsoBit));
		std::istringstream in(damaged, std::ios::binary);
		const auto back = UndoSerializer::readIn(in);
		EXPECT_EQ(back.has_value(), flip.accepted) << flip.field;
		if (back)
		{
			EXPECT_LT(back->focusFrame, back->frames.size()) << flip.field;
		}
	}
}
