// The host's settings and inputs: settings are applied in order and checked against what the
// algorithm publishes, inputs that are no image files or carry no finite voxel are refused, and
// algorithms the command line cannot serve are refused before anything is read.
#include "BallInputs.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/sdk/ml/TinyModel.h"


#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	// The ball and its seeds, and the ball again as a CT image.
	struct SettingsInputs : HostTest::BallInputs
	{
		// The base class is constructed before this initializer runs, so `root` already holds the
		// inputs' folder here.
		std::string ct = (root / "ct.mha").string();

		SettingsInputs()
		{
			// This changes the phantom held by the base in place, so `ph.image` stays a CT image
			// for the rest of the test. Write anything that needs the ball without this modality
			// before this line.
			ph.image->setModality(Data::CT);
			EXPECT_TRUE(ImageFileIO::write(*ph.image, ct));
		}
	};

}

TEST(HostSettings, AKeyThatAnEarlierSettingRevealsIsTaken)
{
	SettingsInputs in;
	// The order of the two settings is the point: "maxNumIter" can be set only once
	// "showAdvancedControls" has taken effect, so a host that checked all keys up front against
	// the initial list would fail here with "no parameter".
	const auto r = in.run({"Seg.ConvolutionalCRF", QString::fromStdString(in.image), "--labels",
						   QString::fromStdString(in.seeds), "--set", "showAdvancedControls=true", "--set", "maxNumIter=3"});
	EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
	EXPECT_EQ(r.err.find("no parameter"), std::string::npos) << r.err;
}

TEST(HostSettings, RepeatedNonFiniteAndOutOfListValuesAreRefusedBeforeComputing)
{
	SettingsInputs in;
	const QString image = QString::fromStdString(in.image), seeds = QString::fromStdString(in.seeds),
				  ct = QString::fromStdString(in.ct);
	// Each row pairs a command line with the fragment its one error line must hold, so rewording a
	// message in the host means changing it here too.
	struct Case
	{
		QStringList arguments;
		const char* expected;
	};
	// Each row leaves a single reason for refusal. Both radii are valid alone (1 to 15), so only
	// the repetition can be at fault; -1 and 2 lie one step past either end of 0 to 1. A nan
	// compares false with any bound, so a plain "below minimum or above maximum" test would let it
	// through, which is why it has a message of its own.
	const Case cases[] = {
	    {{"Seg.ConvolutionalCRF", image, "--labels", seeds, "--set", "radius=2", "--set", "radius=3"},
	     "\"radius\" is given twice"},
	    {{"Seg.ConvolutionalCRF", image, "--labels", seeds, "--set", "outputMode=-1"}, "outside the range from 0 to 1"},
	    {{"Seg.ConvolutionalCRF", image, "--labels", seeds, "--set", "outputMode=2"}, "outside the range from 0 to 1"},
	    // "threshold" holds no value until one is set.
	    {{"Seg.SkinSegmentation", ct, "--set", "threshold=nan"}, "not a finite number"},
	    {{"Seg.SkinSegmentation", ct, "--set", "threshold=-inf"}, "not a finite number"},
	};
	for (const Case& c : cases)
	{
		const auto r = in.run(c.arguments);
		EXPECT_NE(r.exitCode, 0) << c.arguments.join(' ').toStdString() << "\n" << r.out;
		// Exactly one line: a second message, from the algorithm or a library, fails the test just
		// as silence does.
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
		EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
		// The refusal has to come before the work; "computed" in the report would mean the
		// algorithm had already run.
		EXPECT_EQ(r.out.find("computed"), std::string::npos) << r.out;
	}
}

TEST(HostSettings, AnUnknownKeyIsRefusedListingEveryKeyWithItsValueKindAndRange)
{
	SettingsInputs in;
	const QString image = QString::fromStdString(in.image), seeds = QString::fromStdString(in.seeds);
	struct Case
	{
		QStringList settings;
		// Fragments of the one error line, each searched from its start, so their order here does
		// not matter.
		std::vector<std::string> listed;
	};
	// The random walker's settings are plain members, published as texts alone; the network's
	// are typed parameters, with an enumeration, and show their advanced ones once asked to.
	const Case cases[] = {
	    {{"Seg.GraphBasedSegmentation", image, "--labels", seeds, "--set", "?=0"},
	     {"algorithm has no parameter \"?\"; its parameters: \"Solver ID\" = 4 (whole number from 0 to 7); ",
	      "\"Adaptiveness\" = 100 (number from 0 to 999)", "\"Solver Tolerance\" = 1e-05 (number from 1e-15 to 1)",
	      "\"Prior Weight\" = 0 (number at least 0)", "\"Verbose\" = 1 (switch)",
	      "\"Auto-Accept Segmentation\" = 1 (switch)"}},
	    {{"Seg.ConvolutionalCRF", image, "--labels", seeds, "--set", "showAdvancedControls=true", "--set", "?=0"},
	     {"\"radius\" = 3 (whole number from 1 to 15)", "\"adaptiveness\" = 0.5 (number from 0 to 1)",
	      "\"outputMode\" = 0 (entry 0 to 1: Labelmap, Probability)", "\"showAdvancedControls\" = 1 (switch)",
	      "\"labelCompatibilites\" = \"\" (text)"}},
	};
	for (const Case& c : cases)
	{
		// "?" names no parameter, which makes the host list those there are. In the second row the
		// preceding setting has already been applied, so the listing shows "showAdvancedControls"
		// with the value 1 and not its initial one.
		const auto r = in.run(c.settings);
		const std::string what = c.settings.join(' ').toStdString();
		EXPECT_NE(r.exitCode, 0) << what << "\n" << r.out;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
		for (const std::string& entry : c.listed)
			EXPECT_NE(r.err.find(entry), std::string::npos) << what << ": " << entry << "\n" << r.err;
	}
}

TEST(HostInputs, DevicesFifosAndImagesWithoutAFiniteVoxelAreRefusedSayingWhatTheyAre)
{
	SettingsInputs in;
	const fs::path pipe = in.root / "pipe.mha";
	// Nothing ever writes to this pipe. Opening a FIFO for reading normally blocks until a writer
	// comes, so a host that opened it before checking its kind could hang the test instead of
	// failing it.
	ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
	auto nan = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 8, 8, 4));
	std::fill(nan->pointer(), nan->pointer() + nan->elementCount(), std::numeric_limits<float>::quiet_NaN());
	// 255 of the 256 voxels are NaN and one is infinite, so a check that looked for NaN alone
	// would wrongly accept the image.
	nan->pointer()[5] = std::numeric_limits<float>::infinity();
	const fs::path empty = in.root / "nan.mha";
	// The set takes over the image, so `nan` is empty from here on. The assertion ends the test
	// early because the last case needs this file.
	ASSERT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(nan))), empty));
	struct Case
	{
		QStringList arguments;
		// A `std::string` and not a `const char*`, since one expected text is put together at run
		// time from the file's path and must outlive the table's construction.
		std::string expected;
	};
	const Case cases[] = {
	    {{"Seg.LabelToMesh", QString::fromStdString(pipe.string())}, "a FIFO (named pipe)"},
	    {{"Seg.LabelToMesh", "--labels", QString::fromStdString(pipe.string())}, "a FIFO (named pipe)"},
	    // The kind of file is told before its name is looked at.
	    {{"Seg.LabelToMesh", "/dev/null"}, "\"/dev/null\": a character device, not a regular file"},
	    {{"Seg.LabelToMesh", "--labels", "/dev/null"}, "\"/dev/null\": a character device, not a regular file"},
	    {{"Seg.WatershedSegmentation", QString::fromStdString(empty.string()), "--labels",
	      QString::fromStdString(in.seeds)},
	     "'" + empty.string() + "' cannot be used: the image has no finite voxel"},
	};
	for (const Case& c : cases)
	{
		const auto r = in.run(c.arguments);
		EXPECT_NE(r.exitCode, 0) << r.out;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
		EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
		// Neither message fits: the paths exist, and the kind of file or its voxels are the
		// reason, not the name's ending.
		EXPECT_EQ(r.err.find("no such file"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("unknown image file type"), std::string::npos) << r.err;
		EXPECT_EQ(r.out.find("computed"), std::string::npos) << r.out;
	}
}

TEST(HostInputs, SeededInteractiveSegmentationsAskForTheirSeedsAndComputeWithThem)
{
	SettingsInputs in;
	for (const char* id : {"Seg.InteractiveSegmentation", "Seg.InteractiveSegmentationWatershed"})
	{
		// Without seeds the host must name the missing option itself; "computes nothing" would be
		// a misleading answer, as the same id does compute in the second run below.
		const auto without = in.run({id, QString::fromStdString(in.image)});
		EXPECT_NE(without.exitCode, 0) << id;
		EXPECT_EQ(TestSupport::lineCount(without.err), 1) << without.err;
		EXPECT_NE(without.err.find(std::string(id) + " needs a label map of seeds (--labels FILE)"), std::string::npos)
			<< without.err;
		EXPECT_EQ(without.err.find("computes nothing"), std::string::npos) << without.err;
		EXPECT_EQ(without.out.find("computed"), std::string::npos) << without.out;

		const auto with = in.run({id, QString::fromStdString(in.image), "--labels", QString::fromStdString(in.seeds), "--set",
								  "Auto-Accept Segmentation=1"});
		EXPECT_EQ(with.exitCode, 0) << id << "\n" << with.out << with.err;
		// The result carries the seed file's name, not the image's.
		EXPECT_TRUE(fs::exists(in.out / "seeds.mha")) << with.out;
	}
}

TEST(HostInputs, AlgorithmsTheCommandLineCannotServeAreRefusedBeforeReading)
{
	SettingsInputs in;
	for (const char* id : {"Seg.Labeling", "Seg.LabelMapIsolineRenderer", "Seg.StructuresView",
						   "Seg.LineToIsosurfaceIntersection", "Seg.SplineLabelPainter", "Seg.FitShape",
						   "Seg.LabelToFrameBasedPointCloud"})
	{
		// The input does not even exist: the refusal comes first.
		const auto r = in.run({id, QString::fromStdString((in.root / "absent.mha").string())});
		EXPECT_NE(r.exitCode, 0) << id;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
		EXPECT_NE(r.err.find(std::string(id) + " cannot give a result from the command line: "), std::string::npos)
			<< r.err;
		// Even the report of loaded inputs would show up here, so empty output backs up that
		// nothing was read.
		EXPECT_EQ(r.out, "") << r.out;
	}
}

TEST(HostInputs, AFailingNetworkRunIsOneLineOfTheHosts)
{
	SettingsInputs in;
	// A network for one channel given an RGB image.
	const std::string config = Quorvane::Testing::writeTinyModel(in.dir, 8, 8, 1, {{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f}});
	// Channels that differ: an RGB picture whose channels are all equal is read as grey.
	auto rgb = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 8, 8, 1, 3));
	// Only channel 0 is filled, with 0, 30, 60 repeating along x; at x = 4 the pixel is (30, 0,
	// 0). The other two channels stay zero, so the picture cannot pass for grey and match the
	// one-channel network.
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 8; ++x)
			rgb->at(x, y, 0, 0) = uint8_t(30 * (x % 3));
	const fs::path picture = in.root / "rgb.png";
	ASSERT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(rgb))), picture));
	const auto r = in.run({"ML.MachineLearningModel", QString::fromStdString(picture.string()), "--set",
						   QString::fromStdString("configPath=" + config)});
	EXPECT_NE(r.exitCode, 0) << r.out;
	EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
	// `rfind` with position 0 can match only at the very start, so this is a prefix test. Together
	// with the line count it shows that the single line is the host's own and that no library
	// message stands before or after it.
	EXPECT_EQ(r.err.rfind("quorvane: ", 0), 0u) << r.err;
}
