// The host runs the classification algorithms and the model runtime on the sample MR volume.
#include "tests/support/SampleData.h"
#include "../host/HostTestSupport.h"
#include "../sdk/ml/TinyModel.h"
#include "ClassificationTestImages.h"

#include "interactive/LabelMapCompatibility.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace Quorvane;

namespace
{
	using HostTest::readImages;
	using HostTest::valuesOf;
	using HostTest::runAlgorithm;

	// Each test hands the algorithm file paths and settings as arguments, then reads output-0.mha
	// back from disk, so the file reading and writing around an algorithm is exercised along with
	// its result.
	class ClassificationHost : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// A skip or a fatal failure in SetUp keeps the test body from running, so the tests
			// can dereference image without checking it.
			if (!std::filesystem::exists(TestSupport::brainSample))
				GTEST_SKIP() << "sample data not installed";
			image = readImages(TestSupport::brainSample);
			ASSERT_TRUE(image);
		}
		std::unique_ptr<SharedImageSet> image;
		// GoogleTest builds a new fixture for each test, so an output-0.mha found here cannot be
		// left over from another test.
		QTemporaryDir dir;
	};
}

TEST_F(ClassificationHost, HistogramClusteringSeparatesBackgroundFromTheHead)
{
	auto r = runAlgorithm({"Seg.HistogramIntensityClustering", QString::fromStdString(TestSupport::brainSample), "--out", dir.path()});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto labels = readImages(dir.filePath("output-0.mha").toStdString());
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->mem(0)->dimensions(), image->mem(0)->dimensions());
	// The number of clusters follows from the histogram, so only a lower bound is checked; the two
	// voxels below, one near a corner and one near the middle of the slice, tie label 0 to the
	// background.
	EXPECT_GE(valuesOf(*labels).size(), 2u);
	EXPECT_EQ(labels->mem(0)->value(3, 3, 1), 0);
	EXPECT_NE(labels->mem(0)->value(90, 110, 1), 0);
}

TEST_F(ClassificationHost, GaussianClusteringLabelsEveryVoxelByItsNearestCluster)
{
	// The two lists pair up by position, giving clusters 0 ± 10, 120 ± 30 and 220 ± 30, which
	// become labels 0, 1 and 2.
	auto r = runAlgorithm({"Seg.IntensityClustering", QString::fromStdString(TestSupport::brainSample), "--set", "clustersMeans=0 120 220", "--set",
				  "clustersStd=10 30 30", "--set", "NbIterations=2", "--out", dir.path()});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto labels = readImages(dir.filePath("output-0.mha").toStdString());
	ASSERT_TRUE(labels);
	// Equality of the sets also fails when a cluster wins no voxel at all.
	EXPECT_EQ(valuesOf(*labels), (std::set<int>{0, 1, 2}));
	EXPECT_EQ(labels->mem(0)->value(3, 3, 1), 0);

	r = runAlgorithm({"Seg.IntensityClustering", QString::fromStdString(TestSupport::brainSample), "--set", "clustersMeans=0 120 220", "--out",
			 dir.filePath("none")});
	EXPECT_NE(r.exitCode, 0); // no standard deviations: no clusters

	// Without clusters the refusal names the settings to give.
	r = runAlgorithm({"Seg.IntensityClustering", QString::fromStdString(TestSupport::brainSample), "--out", dir.filePath("none")});
	EXPECT_NE(r.exitCode, 0);
	EXPECT_NE(r.err.find("No clusters have been selected: set \"clustersMeans\" to the mean intensity of each class and "
						 "\"clustersStd\" to its standard deviation"),
			  std::string::npos)
		<< r.err;
}

TEST_F(ClassificationHost, ConvolutionalCRFCleansANoisyLabelMap)
{
	// Head (value above 30) against background, with every 7th voxel's label flipped.
	auto truth = Seg::createCompatibleLabelMap(*image);
	auto noisy = Seg::createCompatibleLabelMap(*image);
	const MemImage* v = image->mem(0);
	for (size_t i = 0; i < v->elementCount(); ++i)
	{
		const int head = v->valueAt(i) > 30 ? 1 : 0;
		truth->mem(0)->setValueAt(i, head);
		// Voxels 3, 10, 17 and so on are flipped in both directions, so the damage is the same on
		// each run. If the head filled half the volume, the Dice value before refinement would be
		// 6/7, about 0.857, and the result would have to exceed 0.887.
		noisy->mem(0)->setValueAt(i, i % 7 == 3 ? 1 - head : head);
	}
	const std::string labelsPath = dir.filePath("noisy.mha").toStdString();
	ASSERT_TRUE(ImageFileIO::write(*noisy, labelsPath));
	auto r = runAlgorithm({"Seg.ConvolutionalCRF", QString::fromStdString(TestSupport::brainSample), "--labels", QString::fromStdString(labelsPath),
				  "--out", dir.path()});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto labels = readImages(dir.filePath("output-0.mha").toStdString());
	ASSERT_TRUE(labels);
	const double before = Testing::dice(*noisy->mem(0), *truth->mem(0), 1);
	const double after = Testing::dice(*labels->mem(0), *truth->mem(0), 1);
	EXPECT_GT(after, before + 0.03) << before << " -> " << after;
}

TEST_F(ClassificationHost, MachineLearningModelRunsATinyConvolution)
{
	// Only the centre weight is set, so neighbours add nothing and each output is 2v + 1: an input
	// of 100 gives 201.
	const Testing::Filter brighter{{{0, 0, 0, 0, 2, 0, 0, 0, 0}}, 1.0f};
	// The model is written for slices of 181 by 217, which must match the sample; the loops below
	// use the same bounds.
	const std::string config = Testing::writeTinyModel(dir, 181, 217, 1, {brighter});
	auto r = runAlgorithm({"ML.MachineLearningModel", QString::fromStdString(TestSupport::brainSample), "--set",
				  QString::fromStdString("configPath=" + config), "--out", dir.filePath("out")});
	ASSERT_EQ(r.exitCode, 0) << r.err;
	auto output = readImages(dir.filePath("out/output-0.mha").toStdString());
	ASSERT_TRUE(output);
	const MemImage* m = output->mem(0);
	ASSERT_EQ(m->dimensions(), image->mem(0)->dimensions());
	// Strides of 13 and 11 check 17 by 17 positions in each of three slices, including the border
	// at x = 0 and y = 0.
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < 217; y += 13)
			for (int x = 0; x < 181; x += 11)
				ASSERT_NEAR(m->value(x, y, z), 2.0 * image->mem(0)->value(x, y, z) + 1.0, 1e-3) << x << " " << y;

	r = runAlgorithm({"ML.MachineLearningModel", QString::fromStdString(TestSupport::brainSample), "--set",
			 "configPath=" + dir.filePath("absent.txt"), "--out", dir.filePath("absent")});
	EXPECT_NE(r.exitCode, 0);
}
