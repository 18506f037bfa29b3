// Every file writer goes through one checked path: a write that fails part-way (here past the
// file-size limit, as on a full disk) reports the system's reason and leaves the folder as it was.
#include "sdk/lib/io/AtomicFile.h"
#include "sdk/lib/io/CsvWriter.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/io/PlyWriter.h"
#include "tests/support/FileText.h"
#include "tests/support/FileSizeLimit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <system_error>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	std::set<std::string> atomicFileTestEntries(const fs::path& folder)
	{
		std::set<std::string> names;
		for (const auto& entry : fs::directory_iterator(folder))
			names.insert(entry.path().filename().string());
		return names;
	}

}

TEST(AtomicFile, WritesPastTheFileSizeLimitFailWithTheSystemsReasonAndLeaveTheOldFile)
{
	// A 64 × 64 label map with a disk of label 1: every format needs more than the 40 bytes allowed (the table alone takes 52).
	auto mem = MemImage::zeros(ImageDescriptor(PixelType::UByte, 64, 64));
	for (int y = 0; y < 64; ++y)
		for (int x = 0; x < 64; ++x)
			if ((x - 32) * (x - 32) + (y - 32) * (y - 32) < 400)
				mem->setValue(1, x, y);
	const SharedImageSet labels(std::move(mem));
	const CsvWriter::Rows rows = {{"label", "voxels", "volume"}, {"1", "1245", "1245.000"}, {"2", "0", "0.000"}};
	const Eigen::Vector3f corners[] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
	const Eigen::Vector3i faces[] = {{0, 1, 2}};
	const PlyGeometry triangle{corners, {}, {}, faces};

	const std::pair<const char*, std::function<IoStatus(const fs::path&)>> writers[] = {
	    {"labels.mha", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {"labels.mhd", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {"labels.nii", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {"labels.nii.gz", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {"labels.png", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {"table.csv", [&](const fs::path& p) { return CsvWriter::write(rows, p); }},
	    {"mesh.ply", [&](const fs::path& p) { return PlyWriter::write(triangle, p); }},
	};
	const std::string reason = std::system_category().message(EFBIG);
	for (const auto& [name, write] : writers)
	{
		QTemporaryDir dir;
		const fs::path folder = dir.path().toStdString();
		const fs::path target = folder / name;
		std::ofstream(target) << "previous";
		IoStatus status;
		{
			Log::Capture quiet(Log::Error);
			const TestSupport::FileSizeLimit limit(40);
			ASSERT_TRUE(limit.active());
			status = write(target);
		}
		EXPECT_FALSE(status) << name;
		EXPECT_NE(status.error().find(reason), std::string::npos) << name << ": " << status.error();
		// The failure names the file that could not be written: the target, or the data file of a
		// MetaImage header.
		fs::path data = target;
		data.replace_extension(".raw");
		EXPECT_TRUE(status.error().find(target.string()) != std::string::npos ||
					(target.extension() == ".mhd" && status.error().find(data.string()) != std::string::npos))
			<< status.error();
		EXPECT_EQ(atomicFileTestEntries(folder), std::set<std::string>{name}) << name;
		EXPECT_EQ(TestSupport::fileText(target), "previous") << name;

		// Without the limit the same write replaces the file.
		ASSERT_TRUE(write(target)) << name;
		EXPECT_NE(TestSupport::fileText(target), "previous") << name;
	}
}

TEST(AtomicFile, NamesUpToTheLongestTheFolderTakesAreWritten)
{
	// Every writer, under names of 200 to 255 bytes (the most a folder entry holds), and under a
	// name of two-byte characters: the file is written under exactly that name, with nothing else
	// left beside it.
	const SharedImageSet labels(MemImage::zeros(ImageDescriptor(PixelType::UByte, 4, 4)));
	const CsvWriter::Rows rows = {{"label", "voxels"}, {"1", "3"}};
	const Eigen::Vector3f corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
	const PlyGeometry points{corners, {}, {}, {}};
	const std::pair<const char*, std::function<IoStatus(const fs::path&)>> writers[] = {
	    {".mha", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {".mhd", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {".nii", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {".nii.gz", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {".png", [&](const fs::path& p) { return ImageFileIO::write(labels, p); }},
	    {".csv", [&](const fs::path& p) { return CsvWriter::write(rows, p); }},
	    {".ply", [&](const fs::path& p) { return PlyWriter::write(points, p); }},
	};
	std::string twoByteStem;
	while (twoByteStem.size() + 2 + 7 <= 255)
		twoByteStem += "\xc3\xa9";
	for (const auto& [extension, write] : writers)
	{
		std::vector<std::string> names;
		// Around the longest name whose temporary name fitted before (232) and up to the limit.
		for (const std::size_t length : {200u, 228u, 229u, 232u, 233u, 234u, 240u, 254u, 255u})
			names.push_back(std::string(length - std::strlen(extension), 'n') + extension);
		names.push_back(twoByteStem + extension);
		for (const std::string& name : names)
		{
			QTemporaryDir dir;
			const fs::path folder = dir.path().toStdString();
			const IoStatus status = write(folder / name);
			ASSERT_TRUE(status) << name.size() << " bytes: " << status.error();
			std::set<std::string> expected = {name};
			if (std::string_view(extension) == ".mhd")
				expected.insert(name.substr(0, name.size() - 4) + ".raw");
			EXPECT_EQ(atomicFileTestEntries(folder), expected) << name.size() << " bytes";
		}
	}
}
