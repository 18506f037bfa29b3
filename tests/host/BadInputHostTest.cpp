// The host on bad settings, unusable output places and label maps off the image's grid: every
// failure is refused before anything is written, as one line naming what is wrong.
#include "BallInputs.h"

#include "sdk/lib/image/GridGeometry.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/support/FileText.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <Eigen/Geometry>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	// A noisy ball with object and background seeds, as an image and a seed file, in a folder of
	// their own; runs write into "out" beside them unless told otherwise.
	struct Inputs : HostTest::BallInputs
	{
		// The dot inside the stem matters: the test that writes beside the inputs expects
		// "seeds.v1-1.mha", which a stem cut at its first dot would not give.
		Inputs()
			: BallInputs("seeds.v1.mha")
		{
		}

		/// Writes the seeds again, placed by `geometry` instead of on the image's grid.
		std::string movedSeeds(const GridGeometry& geometry, const std::string& name)
		{
			// Only the clone's matrix changes, so the voxels stay the same and ph.labels keeps its
			// place for later calls. The path is returned even when the write fails, with the
			// failure recorded by EXPECT_TRUE.
			auto moved = ph.labels->clone();
			moved->get(0)->setMatrix(geometry.frameMatrix(moved->get(0)->descriptor()));
			const std::string path = (root / name).string();
			EXPECT_TRUE(ImageFileIO::write(*moved, path));
			return path;
		}

		// Runs algorithm `id` on the ball image with a label map; empty `labels` stands for the
		// ball's own seeds. The default output folder is added only when `arguments` has no
		// separate "--out" element, so a test can choose its own.
		HostTest::Result run(const QString& id, QStringList arguments, const std::string& labels = {}) const
		{
			QStringList all = {"run", id, QString::fromStdString(image), "--labels",
							   QString::fromStdString(labels.empty() ? seeds : labels)};
			all += arguments;
			if (!arguments.contains("--out"))
				all += QStringList{"--out", QString::fromStdString(out.string())};
			all += QStringList{"--plugins", QUORVANE_PLUGIN_DIR, "--quiet"};
			return HostTest::runHost(all);
		}
	};

}

TEST(HostBadInput, SettingsOfTheWrongTypeOrOutOfRangeAreRefusedWithOneLineNamingTheKey)
{
	Inputs in;
	struct Case
	{
		const char* id;
		const char* setting;
		const char* key;
		// Null skips the check of the wording; the exit code, the single line and the quoted key
		// are checked for each row.
		const char* says = nullptr; ///< the end of the refusal, where a row checks it
	};
	// The rows cover text that is no number, a fraction or nothing where a whole number is due,
	// values outside the range (2147483648 is one more than a signed 32-bit int holds, and Num
	// Levels ends at 99), and nan or inf, which do read as floating-point values but are refused
	// all the same. The longer texts also pin the value the setting still holds after the refusal.
	const Case cases[] = {
	    {"Seg.GraphBasedSegmentation", "Solver Iterations=abc", "Solver Iterations"},
	    {"Seg.GraphBasedSegmentation", "Solver Iterations=3.5", "Solver Iterations"},
	    {"Seg.GraphBasedSegmentation", "Solver Iterations=", "Solver Iterations"},
	    {"Seg.GraphBasedSegmentation", "Solver Iterations=2147483648", "Solver Iterations"},
	    {"Seg.GraphBasedSegmentation", "Solver Iterations=0", "Solver Iterations"},
	    {"Seg.GraphBasedSegmentation", "Solver Iterations=-1", "Solver Iterations"},
	    {"Seg.GraphBasedSegmentation", "Num Levels=abc", "Num Levels"},
	    {"Seg.GraphBasedSegmentation", "Num Levels=0", "Num Levels"},
	    {"Seg.GraphBasedSegmentation", "Num Levels=1000000", "Num Levels"},
	    {"Seg.GraphBasedSegmentation", "Verbose=maybe", "Verbose",
	     "the algorithm did not take it (it holds '1'; a switch takes 1 or true, 0 or false (true and false in any case))"},
	    {"Seg.GraphBasedSegmentation", "Auto-Accept Segmentation=no", "Auto-Accept Segmentation",
	     "the algorithm did not take it (it holds '0'; a switch takes 1 or true, 0 or false (true and false in any case))"},
	    {"Seg.GraphBasedSegmentation", "Num Levels=2.5", "Num Levels",
	     "the algorithm did not take it (it holds '4'; it takes a whole number, from 1 to 99)"},
	    {"Seg.GraphBasedSegmentation", "Adaptiveness=nan", "Adaptiveness"},
	    {"Seg.GraphBasedSegmentation", "Prior Weight=inf", "Prior Weight"},
	    {"Seg.GraphBasedSegmentation", "Prior Weight=nan", "Prior Weight"},
	    {"Seg.GraphBasedSegmentation", "Export Smoothness=nan", "Export Smoothness"},
	    {"Seg.WatershedSegmentation", "Create New Labels=abc", "Create New Labels"},
	    {"Seg.LabelsToNarrowBand", "Narrow Band Width=abc", "Narrow Band Width"},
	    {"Seg.LabelsToNarrowBand", "Narrow Band Width=nan", "Narrow Band Width"},
	    {"Seg.LabelsToNarrowBand", "Narrow Band Width=-5", "Narrow Band Width"},
	    {"Seg.LabelToMesh", "Iso-Value=nan", "Iso-Value"},
	    {"Seg.LabelStatistics", "floatPrecision=40", "floatPrecision"},
	    {"Seg.IntensityClustering", "clustersMeans=0 120 220", "clustersMeans",
	     "the algorithm did not take it (it holds ''; it may take effect only given with \"clustersStd\", which holds "
	     "nothing)"},
	    {"Seg.LabelStatistics", "useGpu=yes", "useGpu",
	     "it does not convert to the setting's type (current value '0'); a switch takes 1 or true, 0 or false (true "
	     "and false in any case)"},
	};
	for (const Case& c : cases)
	{
		// These two algorithms are given the label map alone. in.run would put the ball image in
		// front of it, so their command line is built by hand below.
		const bool labelsOnly = std::string(c.id) == "Seg.LabelsToNarrowBand" || std::string(c.id) == "Seg.LabelToMesh";
		QStringList arguments = {"--set", c.setting};
		const auto r = labelsOnly ? HostTest::runHost({"run", c.id, "--labels", QString::fromStdString(in.seeds), "--set",
														c.setting, "--out",
														QString::fromStdString(in.out.string()), "--plugins", QUORVANE_PLUGIN_DIR,
														"--quiet"})
								  : in.run(c.id, arguments);
		EXPECT_NE(r.exitCode, 0) << c.setting << "\n" << r.out << r.err;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << c.setting << "\n" << r.err;
		EXPECT_NE(r.err.find(std::string("\"") + c.key + "\""), std::string::npos) << c.setting << "\n" << r.err;
		if (c.says)
		{
			// The added line break ties the text to the end of the line: more words after it would
			// fail the check.
			EXPECT_NE(r.err.find(std::string(c.says) + "\n"), std::string::npos) << c.setting << "\n" << r.err;
		}
		// The refusal has to come before the algorithm runs, so no result may be reported as
		// computed.
		EXPECT_EQ(r.out.find("computed"), std::string::npos) << c.setting << "\n" << r.out;
	}
	// Values of the right type within range are taken: "1e2" is a whole number, "true" a switch.
	const auto ok = in.run("Seg.GraphBasedSegmentation",
						   {"--set", "Solver Iterations=1e2", "--set", "Verbose=false", "--set", "Auto-Accept Segmentation=true"});
	// This run guards against a host that refuses too much: the same keys that fail above must
	// pass with good values.
	EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
}

TEST(HostBadInput, RequestedOutputsThatAreNotProducedFailTheRun)
{
	Inputs in;
	// A mesh finer than can be made is no success.
	const auto fine = in.run("Seg.GraphBasedSegmentation",
							 {"--set", "Export Mesh=1", "--set", "Export Resolution=1e-300", "--set", "Verbose=0"});
	EXPECT_NE(fine.exitCode, 0) << fine.out << fine.err;
	EXPECT_EQ(TestSupport::lineCount(fine.err), 1) << fine.err;
	// 1e-300 is a valid positive number, so the message has to be about the mesh it asks for and
	// not about the setting's type.
	EXPECT_NE(fine.err.find("too fine"), std::string::npos) << fine.err;

	// A watershed without seeds floods nothing.
	SharedImageSet empty(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(in.ph.labels->get(0)->descriptor())));
	// The blank map takes the seeds' descriptor, so it differs from a usable one in its values and
	// not in size or pixel type.
	const std::string blank = (in.root / "blank.mha").string();
	ASSERT_TRUE(ImageFileIO::write(empty, blank));
	// The blank map replaces the ball's seeds through the last argument of run.
	const auto watershed = in.run("Seg.WatershedSegmentation", {"--set", "Create New Labels=1"}, blank);
	EXPECT_NE(watershed.exitCode, 0) << watershed.out << watershed.err;
	EXPECT_EQ(TestSupport::lineCount(watershed.err), 1) << watershed.err;
	EXPECT_NE(watershed.err.find("no seeds"), std::string::npos) << watershed.err;

	// Manual labeling works in its panel; the host says so.
	const auto labeling = in.run("Seg.Labeling", {});
	EXPECT_NE(labeling.exitCode, 0);
	EXPECT_NE(labeling.err.find("in its panel"), std::string::npos) << labeling.err;
	EXPECT_EQ(TestSupport::lineCount(labeling.err), 1) << labeling.err;
}

TEST(HostBadInput, LabelMapsOffTheImagesGridAreRefused)
{
	Inputs in;
	// The seeds' own frame matrix is the starting point, so each variant differs from the image's
	// grid in one respect: here the origin, below the direction. Size and spacing still agree, and
	// a check of the dimensions alone would let both through.
	GridGeometry shifted = GridGeometry::fromFrameMatrix(in.ph.labels->get(0)->matrix(), in.ph.labels->get(0)->descriptor());
	shifted.origin += Eigen::Vector3d(100, 0, 0);
	GridGeometry rotated = GridGeometry::fromFrameMatrix(in.ph.labels->get(0)->matrix(), in.ph.labels->get(0)->descriptor());
	rotated.direction = Eigen::AngleAxisd(EIGEN_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
	// Both files are written while this list is built, before the first run, and so need different
	// names.
	for (const std::string& labels : {in.movedSeeds(shifted, "far.mha"), in.movedSeeds(rotated, "turned.mha")})
	{
		for (const char* id : {"Seg.GraphBasedSegmentation", "Seg.WatershedSegmentation", "Seg.LabelStatistics"})
		{
			const auto r = in.run(id, {}, labels);
			EXPECT_NE(r.exitCode, 0) << id << " " << labels << "\n" << r.out;
			EXPECT_NE(r.err.find("does not lie on the grid"), std::string::npos) << id << "\n" << r.err;
			EXPECT_EQ(TestSupport::lineCount(r.err), 1) << r.err;
		}
		// The slice command takes the label map by another route than run, so the refusal is
		// checked there as well.
		const auto slice = HostTest::runHost({"slice", QString::fromStdString(in.image), "--labels",
											  QString::fromStdString(labels), "--png",
											  QString::fromStdString((in.root / "s.png").string()), "--plugins",
											  QUORVANE_PLUGIN_DIR});
		EXPECT_NE(slice.exitCode, 0);
		EXPECT_NE(slice.err.find("does not lie on the image's grid"), std::string::npos) << slice.err;
		// Both label maps aim at the same PNG path and nothing deletes it in between, so a picture
		// written for the first would show up in the second round too.
		EXPECT_FALSE(fs::exists(in.root / "s.png"));
	}
}

TEST(HostBadInput, InputsThatDoNotFitAreRefusedSayingWhatDiffersOrWhatIsMissing)
{
	Inputs in;
	GridGeometry shifted = GridGeometry::fromFrameMatrix(in.ph.labels->get(0)->matrix(), in.ph.labels->get(0)->descriptor());
	// One unit is a far smaller shift than the 100 used in the test above, and it still has to be
	// refused.
	shifted.origin += Eigen::Vector3d(1, 0, 0);
	const QString offGrid = QString::fromStdString(in.movedSeeds(shifted, "shifted.mha"));
	// The seeds in 16 bits, which only --labels turns into a label map.
	ImageDescriptor wideDesc = in.ph.labels->get(0)->descriptor();
	// Only the pixel type of the copied descriptor changes; size and spacing stay those of the
	// seeds.
	wideDesc.pixelType = PixelType::Short;
	auto wide = TypedImage<int16_t>::zeros(wideDesc);
	for (size_t k = 0; k < wide->elementCount(); ++k)
		wide->pointer()[k] = int16_t(in.ph.labels->mem(0)->valueAt(k));
	SharedImageSet wideSet(std::shared_ptr<MemImage>(std::move(wide)));
	// The matrix is copied separately because the new set was made from a frame built out of the
	// descriptor. With it the file lies on the image's grid, and the refusal can only be about the
	// missing --labels.
	wideSet.setMatrix(in.ph.labels->matrix());
	ASSERT_TRUE(ImageFileIO::write(wideSet, in.root / "seeds16.mha"));
	// The ball at two times: a 4-D image beside a 3-D label map.
	auto twoTimes = in.ph.image->clone();
	// The second frame goes to the clone, so in.ph.image keeps its single frame. The refusal names
	// the count: "holds 2 frame(s)".
	twoTimes->add(in.ph.image->clone()->getShared(0), in.ph.image->matrix(0));
	ASSERT_TRUE(ImageFileIO::write(*twoTimes, in.root / "ball4d.mha"));
	// A photograph as PNG, centred on the origin, and seeds of its size saved with their first
	// pixel at the origin.
	const ImageDescriptor flat(PixelType::UByte, 20, 10, 1);
	ASSERT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(flat))),
								   in.root / "photo.png"));
	SharedImageSet flatSeeds(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(flat)));
	// A default GridGeometry puts the first pixel at the origin, while the 20 × 10 PNG is centred
	// there: its first pixel lies at (−(20 − 1) / 2, −(10 − 1) / 2, 0) = (−9.5, −4.5, 0), the
	// position the refusal quotes.
	flatSeeds.setMatrix(GridGeometry().frameMatrix(flat));
	ASSERT_TRUE(ImageFileIO::write(flatSeeds, in.root / "seeds2d.mha"));
	// An 8-bit image, which --labels could turn into a label map as well as the seeds after it.
	ASSERT_TRUE(ImageFileIO::write(*in.ph.labels, in.root / "image8.mha"));
	const QString image = QString::fromStdString(in.image), seeds = QString::fromStdString(in.seeds);
	const QString seeds16 = QString::fromStdString((in.root / "seeds16.mha").string());
	const QString photo = QString::fromStdString((in.root / "photo.png").string());
	const QString seeds2d = QString::fromStdString((in.root / "seeds2d.mha").string());
	const QString image4d = QString::fromStdString((in.root / "ball4d.mha").string());
	struct Case
	{
		const char* what;
		// What follows the run command, with the algorithm's id first; --out is appended in the
		// loop.
		QStringList arguments;
		const char* says;
	};
	// Inputs fit by position, pixel type, grid and number of frames, and each row breaks one of
	// these or gives one input too few or too many. The expected text names the file at fault or
	// the way out, such as marking it with --labels.
	const Case cases[] = {
		{"seeds off the grid without --labels", {"Seg.GraphBasedSegmentation", image, offGrid},
		 "shifted.mha' does not lie on the grid of '"},
		{"a random walker without seeds", {"Seg.GraphBasedSegmentation", image},
		 "it needs a label map on the grid of '"},
		{"16-bit seeds without --labels", {"Seg.GraphBasedSegmentation", image, seeds16},
		 "seeds16.mha' fits as a label map: mark it with --labels"},
		{"8-bit seeds without --labels after an 8-bit image",
		 {"Seg.LabelStatistics", QString::fromStdString((in.root / "image8.mha").string()), seeds},
		 "seeds.v1.mha' fits as a label map: mark it with --labels"},
		{"--labels twice", {"Seg.GraphBasedSegmentation", image, "--labels", seeds, "--labels", seeds16},
		 "it takes one input fewer: without the label map '"},
		{"a watershed on a 4-D image", {"Seg.WatershedSegmentation", image4d, "--labels", seeds},
		 "ball4d.mha' holds 2 frame(s), the label map '"},
		{"seeds placed at the origin beside a PNG", {"Seg.GraphBasedSegmentation", photo, "--labels", seeds2d},
		 "photo.png' is a PNG, which holds no position of its own: it is placed centred on the world's origin (its "
		 "first pixel at (-9.5, -4.5, 0), its spacing 1 x 1 x 1); save '"},
	};
	for (const Case& c : cases)
	{
		const auto r = HostTest::runAlgorithm(c.arguments + QStringList{"--out", QString::fromStdString(in.out.string())});
		EXPECT_NE(r.exitCode, 0) << c.what << "\n" << r.out;
		EXPECT_NE(r.err.find("the input data do not fit"), std::string::npos) << c.what << "\n" << r.err;
		EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << "\n" << r.err;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << c.what << "\n" << r.err;
		// The rows share one output folder, so a refused run that created it would make the later
		// rows fail as well.
		EXPECT_FALSE(fs::exists(in.out)) << c.what;
	}
}

TEST(HostBadInput, PngImageAndMetaImageLabelsOfOneGridFit)
{
	// A slice as PNG (no units) with seeds of the same grid in millimetres.
	QTemporaryDir dir;
	const fs::path root = dir.path().toStdString();
	// Without noise the ball is exactly 100 in 20, so the conversion to 8 bits below loses
	// nothing.
	Quorvane::Test::Phantom ph = Quorvane::Test::makeBallPhantom(32, 32, 1, Eigen::Vector3d::Ones(), 9.0, 0.0);
	auto grey = TypedImage<uint8_t>::create(ImageDescriptor(PixelType::UByte, 32, 32, 1));
	for (size_t k = 0; k < grey->elementCount(); ++k)
		grey->pointer()[k] = uint8_t(static_cast<TypedImage<float>&>(*ph.image->mem(0)).pointer()[k]);
	// Neither this set nor ph.labels is given a matrix, so both keep the default placement. The
	// PNG cannot store one and is placed centred on the origin when read, and the seeds must still
	// be found to lie on its grid.
	ASSERT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(grey))), root / "slice.png"));
	ASSERT_TRUE(ImageFileIO::write(*ph.labels, root / "seeds.mha"));
	// Auto-Accept Segmentation writes the result into the label map, which the host then saves in
	// the output folder under the seed file's name.
	const auto r = HostTest::runHost({"run", "Seg.GraphBasedSegmentation", QString::fromStdString((root / "slice.png").string()),
									  "--labels", QString::fromStdString((root / "seeds.mha").string()), "--set",
									  "Auto-Accept Segmentation=1", "--set", "Verbose=0", "--out",
									  QString::fromStdString((root / "out").string()), "--plugins", QUORVANE_PLUGIN_DIR, "--quiet"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	auto labels = ImageFileIO::read(root / "out" / "seeds.mha");
	ASSERT_TRUE(labels) << r.out;
	// dice compares voxel by voxel with the truth, so a result that was flipped or moved on its
	// way through the files would fall below 0.95 too.
	EXPECT_GE(Quorvane::Test::dice(ph, static_cast<TypedImage<uint8_t>&>(*labels.value()->mem(0)), 1), 0.95);
}

TEST(HostBadInput, OutputsNeverGoThroughLinksOrOverInputs)
{
	Inputs in;
	// --out that is a file: refused before anything is computed.
	std::ofstream(in.root / "plain-file") << "x";
	// The test passes its own --out here, so run does not add the default folder.
	const auto notAFolder = in.run("Seg.GraphBasedSegmentation", {"--out", QString::fromStdString((in.root / "plain-file").string())});
	EXPECT_NE(notAFolder.exitCode, 0);
	// The bad output place has to be noticed before the work is done, not when the result is to be
	// saved.
	EXPECT_EQ(notAFolder.out.find("computed"), std::string::npos) << notAFolder.out;
	EXPECT_NE(notAFolder.err.find("is not a folder"), std::string::npos) << notAFolder.err;
	EXPECT_EQ(TestSupport::lineCount(notAFolder.err), 1) << notAFolder.err;

	// --out is the inputs' folder: the changed seeds go beside the original under a new name,
	// with the whole stem kept; the original stays as it was.
	const std::string before = TestSupport::fileText(in.seeds);
	const auto beside = in.run("Seg.GraphBasedSegmentation", {"--set", "Auto-Accept Segmentation=1", "--set", "Verbose=0",
															   "--out", QString::fromStdString(in.root.string())});
	ASSERT_EQ(beside.exitCode, 0) << beside.out << beside.err;
	// The whole file is compared, so even a rewrite with the same voxels but another header would
	// be noticed.
	EXPECT_EQ(TestSupport::fileText(in.seeds), before);
	EXPECT_TRUE(fs::exists(in.root / "seeds.v1-1.mha")) << beside.out;
	EXPECT_NE(beside.out.find("seeds.v1-1.mha"), std::string::npos) << beside.out;

	// A link in --out under an output's name is not written through.
	fs::create_directories(in.out);
	std::ofstream(in.root / "victim.txt") << "keep me";
	// The link has the name the changed seeds would get in this folder. Following it would
	// overwrite victim.txt, whose text is checked after the run.
	fs::create_symlink(in.root / "victim.txt", fs::path(in.out) / "seeds.v1.mha");
	const auto linked = in.run("Seg.GraphBasedSegmentation", {"--set", "Auto-Accept Segmentation=1", "--set", "Verbose=0"});
	EXPECT_NE(linked.exitCode, 0) << linked.out;
	EXPECT_NE(linked.err.find("symbolic link"), std::string::npos) << linked.err;
	EXPECT_EQ(TestSupport::fileText(in.root / "victim.txt"), "keep me");

	// The same for a table: the statistics are written under a fixed name, not one taken from an
	// input.
	fs::create_symlink(in.root / "victim.txt", fs::path(in.out) / "LabelStatistics.csv");
	const auto table = in.run("Seg.LabelStatistics", {});
	EXPECT_NE(table.exitCode, 0) << table.out;
	EXPECT_NE(table.err.find("symbolic link"), std::string::npos) << table.err;
	EXPECT_EQ(TestSupport::fileText(in.root / "victim.txt"), "keep me");
}

TEST(HostBadInput, UnreadableFilesFailWithOneLine)
{
	Inputs in;
	// The file starts with the PNG signature, so it looks like a PNG until its content is decoded.
	// Binary mode keeps the line-ending bytes of the signature as they are.
	std::ofstream(in.root / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
	// A NIfTI-1 header takes 348 bytes, so 400 zero bytes are long enough to hold one and the file
	// does not fail merely for being short.
	std::ofstream(in.root / "broken.nii", std::ios::binary) << std::string(400, '\0');
	// The header and its 4 × 4 × 4 = 64 data bytes agree; only the spacing is out of reach, since
	// 1e300 squared already overflows a double.
	std::ofstream(in.root / "huge.mha") << "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementSpacing = 1e300 "
										   "1e300 1e300\nElementDataFile = LOCAL\n"
										<< std::string(64, '\1');
	for (const char* name : {"broken.png", "broken.nii", "huge.mha"})
	{
		const auto r = HostTest::runHost({"run", "Seg.LabelToMesh", QString::fromStdString((in.root / name).string()),
										  "--out", QString::fromStdString(in.out.string()), "--plugins", QUORVANE_PLUGIN_DIR});
		EXPECT_NE(r.exitCode, 0) << name;
		EXPECT_EQ(TestSupport::lineCount(r.err), 1) << name << "\n" << r.err;
		EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
	}
}

TEST(HostBadInput, ARunThatWritesNothingLeavesNoFolderItCreated)
{
	Inputs in;
	std::ofstream(in.root / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
	// This folder exists before the runs, so it tells folders the host made itself from those it
	// found.
	fs::create_directories(in.root / "existing" / "empty");
	const QString broken = QString::fromStdString((in.root / "broken.png").string());
	const QString seeds = QString::fromStdString(in.seeds);
	struct Case
	{
		const char* what;
		QStringList arguments;
		const char* out;
		// The topmost folder the run would have had to create: for "new/deeper/deepest" the whole
		// chain from "new" down must go.
		const char* gone; ///< folder that is not there afterwards ("" when none)
		const char* kept; ///< folder that still is
	};
	// All rows but the last fail and must leave the tree as it was, including an empty folder that
	// was there before. The last one succeeds and shows that the clean-up leaves a folder with
	// results alone.
	const Case cases[] = {
	    {"unreadable input", {"Seg.LabelToMesh", broken}, "new", "new", ""},
	    {"unreadable input, nested", {"Seg.LabelToMesh", broken}, "new/deeper/deepest", "new", ""},
	    {"unreadable input, folder there before", {"Seg.LabelToMesh", broken}, "existing/empty", "", "existing/empty"},
	    {"unreadable input, parent there before", {"Seg.LabelToMesh", broken}, "existing/new", "existing/new", "existing"},
	    {"refused setting", {"Seg.LabelToMesh", "--labels", seeds, "--set", "Iso-Value=nan"}, "new", "new", ""},
	    {"written", {"Seg.LabelToMesh", "--labels", seeds}, "new/deeper", "", "new/deeper/output-0-Mesh_1.ply"},
	};
	for (const Case& c : cases)
	{
		const auto r = HostTest::runHost(QStringList{"run"} + c.arguments + QStringList{"--out", QString::fromStdString((in.root / c.out).string()),
																	"--plugins", QUORVANE_PLUGIN_DIR, "--quiet"});
		// The row's name decides what is expected: "written" must succeed, any other name must
		// fail. Renaming that row changes the check.
		EXPECT_EQ(r.exitCode != 0, std::string(c.what) != "written") << c.what << "\n" << r.out << r.err;
		// An empty name has to skip the check, because in.root / "" is the root folder itself,
		// which does exist.
		EXPECT_TRUE(!*c.gone || !fs::exists(in.root / c.gone)) << c.what;
		EXPECT_TRUE(!*c.kept || fs::exists(in.root / c.kept)) << c.what;
		// The next row has to start without "new", or its folder would count as one that was there
		// before.
		fs::remove_all(in.root / "new");
	}
}

TEST(HostBadInput, MeshFilesCarryTheMeshName)
{
	Inputs in;
	const auto r = HostTest::runHost({"run", "Seg.LabelToMesh", "--labels", QString::fromStdString(in.seeds), "--out",
									  QString::fromStdString(in.out.string()),
									  "--plugins", QUORVANE_PLUGIN_DIR, "--quiet"});
	ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
	for (int label : {1, 2})
	{
		// Outputs count from 0 and labels from 1, so label 2 is in "output-1-Mesh_2.ply". The
		// space in the mesh name becomes an underscore in the file name.
		const fs::path mesh = fs::path(in.out) / ("output-" + std::to_string(label - 1) + "-Mesh_" + std::to_string(label) + ".ply");
		ASSERT_TRUE(fs::exists(mesh)) << r.out;
		// Inside the file the name keeps its space, in a comment line of the PLY header. The line
		// break at the end keeps "Mesh 1" from matching a longer name such as "Mesh 10".
		EXPECT_NE(TestSupport::fileText(mesh).find("comment name Mesh " + std::to_string(label) + "\n"), std::string::npos);
	}
}
