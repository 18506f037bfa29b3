// The host runs both interactive segmentations on the T1 sample volume with the bundled seeds
// and gets the brain that the graph-based segmentation finds.
#include "tests/support/SampleData.h"
#include "../host/HostTestSupport.h"

#include "interactive/LabelMapCompatibility.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Quorvane;

namespace
{
	const std::string interactiveT1 = (TestSupport::sampleDataDir / "KmeansTest_T1UCharRaw.nii.gz").string();
	const std::string interactiveSeeds = std::string(QUORVANE_SOURCE_DIR) + "/data/seeds/KmeansTest_T1-brain-seeds.mha";

	// The bundled seeds put on the sample's own grid (the seed file's header places its voxels
	// elsewhere in the world); the path of the written copy.
	std::string interactiveSeedsOnImage(const QTemporaryDir& dir)
	{
		auto image = ImageFileIO::read(interactiveT1).take();
		auto seeds = ImageFileIO::read(interactiveSeeds).take();
		auto labels = Seg::createCompatibleLabelMap(*image);
		EXPECT_EQ(labels->mem(0)->elementCount(), seeds->mem(0)->elementCount());
		for (size_t i = 0; i < labels->mem(0)->elementCount(); ++i)
			static_cast<TypedImage<uint8_t>*>(labels->mem(0))->pointer()[i] = uint8_t(seeds->mem(0)->valueAt(i));
		const std::string path = dir.filePath("seeds.mha").toStdString();
		EXPECT_TRUE(ImageFileIO::write(*labels, path));
		return path;
	}

	// The accepted label map of one algorithm run by the host, or null.
	std::unique_ptr<SharedImageSet> interactiveRun(const QTemporaryDir& dir, const QString& id, const std::string& seeds)
	{
		const QString out = dir.filePath(id);
		const auto r = HostTest::runHost({"run", id, QString::fromStdString(interactiveT1), "--labels",
										   QString::fromStdString(seeds), "--set", "Auto-Accept Segmentation=1",
										   "--out", out, "--plugins", QUORVANE_PLUGIN_DIR, "--quiet"});
		EXPECT_EQ(r.exitCode, 0) << id.toStdString() << r.err << r.out;
		auto result = ImageFileIO::read((out + "/seeds.mha").toStdString());
		return result ? result.take() : nullptr;
	}

	double interactiveDice(const SharedImageSet& a, const SharedImageSet& b)
	{
		const MemImage& x = *a.mem(0);
		const MemImage& y = *b.mem(0);
		size_t na = 0, nb = 0, both = 0;
		for (size_t i = 0; i < x.elementCount(); ++i)
		{
			const bool p = x.valueAt(i) == 1, q = y.valueAt(i) == 1;
			na += p;
			nb += q;
			both += p && q;
		}
		return na + nb ? 2.0 * double(both) / double(na + nb) : 0.0;
	}
}

TEST(InteractiveSegmentationHost, SegmentsTheSampleBrainLikeTheGraphBasedSegmentation)
{
	if (!std::filesystem::exists(interactiveT1))
		GTEST_SKIP() << "sample data not installed";
	QTemporaryDir dir;
	const std::string seeds = interactiveSeedsOnImage(dir);
	auto reference = interactiveRun(dir, "Seg.GraphBasedSegmentation", seeds);
	auto walker = interactiveRun(dir, "Seg.InteractiveSegmentation", seeds);
	auto watershed = interactiveRun(dir, "Seg.InteractiveSegmentationWatershed", seeds);
	ASSERT_TRUE(reference && walker && watershed);
	ASSERT_EQ(walker->mem(0)->elementCount(), reference->mem(0)->elementCount());
	EXPECT_GE(interactiveDice(*walker, *reference), 0.95);
	EXPECT_GE(interactiveDice(*watershed, *reference), 0.85);
}
