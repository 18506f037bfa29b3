/*
 * Runs two label map algorithms through the host program and checks what comes back through files.
 * A label map is built by thresholding the sample volume, written to a temporary directory and
 * passed to the first run, whose output image is read back and compared with the input. The second
 * run takes only the first slice of that same map, so the map must be filled before either run.
 * Both runs share one result variable, and a failed step ends the test before later steps use its
 * output.
 */
#include "tests/support/SampleData.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"

#include "tests/host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>

using namespace Quorvane;

TEST(ContoursAndInterpolationHost, LabelMapToContoursAndSliceInterpolationOnTheSampleVolume)
{
	if (!std::filesystem::exists(TestSupport::brainSample))
		GTEST_SKIP() << "sample data not installed";
	// Removes the directory with everything in it when the test ends, so the label maps and both
	// runs' outputs need no cleanup.
	QTemporaryDir dir;
	auto loaded = ImageFileIO::read(TestSupport::brainSample);
	ASSERT_TRUE(loaded);
	const MemImage& mem = *loaded.value()->mem();
	ASSERT_EQ(mem.slices(), 3);
	// A bright band of the first and the last slice; the middle slice is left unlabelled.
	auto map = std::make_shared<TypedImage<uint8_t>>(mem.dimensions());
	map->setSpacing(mem.spacing(), true);
	// Slices 0 and 2 get 1 where the sample value is above 150, so 151 gives 1 and 150 gives 0. In
	// slice 1 the z test fails first and each voxel becomes 0.
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < mem.height(); ++y)
			for (int x = 0; x < mem.width(); ++x)
				map->at(x, y, z) = z != 1 && mem.value(x, y, z) > 150 ? 1 : 0;
	SharedImageSet labels{std::shared_ptr<MemImage>(map)};
	labels.setModality(Data::LABEL);
	const std::string labelPath = dir.filePath("labels.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(labels, labelPath));

	const QString interpolated = dir.filePath("interpolated");
	auto run = HostTest::runHost({"run", "Seg.LabelMapInterpolation", "--labels", QString::fromStdString(labelPath), "--out", interpolated});
	ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
	auto result = ImageFileIO::read(QDir(interpolated).filePath("output-0.mha").toStdString());
	ASSERT_TRUE(result);
	const MemImage& out = *result.value()->mem();
	ASSERT_EQ(out.dimensions(), mem.dimensions());
	// The input had no label in slice 1, so any nonzero voxel counted here was added by the run.
	double middle = 0;
	for (int y = 0; y < out.height(); ++y)
		for (int x = 0; x < out.width(); ++x)
			middle += out.value(x, y, 1) != 0;
	EXPECT_GT(middle, 0) << "the middle slice is filled in";

	// Contours are traced in 2D frames: the first slice as a 2D label map.
	auto slice = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(mem.width(), mem.height(), 1));
	slice->setSpacing(mem.spacing(), true);
	// The slice has depth 1, so its element count is width times height and the copy stops after
	// the map's first slice. This relies on the map storing its slices one after another from z =
	// 0.
	std::copy_n(map->pointer(), slice->elementCount(), slice->pointer());
	SharedImageSet sliceLabels{std::shared_ptr<MemImage>(slice)};
	const std::string slicePath = dir.filePath("slice.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(sliceLabels, slicePath));
	const QString contours = dir.filePath("contours");
	run = HostTest::runHost({"run", "Seg.LabelMapToContours", "--labels", QString::fromStdString(slicePath), "--set",
							 "skipFactor=2", "--out", contours});
	ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
	// For contours only the exit code and the printed line are checked; the output directory is
	// not opened.
	EXPECT_NE(run.out.find("computed Seg.LabelMapToContours"), std::string::npos) << run.out;
}
