/*
 * Runs the segmentation algorithm directly, without a panel, on small synthetic volumes whose true
 * objects are known voxel by voxel. A run reads seed labels from the label frame, leaves a
 * probability per voxel, and marks its tentative result in that same frame as 255 until it is
 * accepted. Tests that run twice or compare runs therefore have to clear or restore the frame in
 * between. Results are judged by Dice overlap with the truth, while refusals are judged by status,
 * log text and untouched labels.
 */
#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/geometry/Mesh.h"
#include "tests/interactive/TwoBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Quorvane;

namespace
{
	size_t countValue(const TypedImage<uint8_t>& labels, uint8_t value)
	{
		return size_t(std::count(labels.pointer(), labels.pointer() + labels.elementCount(), value));
	}
}

TEST(InteractiveSegmentationAlgorithm, CompatibilityOfDataSelections)
{
	TwoBlobs::Volume v = TwoBlobs::make(12, 10, 4);
	SharedImageSet threeFrames;
	for (int i = 0; i < 3; ++i)
		threeFrames.add(v.image->getShared(0));
	SharedImageSet twoLabelFrames;
	for (int i = 0; i < 2; ++i)
		twoLabelFrames.add(v.labels->getShared(0));
	SharedImageSet empty;
	Mesh mesh;
	// A clone, because the unmodified label map is still needed by the "image and label map" case,
	// which must stay compatible.
	auto plainLabels = v.labels->clone();
	plainLabels->setModality(Data::NONE);
	// The same voxels, placed 50 mm away in the world.
	auto movedLabels = v.labels->clone();
	// The fourth column of the homogeneous matrix holds the translation, so only x shifts and the
	// voxel grid itself stays equal.
	Eigen::Matrix4d moved = Eigen::Matrix4d::Identity();
	moved(0, 3) = 50.0;
	movedLabels->setMatrix(moved);

	struct Case
	{
		const char* name;
		// Non-owning pointers: the sets and the mesh declared above must outlive the table.
		std::vector<Data*> items;
		bool compatible;
	};
	const Case cases[] = {
		{"image and mesh", {v.image.get(), &mesh}, false},
		{"three and two frames", {&threeFrames, &twoLabelFrames}, false},
		{"image without frames", {&empty}, false},
		{"image alone", {v.image.get()}, true},
		{"image and label map", {v.image.get(), v.labels.get()}, true},
		{"label frames of another modality", {v.image.get(), plainLabels.get()}, true},
		{"float second set", {v.image.get(), v.image.get()}, false},
		{"label map elsewhere in the world", {v.image.get(), movedLabels.get()}, false},
	};
	for (const Case& c : cases)
	{
		DataList list;
		for (Data* d : c.items)
			list.add(d);
		EXPECT_EQ(InteractiveSegmentationAlgorithm::createCompatible(list, nullptr), c.compatible) << c.name;
	}
}

TEST(InteractiveSegmentationAlgorithm, SegmentsOneBlobAndAcceptsIt)
{
	// One slice and a real volume are both needed, since the expected iteration count differs
	// between them.
	for (int depth : {1, 24})
	{
		TwoBlobs::Volume v = TwoBlobs::make(64, 40, depth);
		TwoBlobs::paintSeeds(v, 1);
		InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
		Properties record;
		// 200 differs from both expected counts, 1000 and 500, so a configured value that got
		// through would fail the check below.
		record.setParam("Solver Iterations", 200);
		algorithm.configure(&record);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success) << depth;
		// The interactive settings win over the configured ones.
		EXPECT_EQ(algorithm.settings.solverIterations, depth == 1 ? 1000 : 500);
		EXPECT_EQ(algorithm.settings.solverId, 4);
		// Acceptance must turn the tentative 255 voxels into label 1: some exist before it, none
		// after it, and label 1 then covers the ball.
		EXPECT_GT(countValue(v.labelFrame(), 255), 0u);
		algorithm.acceptSegmentation();
		EXPECT_EQ(countValue(v.labelFrame(), 255), 0u);
		EXPECT_GE(TwoBlobs::dice(v, v.labelFrame(), 1, 1), 0.95) << depth;
	}
}

TEST(InteractiveSegmentationAlgorithm, ReRunAfterAnEditAgreesWithAFreshRun)
{
	// Ball B first carries background seeds; the edit turns them into object seeds, as a user
	// who decides that B belongs to the object too. The re-run (same crop box, re-used
	// solution) must segment both balls like a fresh algorithm on the edited seeds.
	TwoBlobs::Volume v = TwoBlobs::make(64, 40, 24);
	TwoBlobs::paintSeeds(v, 1);
	// Returns a copy of the probabilities, so a result stays available for comparison after
	// further runs.
	auto probabilityOf = [](const InteractiveSegmentationAlgorithm& algorithm)
	{
		const auto* p = static_cast<const TypedImage<float>*>(algorithm.probabilitySet->mem(0));
		return std::vector<float>(p->pointer(), p->pointer() + p->elementCount());
	};
	// Dice of the voxels of probability ≥ 0.5 with the balls whose truth `inObject` accepts.
	auto dice = [&](const std::vector<float>& p, auto inObject)
	{
		size_t a = 0, b = 0, both = 0;
		// k advances with x fastest, then y, then z, matching the flat order in which the
		// probabilities were copied.
		for (int z = 0, k = 0; z < v.size.z(); ++z)
			for (int y = 0; y < v.size.y(); ++y)
				for (int x = 0; x < v.size.x(); ++x, ++k)
				{
					const bool in = p[size_t(k)] >= 0.5f, truth = inObject(v.truth(x, y, z));
					a += in;
					b += truth;
					both += in && truth;
				}
		// With 100 voxels in each set and 95 shared, this gives 2 * 95 / 200 = 0.95, just enough
		// to pass. Two empty sets give 0 / 0, a NaN, which fails the comparison as well.
		return 2.0 * double(both) / double(a + b);
	};

	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_GE(dice(probabilityOf(algorithm), [](int ball) { return ball == 1; }), 0.95);

	TypedImage<uint8_t>& labels = v.labelFrame();
	// The first run left its tentative marks in the frame; they go back to 0 so that the next run
	// starts from seeds alone.
	std::replace(labels.pointer(), labels.pointer() + labels.elementCount(), uint8_t(255), uint8_t(0));
	for (int z = 0; z < v.size.z(); ++z)
		for (int y = 0; y < v.size.y(); ++y)
			for (int x = 0; x < v.size.x(); ++x)
				if ((Eigen::Vector3d(x, y, z) - v.centreB).norm() < 0.3 * v.radius)
					labels.at(x, y, z) = 1;
	// The loops above wrote straight into the memory frame, so the shared image has to be told
	// that its memory content changed.
	v.labels->get(0)->setDirtyMem();
	// Taken before the re-run, which writes its own tentative marks into the frame; the fresh
	// algorithm later needs exactly these seeds.
	const auto edited = v.labels->mem(0)->clone();
	algorithm.settings.verbose = true;
	// Capturing starts after the first run, so the messages checked below can only come from the
	// re-run.
	Log::Capture capture;
	algorithm.prepareForComputation();
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_TRUE(capture.contains("Re-using previous solution"));
	EXPECT_FALSE(capture.contains("LEVEL 1 "));
	const std::vector<float> warm = probabilityOf(algorithm);
	// The object now includes both balls, hence any non-zero truth counts, where the first run
	// accepted ball 1 alone.
	EXPECT_GE(dice(warm, [](int ball) { return ball != 0; }), 0.95);

	v.labels->get(0)->update(*edited);
	InteractiveSegmentationAlgorithm fresh(*v.image, v.labels.get(), nullptr);
	fresh.compute();
	ASSERT_EQ(fresh.status(), Algorithm::Success);
	const std::vector<float> cold = probabilityOf(fresh);
	ASSERT_EQ(warm.size(), cold.size());
	// Both stop at the same relative residual: probabilities agree closely, and a voxel may
	// change sides only where it lies at the decision threshold.
	for (size_t k = 0; k < warm.size(); ++k)
	{
		ASSERT_NEAR(warm[k], cold[k], 0.05) << "voxel " << k;
		// For example, 0.49 warm against 0.51 cold is a change of side, and it is tolerated
		// because 0.51 lies within 0.05 of the threshold.
		if ((warm[k] >= 0.5f) != (cold[k] >= 0.5f))
		{
			ASSERT_NEAR(cold[k], 0.5f, 0.05) << "voxel " << k;
		}
	}
}

TEST(InteractiveSegmentationAlgorithm, FullyLabelledFrameIsRefused)
{
	TwoBlobs::Volume v = TwoBlobs::make(16, 16, 1);
	TypedImage<uint8_t>& labels = v.labelFrame();
	// Columns 0 to 7 get label 1 and columns 8 to 15 label 2, which makes 8 * 16 = 128 voxels each
	// and leaves none at 0.
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 16; ++x)
			labels.at(x, y) = x < 8 ? 1 : 2;
	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	Log::Capture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_TRUE(log.contains("No unlabeled pixels", Log::Warning));
	// A refused run must leave the user's labels as they were, without any 255 marks.
	EXPECT_EQ(countValue(labels, 1), 128u);
	EXPECT_EQ(countValue(labels, 2), 128u);
	// The probability is the inverted label frame: label 1 is the object.
	ASSERT_TRUE(algorithm.probabilitySet);
	const auto* p = static_cast<const TypedImage<float>*>(algorithm.probabilitySet->mem(0));
	// Column 2 lies in the half with label 1, column 12 in the half with label 2.
	EXPECT_FLOAT_EQ(p->at(2, 2), 1.f);
	EXPECT_FLOAT_EQ(p->at(12, 2), 0.f);
}

TEST(InteractiveSegmentationAlgorithm, LabelsStatisticsAndOwnership)
{
	TwoBlobs::Volume v = TwoBlobs::make(20, 20, 1);
	InteractiveSegmentationAlgorithm algorithm(*v.image, nullptr, nullptr);
	EXPECT_FALSE(algorithm.labelsGiven());
	EXPECT_TRUE(algorithm.getStatistics(nullptr).empty());
	// A label set handed to an algorithm made without one belongs to it from then on.
	algorithm.setLabels(v.labels.release());
	// The volume gave up its label set through release(), so the frame has to be reached through
	// the algorithm from here on.
	TypedImage<uint8_t>& labels = static_cast<TypedImage<uint8_t>&>(*algorithm.labels()->mem(0));
	labels.at(5, 5) = 1;
	labels.at(6, 5) = 1;
	labels.at(15, 15) = 2;
	const auto stats = algorithm.getStatistics(algorithm.labels()->get(0));
	ASSERT_EQ(stats.size(), 2u);
	// One entry per label present, in ascending order; its first value here equals the number of
	// voxels painted, two for label 1 and one for label 2.
	EXPECT_DOUBLE_EQ(stats[0][0], 2.0);
	EXPECT_DOUBLE_EQ(stats[1][0], 1.0);
	// Handing the algorithm the set it already owns must not make it lose that set.
	algorithm.setLabels(algorithm.labels());
	EXPECT_NE(algorithm.labels(), nullptr);
}
