#include "tests/support/SampleData.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include "tests/host/HostTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

using namespace Quorvane;

TEST(LabelMapHost, MeshesPerLabelAndStatisticsCsvOnTheSampleVolume)
{
	if (!std::filesystem::exists(TestSupport::brainSample))
		GTEST_SKIP() << "sample data not installed";
	QTemporaryDir dir;
	auto loaded = ImageFileIO::read(TestSupport::brainSample);
	ASSERT_TRUE(loaded);
	std::unique_ptr<SharedImageSet> image = std::move(loaded.value());
	// The label map: two intensity bands of the sample volume.
	const MemImage& mem = *image->mem();
	auto map = std::make_shared<TypedImage<uint8_t>>(mem.dimensions());
	map->setSpacing(mem.spacing(), true);
	for (size_t i = 0; i < mem.elementCount(); ++i)
		map->pointer()[i] = mem.valueAt(i) > 150 ? 2 : mem.valueAt(i) > 80 ? 1 : 0;
	SharedImageSet labels{std::shared_ptr<MemImage>(map)};
	labels.setModality(Data::LABEL);
	// On the image's grid in the world, not only of its size: the sample is placed off the origin.
	labels.setMatrix(0, image->matrix(0));
	const std::string labelPath = dir.filePath("labels.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(labels, labelPath));

	const QString meshes = dir.filePath("meshes");
	// A MetaImage file does not record the LABEL modality: the file is given as a label map.
	auto run = HostTest::runHost({"run", "Seg.LabelToMesh", "--labels", QString::fromStdString(labelPath), "--out", meshes});
	ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
	EXPECT_EQ(QDir(meshes).entryList({"*.ply"}).size(), 2);

	const QString stats = dir.filePath("stats");
	run = HostTest::runHost({"run", "Seg.LabelStatistics", QString::fromStdString(TestSupport::brainSample), "--labels", QString::fromStdString(labelPath), "--out", stats});
	ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
	std::ifstream csv(QDir(stats).filePath("LabelStatistics.csv").toStdString());
	std::string header;
	std::getline(csv, header);
	EXPECT_EQ(header, ";Label;Minimum;Maximum;Mean;SD;Volume (mm\xc2\xb3);#Pixels");
	int rows = 0;
	for (std::string line; std::getline(csv, line);)
		++rows;
	EXPECT_EQ(rows, 4); // the whole image, then labels 0, 1 and 2
}
