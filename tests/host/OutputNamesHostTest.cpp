// Every file one run writes has a name of its own: outputs, changed inputs and tables never take
// each other's names (nor an input's), and the "wrote" lines name the files that are on disk.
#include "BallInputs.h"

#include "sdk/lib/image/PixelType.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// The files a run's "wrote" lines name, in order (the note after a name left out).
	std::vector<std::string> outputNamesWritten(const std::string& out)
	{
		std::vector<std::string> names;
		std::istringstream lines(out);
		for (std::string line; std::getline(lines, line);)
			if (line.rfind("wrote ", 0) == 0 && line.find(" file(s) in ") == std::string::npos)
				names.push_back(line.substr(6, line.find(" (") == std::string::npos ? std::string::npos : line.find(" (") - 6));
		return names;
	}

	/// Voxels with a label (not 0) in the first frame of a label map.
	size_t outputNamesLabelled(const SharedImageSet& set)
	{
		size_t count = 0;
		for (size_t i = 0; i < set.mem(0)->elementCount(); ++i)
			count += set.mem(0)->valueAt(i) != 0;
		return count;
	}
}

TEST(HostOutputNames, NoFileOfARunTakesTheNameOfAnotherOrOfAnInput)
{
	// The graph-based segmentation writes its probability map (float) as output 0 and the seeds,
	// accepted in place, as a changed input (unsigned 8-bit); the seeds are named like an output.
	struct Case
	{
		const char* what;
		std::string seedsAt;                  ///< where the seeds are, relative to the inputs' folder
		std::vector<std::string> probability; ///< expected names in "out", in the order written
		std::string changedSeeds;
	};
	const std::string longStem(251, 's');
	// 251 bytes whose 249th and 250th lie inside a 4-byte character.
	std::string longWide = "ab";
	for (int i = 0; i < 62; ++i)
		longWide += "\xF0\x9F\x98\x80";
	longWide += "c";
	const Case cases[] = {
	    {"seeds elsewhere named like output 0", "elsewhere/output-0.mha", {"output-0.mha"}, "output-0-1.mha"},
	    {"seeds in the output folder named like output 0", "out/output-0.mha", {"output-0-1.mha"}, "output-0-2.mha"},
	    {"seeds named like the renamed output 0", "out/output-0-1.mha", {"output-0.mha"}, "output-0-1-1.mha"},
	    {"seeds named like output 0 with another extension", "elsewhere/output-0.nii", {"output-0.mha"}, "output-0-1.mha"},
	    {"seeds under the longest name a folder takes", longStem + ".mha", {"output-0.mha"}, longStem + ".mha"},
	    {"seeds under a plain name", "seeds.mha", {"output-0.mha"}, "seeds.mha"},
	    {"seeds in the output folder under a 251-byte stem", "out/" + longStem + ".mha", {"output-0.mha"},
	     longStem.substr(0, 249) + "-1.mha"},
	    {"seeds in the output folder under a 251-byte stem of 4-byte characters", "out/" + longWide + ".mha",
	     {"output-0.mha"}, longWide.substr(0, 246) + "-1.mha"},
	};
	for (const Case& c : cases)
	{
		HostTest::BallInputs in;
		const fs::path seeds = in.root / c.seedsAt;
		fs::create_directories(seeds.parent_path());
		ASSERT_TRUE(ImageFileIO::write(*in.ph.labels, seeds)) << c.what;
		const auto r = in.run({"Seg.GraphBasedSegmentation", QString::fromStdString(in.image), "--labels",
							   QString::fromStdString(seeds.string()), "--set", "Export Probability=1", "--set",
							   "Auto-Accept Segmentation=1", "--set", "Verbose=0"});
		ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;

		std::vector<std::string> expected;
		for (const std::string& name : c.probability)
			expected.push_back((in.out / name).string());
		expected.push_back((in.out / c.changedSeeds).string());
		EXPECT_EQ(outputNamesWritten(r.out), expected) << c.what << "\n" << r.out;
		EXPECT_NE(r.out.find("wrote " + std::to_string(expected.size()) + " file(s)"), std::string::npos)
			<< c.what << "\n" << r.out;

		// Each name holds what was written under it; the seeds file itself is as it was.
		const auto probability = HostTest::readImages((in.out / c.probability.front()).string());
		const auto changed = HostTest::readImages((in.out / c.changedSeeds).string());
		const auto original = HostTest::readImages(seeds.string());
		ASSERT_TRUE(probability && changed && original) << c.what << "\n" << r.out;
		EXPECT_EQ(probability->mem(0)->type(), PixelType::Float) << c.what;
		EXPECT_EQ(changed->mem(0)->type(), PixelType::UByte) << c.what;
		EXPECT_EQ(outputNamesLabelled(*original), outputNamesLabelled(*in.ph.labels)) << c.what;
		EXPECT_GT(outputNamesLabelled(*changed), outputNamesLabelled(*in.ph.labels)) << c.what;
	}
}

namespace
{
	std::string outputNamesBytes(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}
}

TEST(HostOutputNames, DataFilesOfAMetaImageInputAreNeverWrittenOver)
{
	// The seeds are a MetaImage header in the output folder whose voxels lie in other files there:
	// each of those is read by the run and keeps its bytes; outputs take other names.
	struct Case
	{
		const char* what;
		std::string header;
		std::vector<std::string> dataFiles;
		std::string probability;
		std::string changedSeeds;
	};
	const Case cases[] = {
	    {"img.mhd with its data in img.mha", "img.mhd", {"img.mha"}, "output-0.mha", "img-1.mha"},
	    {"a data file named like output 0", "seeds.mhd", {"output-0.mha"}, "output-0-1.mha", "seeds.mha"},
	    // One file per slice of the 12, as LIST (pieces of NDims - 1 dimensions) names them.
	    {"a LIST whose second piece is named like output 0", "list.mhd",
	     {"slice0.raw", "output-0.mha", "slice2.raw", "slice3.raw", "slice4.raw", "slice5.raw", "slice6.raw",
	      "slice7.raw", "slice8.raw", "slice9.raw", "slice10.raw", "slice11.raw"},
	     "output-0-1.mha", "list.mha"},
	};
	for (const Case& c : cases)
	{
		HostTest::BallInputs in;
		fs::create_directories(in.out);
		ASSERT_TRUE(ImageFileIO::write(*in.ph.labels, in.out / "plain.mhd")) << c.what;
		const std::string voxels = outputNamesBytes(in.out / "plain.raw");
		std::string header = outputNamesBytes(in.out / "plain.mhd");
		fs::remove(in.out / "plain.mhd");
		fs::remove(in.out / "plain.raw");
		const size_t line = header.find("ElementDataFile = plain.raw");
		ASSERT_NE(line, std::string::npos) << header;
		std::string names = c.dataFiles.size() == 1 ? c.dataFiles.front() : "LIST";
		const size_t piece = voxels.size() / c.dataFiles.size();
		for (size_t i = 0; i < c.dataFiles.size(); ++i)
		{
			std::ofstream(in.out / c.dataFiles[i], std::ios::binary) << voxels.substr(i * piece, piece);
			if (c.dataFiles.size() > 1)
				names += "\n" + c.dataFiles[i];
		}
		header.replace(line, header.size() - line, "ElementDataFile = " + names + "\n");
		const fs::path seeds = in.out / c.header;
		std::ofstream(seeds, std::ios::binary) << header;
		const auto before = HostTest::readImages(seeds.string());
		ASSERT_TRUE(before) << c.what;

		const auto r = in.run({"Seg.GraphBasedSegmentation", QString::fromStdString(in.image), "--labels",
							   QString::fromStdString(seeds.string()), "--set", "Export Probability=1", "--set",
							   "Auto-Accept Segmentation=1", "--set", "Verbose=0"});
		ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;
		EXPECT_EQ(outputNamesWritten(r.out),
				  (std::vector<std::string>{(in.out / c.probability).string(), (in.out / c.changedSeeds).string()}))
			<< c.what << "\n" << r.out;
		for (size_t i = 0; i < c.dataFiles.size(); ++i)
			EXPECT_EQ(outputNamesBytes(in.out / c.dataFiles[i]), voxels.substr(i * piece, piece)) << c.what;
		const auto after = HostTest::readImages(seeds.string());
		ASSERT_TRUE(after) << c.what;
		EXPECT_EQ(outputNamesLabelled(*after), outputNamesLabelled(*before)) << c.what;
	}
}

TEST(HostOutputNames, OutputFolderIsCreatedWhereTheSystemResolvesItsPath)
{
	// --out of/deeplink/../brandnew with deeplink a link to elsewhere/deep: ".." leads out of
	// elsewhere/deep, so the run creates elsewhere/brandnew (as mkdir -p does), not of/brandnew.
	HostTest::BallInputs in;
	fs::create_directories(in.root / "of");
	fs::create_directories(in.root / "elsewhere" / "deep");
	fs::create_directory_symlink(in.root / "elsewhere" / "deep", in.root / "of" / "deeplink");
	struct Case
	{
		const char* what;
		std::string out;
		fs::path created;
		fs::path notCreated;
	};
	const Case cases[] = {
	    {"through a link, then ..", "of/deeplink/../brandnew", in.root / "elsewhere" / "brandnew", in.root / "of" / "brandnew"},
	    {"through a link, a new folder, then ..", "of/deeplink/../newer/../brandnew2",
	     in.root / "elsewhere" / "brandnew2", in.root / "of" / "brandnew2"},
	    {"through a link into a new folder", "of/deeplink/new", in.root / "elsewhere" / "deep" / "new", in.root / "of" / "new"},
	};
	for (const Case& c : cases)
	{
		const auto r = HostTest::runAlgorithm({"Seg.GraphBasedSegmentation", QString::fromStdString(in.image),
											   "--labels", QString::fromStdString(in.seeds), "--set",
											   "Export Probability=1", "--set", "Verbose=0", "--out",
											   QString::fromStdString((in.root / c.out).string())});
		ASSERT_EQ(r.exitCode, 0) << c.what << "\n" << r.out << r.err;
		EXPECT_TRUE(fs::exists(c.created / "output-0.mha")) << c.what << "\n" << r.out;
		EXPECT_FALSE(fs::exists(c.notCreated)) << c.what;
	}
}
