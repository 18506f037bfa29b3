#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

using namespace Quorvane;

namespace
{
	// Frames of 10 × 8 pixels; frame i holds a square of labels 1 and 2 side by side, i + 2 pixels wide.
	std::unique_ptr<TrackedSharedImageSet> sequence(int frames, bool labelled)
	{
		auto set = std::make_unique<TrackedSharedImageSet>();
		for (int i = 0; i < frames; ++i)
		{
			auto image = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(10, 8, 1));
			image->fill(0);
			if (labelled)
				for (int y = 2; y < 6; ++y)
					for (int x = 2; x < 4 + i; ++x)
						image->at(x, y) = x < 3 ? 1 : 2;
			image->setSpacing({0.5, 0.25, 1.0}, true);
			Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
			pose(2, 3) = -10.0 * i; // frame i sits at z = 10 i in the world
			set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(image)), pose);
		}
		if (labelled)
			set->setModality(Data::LABEL);
		return set;
	}
}

TEST(LabelToFrameBasedPointCloudAlgorithm, OutlinePointsPerFrameInFrameCoordinates)
{
	auto labels = sequence(3, true);
	auto tracked = sequence(3, false);
	Algorithm* created = nullptr;
	ASSERT_TRUE(LabelToFrameBasedPointCloudAlgorithm::createCompatible(DataList({labels.get(), tracked.get()}), &created));
	std::unique_ptr<LabelToFrameBasedPointCloudAlgorithm> algorithm(static_cast<LabelToFrameBasedPointCloudAlgorithm*>(created));
	algorithm->p_resamplingStrength.setValue(1);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	auto output = algorithm->takeOutput();
	ASSERT_EQ(output.size(), 1);
	auto* cloud = dynamic_cast<FrameBasedPointCloud*>(output.get(0));
	ASSERT_TRUE(cloud);
	EXPECT_EQ(cloud->name(), "Points");
	ASSERT_GT(cloud->size(), 0);
	// One outline around both labels: the border between 1 and 2 is not traced. The outline of
	// frame 0 (pixels x 2..3, y 2..5) runs half a pixel outside the pixel centres.
	double minX = 1e9, maxX = -1e9;
	for (int i = 0; i < cloud->size(); ++i)
	{
		if (cloud->frameIndices()[size_t(i)] != 0)
			continue;
		minX = std::min(minX, cloud->points()[size_t(i)].x());
		maxX = std::max(maxX, cloud->points()[size_t(i)].x());
		EXPECT_EQ(cloud->points()[size_t(i)].z(), 0.0);
	}
	// Pixel x at (x − 4.5) · 0.5 mm. The label values themselves are traced at 0.5: between
	// 0 and 1 the crossing is at x = 1.5, between 2 and 0 at x = 3.75.
	EXPECT_NEAR(minX, -1.5, 1e-9);
	EXPECT_NEAR(maxX, -0.375, 1e-9);
	for (const Eigen::Vector3d& w : cloud->worldPoints())
		EXPECT_TRUE(w.z() == 0.0 || w.z() == 10.0 || w.z() == 20.0);

	// Every 20th point: an outline shorter than 20 points gives one point per frame.
	algorithm->p_resamplingStrength.setValue(20);
	algorithm->compute();
	auto sparse = algorithm->takeOutput();
	EXPECT_EQ(dynamic_cast<PointCloud*>(sparse.get(0))->size(), 3);
}

TEST(LabelToFrameBasedPointCloudAlgorithm, FailuresAndEmptyMaps)
{
	auto labels = sequence(3, true);
	auto four = sequence(4, false);
	Log::Capture log;
	LabelToFrameBasedPointCloudAlgorithm mismatch(labels.get(), four.get());
	mismatch.compute();
	EXPECT_EQ(mismatch.status(), 2);

	auto three = sequence(3, false);
	LabelToFrameBasedPointCloudAlgorithm invalid(labels.get(), three.get());
	invalid.p_resamplingStrength.setValue(0);
	invalid.compute();
	EXPECT_EQ(invalid.status(), 1);

	auto empty = sequence(3, false);
	empty->setModality(Data::LABEL);
	LabelToFrameBasedPointCloudAlgorithm none(empty.get(), three.get());
	none.p_name.setValue("Outline");
	none.compute();
	EXPECT_EQ(none.status(), 0);
	auto output = none.takeOutput();
	ASSERT_EQ(output.size(), 1);
	EXPECT_EQ(output.get(0)->name(), "Outline");
	EXPECT_EQ(dynamic_cast<PointCloud*>(output.get(0))->size(), 0);
}
