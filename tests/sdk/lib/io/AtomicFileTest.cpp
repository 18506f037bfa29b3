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
