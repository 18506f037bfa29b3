// The host's outputs: a write that fails is a failure naming its cause with nothing left behind,
// an unusable output folder is found before anything is computed, one output that cannot be
// written does not cost the others, and inputs changed in place are written.
#include "BallInputs.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/SystemMessage.h"


#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// A folder with a ball image, its seeds and a 64 × 64 label map of a disk (labels 1 and 2).
	struct WriteFailureInputs : HostTest::BallInputs
	{
		std::string disk = (root / "disk.mha").string();

		WriteFailureInputs()
		{
			auto map = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 64, 64, 1));
			for (int y = 0; y < 64; ++y)
				for (int x = 0; x < 64; ++x)
				{
					const int r2 = (x - 32) * (x - 32) + (y - 32) * (y - 32);
					map->pointer()[y * 64 + x] = r2 < 100 ? 2 : r2 < 400 ? 1 : 0;
				}
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(map))), disk));
		}

		std::vector<std::string> written() const
		{
			std::vector<std::string> names;
			std::error_code ec;
			for (const auto& entry : fs::directory_iterator(out, ec))
				names.push_back(entry.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		}
	};

}

TEST(HostWriteFailure, OutputsPastTheFileSizeLimitFailTheRunAndLeaveNothing)
{
	WriteFailureInputs in;
	const QString disk = QString::fromStdString(in.disk), image = QString::fromStdString(in.image),
				  seeds = QString::fromStdString(in.seeds);
	// A narrow band of the 64² map (about 4 KB), a statistics table, the meshes of two labels:
	// each file is larger than the 100 bytes allowed.
	const QStringList runs[] = {
	    {"Seg.LabelsToNarrowBand", "--labels", disk},
	    {"Seg.LabelStatistics", image, "--labels", seeds},
	    {"Seg.LabelToMesh", "--labels", seeds},
	};
	// The host names the reason in the user's language, as the system gives it.
	const std::string reason = TestSupport::childSystemMessage(EFBIG);
	for (const QStringList& arguments : runs)
	{
		fs::remove_all(in.out);
		HostTest::Result r;
		{
			const TestSupport::FileSizeLimit limit(100);
			ASSERT_TRUE(limit.active());
			r = in.run(arguments);
		}
		const std::string id = arguments.front().toStdString();
		EXPECT_NE(r.exitCode, 0) << id << "\n" << r.out << r.err;
		EXPECT_EQ(r.out.find("wrote"), std::string::npos) << id << "\n" << r.out;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << id << "\n" << r.err;
		EXPECT_NE(r.err.find(reason), std::string::npos) << id << "\n" << r.err;
		EXPECT_EQ(in.written(), std::vector<std::string>{}) << id;
	}
}

TEST(HostWriteFailure, AnOutputFolderThatTakesNoFilesIsRefusedBeforeComputing)
{
	WriteFailureInputs in;
	// /proc takes no new files, not even from root; a folder without write permission stops
	// everyone but root.
	std::vector<fs::path> folders = {"/proc/self"};
	const fs::path readOnly = in.root / "read-only";
	fs::create_directory(readOnly);
	fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
	if (::geteuid() != 0)
		folders.push_back(readOnly);
	for (const fs::path& folder : folders)
	{
		const auto r = HostTest::runHost({"run", "Seg.LabelsToNarrowBand", "--labels", QString::fromStdString(in.disk),
										  "--out", QString::fromStdString(folder.string()), "--plugins",
										  QUORVANE_PLUGIN_DIR, "--quiet"});
		EXPECT_NE(r.exitCode, 0) << folder;
		EXPECT_EQ(r.out.find("computed"), std::string::npos) << folder << "\n" << r.out;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
		EXPECT_NE(r.err.find("cannot write in output folder '" + folder.string() + "'"), std::string::npos) << r.err;
	}
	fs::permissions(readOnly, fs::perms::owner_all);
}

TEST(HostWriteFailure, AnOutputThatCannotBeWrittenDoesNotCostTheOthers)
{
	WriteFailureInputs in;
	// The second mesh's file name is taken by a folder: the first mesh is still written.
	fs::create_directories(in.out / "output-1-Mesh_2.ply");
	const auto r = in.run({"Seg.LabelToMesh", "--labels", QString::fromStdString(in.seeds)});
	EXPECT_NE(r.exitCode, 0) << r.out << r.err;
	EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
	EXPECT_NE(r.err.find("output-1-Mesh_2.ply"), std::string::npos) << r.err;
	EXPECT_NE(TestSupport::fileText(in.out / "output-0-Mesh_1.ply").find("comment name Mesh 1\n"), std::string::npos)
		<< r.out;
}

TEST(HostWriteFailure, DebugVectorsAreWrittenAsTablesBesideTheLabelMap)
{
	WriteFailureInputs in;
	const auto r = in.run({"Seg.HistogramIntensityClustering", QString::fromStdString(in.image), "--set", "debugOutput=true"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	EXPECT_TRUE(fs::exists(in.out / "output-3.mha")) << r.out;
	// The histogram counts every voxel of the 16 × 16 × 12 image once.
	std::ifstream table(in.out / "output-0-Histogram.csv");
	std::string line;
	ASSERT_TRUE(std::getline(table, line));
	EXPECT_EQ(line, "index,value\r");
	double total = 0.0;
	while (std::getline(table, line))
		total += std::stod(line.substr(line.find(',') + 1));
	EXPECT_EQ(total, 16.0 * 16.0 * 12.0);
}

TEST(HostWriteFailure, AnInputMarkedInPlaceIsWritten)
{
	WriteFailureInputs in;
	// Marking an image as a label map changes only its modality; the result is that image.
	const auto r = in.run({"Seg.MarkAsLabelMap", QString::fromStdString(in.disk), "--set", "swapBackgroundValues=false"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	const auto original = HostTest::readImages(in.disk);
	const auto marked = HostTest::readImages((in.out / "disk.mha").string());
	ASSERT_TRUE(marked) << r.out;
	ASSERT_TRUE(original);
	EXPECT_EQ(HostTest::valuesOf(*marked), (std::set<int>{0, 1, 2}));
	const auto& a = static_cast<const TypedImage<uint8_t>&>(*original->mem(0));
	const auto& b = static_cast<const TypedImage<uint8_t>&>(*marked->mem(0));
	ASSERT_EQ(a.elementCount(), b.elementCount());
	EXPECT_TRUE(std::equal(a.pointer(), a.pointer() + a.elementCount(), b.pointer()));
}
