// Every id that takes an image and a label map, run by the host on one slice and its seeds saved
// as PNG (no units), MetaImage and NIfTI (millimetres) at the same placement: the grid decides
// whether a label map fits its image, never the file format. With the image's format fixed, each
// format of the label map gives what the label map of the image's own format gives: success, the
// same output files and, in them, the same voxels (or the same bytes, for tables and meshes).
// The seeds one voxel off the image's grid are refused by every id, in every format that can hold
// them there, with one line naming the grid and nothing written.
#include "HostTestSupport.h"
#include "SideBySideRuns.h"

#include "sdk/lib/image/GridGeometry.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	const std::vector<std::string> formatPairExtensions = {".png", ".mha", ".nii"};
	const char* const offGridExtensions[] = {".mha", ".nii"};

	/// A bright disc of radius 9 on a dark ground (with a gentle ramp, so that no two regions are
	/// flat) as an 8-bit slice of 32 × 32, and its seeds: 1 in the disc's middle, 2 along the left
	/// and right edges.
	void writeFormatPairInputs(const fs::path& root)
	{
		auto grey = TypedImage<uint8_t>::create(ImageDescriptor(PixelType::UByte, 32, 32, 1));
		auto seeds = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 32, 32, 1));
		for (int y = 0; y < 32; ++y)
			for (int x = 0; x < 32; ++x)
			{
				const bool inside = std::hypot(x - 15.5, y - 15.5) < 9.0;
				grey->at(x, y, 0) = uint8_t((inside ? 180 : 40) + (x + 2 * y) % 7);
				if (std::abs(x - 15) <= 1 && std::abs(y - 15) <= 1)
					seeds->at(x, y, 0) = 1;
				else if (x == 0 || x == 31)
					seeds->at(x, y, 0) = 2;
			}
		const std::pair<const char*, std::shared_ptr<MemImage>> frames[] = {{"image", std::move(grey)},
																			 {"seeds", std::move(seeds)}};
		for (const auto& [name, frame] : frames)
		{
			// The other formats hold what the host reads from the PNG file: its placement too.
			const fs::path png = root / (std::string(name) + ".png");
			ASSERT_TRUE(ImageFileIO::write(SharedImageSet(frame), png));
			auto read = ImageFileIO::read(png);
			ASSERT_TRUE(read) << read.error();
			for (const char* extension : {".mha", ".nii"})
				ASSERT_TRUE(ImageFileIO::write(*read.value(), root / (std::string(name) + extension)));
		}
		// The seeds one voxel along x off the image's grid, in the formats that hold a placement.
		auto read = ImageFileIO::read(root / "seeds.png");
		ASSERT_TRUE(read) << read.error();
		SharedImage& placed = *read.value()->get(0);
		GridGeometry shifted = GridGeometry::fromFrameMatrix(placed.matrix(), placed.descriptor());
		shifted.origin += shifted.direction.col(0) * placed.descriptor().spacing.x();
		placed.setMatrix(shifted.frameMatrix(placed.descriptor()));
		for (const char* extension : offGridExtensions)
			ASSERT_TRUE(ImageFileIO::write(*read.value(), root / (std::string("shifted-seeds") + extension)));
	}

	/// The files a run wrote, by name without the extension (a result is written in the format
	/// of its input): the voxel values of each image (as text), the bytes of anything else.
	std::map<std::string, std::string> formatPairOutputs(const fs::path& folder)
	{
		std::map<std::string, std::string> files;
		if (!fs::is_directory(folder))
			return files;
		for (const auto& entry : fs::directory_iterator(folder))
		{
			const std::string name = entry.path().stem().string();
			const auto known = ImageFileIO::extensions();
			if (std::find(known.begin(), known.end(), entry.path().extension().string()) == known.end())
			{
				files[name] = TestSupport::fileText(entry.path());
				continue;
			}
			auto image = ImageFileIO::read(entry.path());
			EXPECT_TRUE(image) << entry.path() << ": " << image.error();
			if (!image)
				continue;
			std::string values;
			const SharedImageSet& set = *image.value();
			for (int f = 0; f < set.size(); ++f)
				for (size_t i = 0; i < set.mem(f)->elementCount(); ++i)
					values += std::to_string(set.mem(f)->descriptor().storageToOriginal(set.mem(f)->valueAt(i))) + " ";
			files[name] = values;
		}
		return files;
	}

	struct FormatPairId
	{
		std::string id;
		std::vector<std::string> settings;
	};

	/// Every id that takes an image and a label map, with the settings that make it write.
	const std::vector<FormatPairId> formatPairIds = {
		{"Seg.GraphBasedSegmentation", {"Verbose=0"}},
		{"Seg.InteractiveSegmentation", {}},
		{"Seg.InteractiveSegmentationWatershed", {}},
		{"Seg.WatershedSegmentation", {}},
		{"Seg.LabelStatistics", {}},
		{"Seg.ImageMatting", {}},
		{"Seg.MakeCompatibleLabelMap", {}},
	};

	struct FormatPairRun
	{
		const FormatPairId* id;
		std::string imageFormat, labelFormat;
		fs::path out;
	};

	TestSupport::ShellCommand formatPairCommand(const fs::path& root, const FormatPairRun& r, const std::string& seeds)
	{
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE, "run", r.id->id, (root / ("image" + r.imageFormat)).string(), "--labels",
							 (root / (seeds + r.labelFormat)).string()};
		for (const std::string& setting : r.id->settings)
			command.arguments.insert(command.arguments.end(), {"--set", setting});
		command.arguments.insert(command.arguments.end(),
								 {"--out", r.out.string(), "--plugins", QUORVANE_PLUGIN_DIR, "--quiet"});
		return command;
	}
}

namespace
{
	/// Runs every id on the image in each format with the label map `seeds` in each of
	/// `labelFormats`, and gives each run with what the host did, by id and formats.
	std::map<std::string, TestSupport::ShellResult> runFormatPairs(const fs::path& root,
																	const std::vector<std::string>& labelFormats,
																	const std::string& seeds,
																	std::vector<FormatPairRun>& runs)
	{
		writeFormatPairInputs(root);
		for (const FormatPairId& id : formatPairIds)
			for (const std::string& imageFormat : formatPairExtensions)
				for (const std::string& labelFormat : labelFormats)
					runs.push_back({&id, imageFormat, labelFormat, root / "out" / (id.id + imageFormat + labelFormat)});
		auto commandOf = [&](const FormatPairRun& r, size_t) { return formatPairCommand(root, r, seeds); };
		std::map<std::string, TestSupport::ShellResult> results;
		auto keep = [&](const FormatPairRun& r, const TestSupport::ShellResult& result)
		{ results[r.id->id + r.imageFormat + r.labelFormat] = result; };
		HostTest::runSideBySide<FormatPairRun>(runs, 4, std::chrono::seconds(300), commandOf, keep);
		return results;
	}
}

TEST(HostFormatPairs, EveryIdTakingAnImageAndALabelMapTakesEveryFormatOnTheSameGrid)
{
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();
	std::vector<FormatPairRun> runs;
	const auto results = runFormatPairs(root, formatPairExtensions, "seeds", runs);

	for (const FormatPairRun& r : runs)
	{
		const std::string what = r.id->id + " on image" + r.imageFormat + " with seeds" + r.labelFormat;
		const TestSupport::ShellResult& result = results.at(r.id->id + r.imageFormat + r.labelFormat);
		EXPECT_EQ(result.shellStatus(), 0) << what << "\n" << result.out << result.err;
		const FormatPairRun& reference = *std::find_if(runs.begin(), runs.end(), [&](const FormatPairRun& other)
			{ return other.id == r.id && other.imageFormat == r.imageFormat && other.labelFormat == r.imageFormat; });
		const auto want = formatPairOutputs(reference.out);
		EXPECT_FALSE(want.empty()) << what << ": the run with seeds of the image's format wrote nothing";
		EXPECT_EQ(formatPairOutputs(r.out), want) << what;
	}
}

TEST(HostFormatPairs, EveryIdTakingAnImageAndALabelMapRefusesOneOffItsGridInEveryFormat)
{
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();
	std::vector<FormatPairRun> runs;
	const auto results = runFormatPairs(root, {std::begin(offGridExtensions), std::end(offGridExtensions)},
										"shifted-seeds", runs);

	for (const FormatPairRun& r : runs)
	{
		const std::string what = r.id->id + " on image" + r.imageFormat + " with shifted seeds" + r.labelFormat;
		const TestSupport::ShellResult& result = results.at(r.id->id + r.imageFormat + r.labelFormat);
		EXPECT_NE(result.shellStatus(), 0) << what << "\n" << result.out;
		EXPECT_EQ(TestSupport::lineCount(result.err), 1) << what << "\n" << result.err;
		EXPECT_NE(result.err.find("grid"), std::string::npos) << what << "\n" << result.err;
		EXPECT_TRUE(formatPairOutputs(r.out).empty()) << what;
	}
}
