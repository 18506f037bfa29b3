/*
 * Tests path splitting, folder creation and scanning, file removal and bounded reading against the
 * real file system. The fixture gives each test a root folder name under the temporary directory
 * and deletes that folder before and after the test. It does not create the folder, so a test that
 * needs it has to do so first. Failures come back as return values and, for reading, with an error
 * text that is searched for its key phrase.
 */
#include "sdk/core/Filesystem.h"
#include "sdk/core/UniqueId.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

using namespace Quorvane;
using namespace Quorvane::Filesystem;

namespace
{
	class FilesystemTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_root = testing::TempDir() + "qv_fs_" + std::to_string(UniqueId().value()) + "_" +
					 testing::UnitTest::GetInstance()->current_test_info()->name();
			std::filesystem::remove_all(m_root);
		}
		void TearDown() override { std::filesystem::remove_all(m_root); }

		static void touch(const std::string& path) { std::ofstream(path) << "x"; }

		std::string m_root;
	};
}

TEST(Filesystem, PathParts)
{
	struct Case
	{
		std::string path;
		std::string fileName;
		std::string baseName;
		std::string extension;
	};
	// The extension starts after the last dot of the file name, so "scan.nii.gz" splits into
	// "scan.nii" and "gz". A dot in a folder name does not count, and a leading dot belongs to the
	// base name.
	const Case cases[] = {
		{"/tmp/undo/9.bin", "9.bin", "9", "bin"},
		{"scan.nii.gz", "scan.nii.gz", "scan.nii", "gz"},
		{"dir.d/noext", "noext", "noext", ""},
		{"/a/.hidden", ".hidden", ".hidden", ""},
		{"", "", "", ""},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.path);
		Path p(c.path);
		EXPECT_EQ(p.fileName(), c.fileName);
		EXPECT_EQ(p.baseName(), c.baseName);
		EXPECT_EQ(p.extension(), c.extension);
	}
	EXPECT_EQ(Path("/a/b/../c/./d.bin").makeNative(), "/a/c/d.bin");
}

TEST_F(FilesystemTest, CreateScanAndRemove)
{
	Directory dir(m_root + "/nested/deeper");
	EXPECT_FALSE(dir.exists());
	// Scanning a folder that does not exist gives an empty list.
	EXPECT_TRUE(dir.scan().empty());
	ASSERT_TRUE(dir.create());
	EXPECT_TRUE(dir.exists());
	// A folder that already exists counts as created.
	EXPECT_TRUE(dir.create());

	for (const char* name : {"10.bin", "9.bin", "notes.txt"})
		touch(dir.path().string() + "/" + name);
	ASSERT_TRUE(Directory(dir.path().string() + "/sub.bin").create());

	std::vector<std::string> names;
	for (const Path& p : dir.scan("*.bin"))
		names.push_back(p.fileName());
	// Names are ordered as text, which puts "10.bin" before "9.bin". The pattern matches folders
	// too, hence "sub.bin".
	EXPECT_EQ(names, (std::vector<std::string>{"10.bin", "9.bin", "sub.bin"}));

	auto all = dir.scan();
	ASSERT_EQ(all.size(), 4u);
	EXPECT_EQ(all[0].string(), dir.path().string() + "/10.bin");
	EXPECT_TRUE(all[0].isFile());
	// The full order is 10.bin, 9.bin, notes.txt, sub.bin, so index 3 is the folder.
	EXPECT_FALSE(all[3].isFile());
	EXPECT_TRUE(all[3].exists());

	File file(all[0]);
	EXPECT_TRUE(file.exists());
	EXPECT_TRUE(file.remove());
	EXPECT_FALSE(file.exists());
	EXPECT_FALSE(file.remove());
	EXPECT_FALSE(File(all[3]).exists()) << "a directory is not a file";
	EXPECT_FALSE(File(all[3]).remove());
	EXPECT_TRUE(all[3].exists());
}

TEST_F(FilesystemTest, CreateFailsWhereAFileStands)
{
	ASSERT_TRUE(Directory(m_root).create());
	touch(m_root + "/occupied");
	EXPECT_FALSE(Directory(m_root + "/occupied").create());
	EXPECT_FALSE(Directory(m_root + "/occupied/below").create());
	EXPECT_FALSE(Directory("").create());
}

TEST_F(FilesystemTest, ReadAllTakesBoundedRegularFilesOnly)
{
	std::filesystem::create_directories(m_root);
	const std::string text = m_root + "/config.txt";
	std::ofstream(text) << "model = a.onnx\n";
	std::string content, error;
	EXPECT_TRUE(File(text).readAll(content, 1024, error)) << error;
	EXPECT_EQ(content, "model = a.onnx\n");
	// The text has 15 bytes and the limit is 4. The call must fail and also clear what the earlier
	// read left in content, so that a caller cannot take old text for new.
	EXPECT_FALSE(File(text).readAll(content, 4, error));
	EXPECT_NE(error.find("more than the 4"), std::string::npos) << error;
	EXPECT_TRUE(content.empty());

	const std::string fifo = m_root + "/pipe";
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	struct Case
	{
		std::string path, kind;
	};
	// Neither /dev/zero, which never ends, nor a FIFO without a writer, which can block its
	// reader, may be read like a file. The refusal has to come from the kind of the path.
	for (const Case& c : {Case{"/dev/zero", "a character device"}, Case{fifo, "a FIFO (named pipe)"},
						  Case{m_root, "a folder"}})
	{
		EXPECT_FALSE(File(c.path).readAll(content, 1 << 20, error)) << c.path;
		EXPECT_NE(error.find("is " + c.kind), std::string::npos) << error;
		EXPECT_EQ(nonRegularKind(c.path), c.kind);
	}
	EXPECT_EQ(nonRegularKind(text), "");
	EXPECT_FALSE(File(m_root + "/missing").readAll(content, 10, error));
	// The reason in the process's language, whatever locale an earlier test left it in.
	EXPECT_NE(error.find(": " + std::system_category().message(ENOENT)), std::string::npos) << error;
}
