// Every file one run writes has a name of its own: outputs, changed inputs and tables never take
// each other's names (nor an input's), and the "wrote" lines name the files that are on disk.
#include "BallInputs.h"

#include "sdk/lib/image/PixelType.h"

#include <gtest/gtest.h>

#include <filesystem>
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
	const Case cases[] = {
	    {"seeds elsewhere named like output 0", "elsewhere/output-0.mha", {"output-0.mha"}, "output-0-1.mha"},
	    {"seeds in the output folder named like output 0", "out/output-0.mha", {"output-0-1.mha"}, "output-0-2.mha"},
	    {"seeds named like the renamed output 0", "out/output-0-1.mha", {"output-0.mha"}, "output-0-1-1.mha"},
	    {"seeds named like output 0 with another extension", "elsewhere/output-0.nii", {"output-0.mha"}, "output-0-1.mha"},
	    {"seeds under the longest name a folder takes", longStem + ".mha", {"output-0.mha"}, longStem + ".mha"},
	    {"seeds under a plain name", "seeds.mha", {"output-0.mha"}, "seeds.mha"},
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
