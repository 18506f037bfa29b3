/*
 * Checks two ways of filling in missing label slices. The morphological algorithm takes two binary
 * masks and returns a chosen number of masks between them; the label map algorithm takes one
 * volume or sequence and fills the empty slices between labelled ones. Inputs are disks, squares
 * and a ball drawn pixel by pixel, and results are judged mainly by area and centroid or by
 * comparing pixels. Both follow the same order: construct on images that stay alive, set
 * parameters, compute, check the status, then take the output. Refused inputs, invalid settings
 * and parallel runs are covered as well.
 */
#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "labelmap/MorphologicalInterpolationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <omp.h>

using namespace Quorvane;

namespace
{
	using Labels = TypedImage<uint8_t>;

	// Draws a filled disk into a single slice marked as a label map; pixels at exactly distance r
	// belong to it. The value can be changed to make masks that are not binary, or 0 for an empty
	// one.
	std::unique_ptr<SharedImageSet> diskSet(int w, int h, double cx, double cy, double r, uint8_t value = 1)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image->at(x, y) = std::hypot(x - cx, y - cy) <= r ? value : 0;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
		set->setModality(Data::LABEL);
		return set;
	}

	struct Moments
	{
		double area = 0, cx = 0, cy = 0;
	};

	// Counts each nonzero pixel the same, whatever its label, and averages the positions. An empty
	// image keeps area 0 and centre (0, 0), because the division is skipped.
	Moments moments(const MemImage& image)
	{
		Moments m;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				if (image.value(x, y) != 0)
				{
					m.area += 1;
					m.cx += x;
					m.cy += y;
				}
		if (m.area > 0)
		{
			m.cx /= m.area;
			m.cy /= m.area;
		}
		return m;
	}
}

TEST(MorphologicalInterpolationAlgorithm, IntermediateDisksGrowAndMoveMonotonically)
{
	// Slice 0 holds the small disk, slice 10 the large one; the nine slices between are asked for.
	// Areas and centres may repeat from one slice to the next but never go back.
	auto first = diskSet(64, 64, 20, 24, 6);
	auto second = diskSet(64, 64, 36, 30, 12);
	MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
	// Nine masks split the way into ten steps, so mask i lies (i + 1) / 10 along it and index 4 is
	// exactly halfway.
	algorithm.p_numInterpolations.setValue(9);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto masks = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(masks);
	EXPECT_EQ(masks->name(), "Interpolated");
	ASSERT_EQ(masks->size(), 9);
	// The first comparison is against the input disk itself, so the first mask may not be smaller
	// than the disk it starts from.
	Moments previous = moments(*first->mem());
	const Moments last = moments(*second->mem());
	for (int i = 0; i < masks->size(); ++i)
	{
		const Moments m = moments(*masks->mem(i));
		EXPECT_GE(m.area, previous.area) << i;
		// A centroid over whole pixels can wobble slightly when single rim pixels are added, hence
		// the quarter pixel of slack. The area gets none.
		EXPECT_GE(m.cx, previous.cx - 0.25) << i;
		EXPECT_GE(m.cy, previous.cy - 0.25) << i;
		EXPECT_LE(m.area, last.area) << i;
		EXPECT_LE(m.cx, last.cx + 0.25) << i;
		EXPECT_LE(m.cy, last.cy + 0.25) << i;
		previous = m;
	}
	// The loop above also accepts masks that never change; these two strict comparisons demand
	// real growth in both halves.
	EXPECT_GT(moments(*masks->mem(4)).area, moments(*masks->mem(0)).area);
	EXPECT_GT(moments(*masks->mem(8)).area, moments(*masks->mem(4)).area);
	const Moments middle = moments(*masks->mem(4));
	// Halfway between the centres (20, 24) and (36, 30) is (28, 27).
	EXPECT_NEAR(middle.cx, 28.0, 2.0);
	EXPECT_NEAR(middle.cy, 27.0, 2.0);
}

TEST(MorphologicalInterpolationAlgorithm, IdenticalMasksGiveTheMaskAndDebugOutputsAreNamed)
{
	auto first = diskSet(32, 32, 15, 15, 7);
	auto second = diskSet(32, 32, 15, 15, 7);
	MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
	algorithm.p_numInterpolations.setValue(5);
	// With debug output on, the intermediate results come before the interpolation, which moves
	// from the only position to index 4.
	algorithm.p_outputDebug.setValue(true);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 5);
	const char* names[] = {"Intersection", "Sequence Inter->1", "Sequence Inter->2", "Sequence 1->2", "Interpolated"};
	for (int i = 0; i < 5; ++i)
		EXPECT_EQ(output.get(i)->name(), names[i]);
	auto* interpolated = static_cast<SharedImageSet*>(output.get(4));
	ASSERT_EQ(interpolated->size(), 5);
	// Blending a mask with itself must not alter a single pixel in any of the five slices. ASSERT
	// stops at the first difference instead of reporting up to 1024 per slice.
	for (int i = 0; i < 5; ++i)
		for (size_t k = 0; k < first->mem()->elementCount(); ++k)
			ASSERT_EQ(interpolated->mem(i)->valueAt(k), first->mem()->valueAt(k)) << i;
}

TEST(MorphologicalInterpolationAlgorithm, ManyFramesNearTheEndOfTheBlendStayInsideIt)
{
	// A small disk into a large one: the middle lies near the end of a short blend, so the second
	// half of many frames would name one frame past its end.
	auto first = diskSet(40, 40, 20, 20, 2);
	auto second = diskSet(40, 40, 20, 20, 4);
	MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
	// The last of the seven, index 6, is the one closest to the end of the blend.
	algorithm.p_numInterpolations.setValue(7);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto masks = algorithm.takeOutput().extractFirstImage();
	ASSERT_EQ(masks->size(), 7);
	// The disk of radius 2 has 13 pixels and the one of radius 4 has 49, so the last mask may hold
	// at most 49.
	EXPECT_LE(moments(*masks->mem(6)).area, moments(*second->mem()).area);
}

TEST(MorphologicalInterpolationAlgorithm, DistantDisksAreAlignedAndMeetHalfway)
{
	// The disks cover x 6 to 14 and 34 to 42 and share no pixel, so their plain intersection is
	// empty and they must be aligned before blending.
	auto first = diskSet(48, 32, 10, 16, 4);
	auto second = diskSet(48, 32, 38, 16, 4);
	MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
	algorithm.p_numInterpolations.setValue(3);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto masks = algorithm.takeOutput().extractFirstImage();
	ASSERT_EQ(masks->size(), 3);
	// Index 1 of three masks lies 2/4 along the way, and (10 + 38) / 2 = 24.
	EXPECT_NEAR(moments(*masks->mem(1)).cx, 24.0, 1.5);
}

TEST(MorphologicalInterpolationAlgorithm, UnreachableTargetPixelsEndTheGrowth)
{
	// The second mask holds a ring that touches nothing of the first: its seed lies at the ring's
	// centroid, outside the ring, so no growth inside the mask ever reaches the ring.
	auto first = diskSet(40, 40, 8, 8, 3);
	auto second = diskSet(40, 40, 8, 8, 4);
	// The mask is edited in place through its concrete type, after the set was built around it.
	auto* s = static_cast<Labels*>(second->mem());
	for (int y = 0; y < 40; ++y)
		for (int x = 0; x < 40; ++x)
			if (const double r = std::hypot(x - 28, y - 28); r >= 4 && r <= 6)
				s->at(x, y) = 1;
	MorphologicalInterpolationAlgorithm algorithm(first.get(), second.get());
	algorithm.p_numInterpolations.setValue(2);
	algorithm.compute();
	// What matters is that compute returns at all: a loop that waited for the whole target to be
	// covered would never end. The pixels of the result are left unchecked.
	EXPECT_EQ(algorithm.status(), 0);
}

TEST(MorphologicalInterpolationAlgorithm, RefusesNonBinaryEmptyAndUnequalMasks)
{
	struct Case
	{
		const char* name;
		// The algorithm is given plain pointers, so the case has to own its masks until the checks
		// are done. Unique pointers also make a case move-only, which is why cases are pushed one
		// by one and visited by reference.
		std::unique_ptr<SharedImageSet> first, second;
	};
	std::vector<Case> cases;
	cases.push_back({"value 2", diskSet(16, 16, 8, 8, 3, 2), diskSet(16, 16, 8, 8, 3)});
	// Value 0 writes background everywhere, so the mask is empty whatever the radius.
	cases.push_back({"empty", diskSet(16, 16, 8, 8, 0.1, 0), diskSet(16, 16, 8, 8, 3)});
	cases.push_back({"unequal sizes", diskSet(16, 16, 8, 8, 3), diskSet(40, 24, 8, 8, 3)});
	for (auto& c : cases)
	{
		MorphologicalInterpolationAlgorithm algorithm(c.first.get(), c.second.get());
		Log::Capture capture;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 1) << c.name;
		// The three refusals share the words "must be" at error level. Rewording one of those
		// messages breaks this check.
		EXPECT_TRUE(capture.contains("must be", Log::Error)) << c.name;
		EXPECT_EQ(algorithm.takeOutput().size(), 0) << c.name;
	}
	// Unequal sizes are turned down before an algorithm exists; the null pointer means that only
	// the answer is wanted.
	EXPECT_FALSE(MorphologicalInterpolationAlgorithm::createCompatible(DataList({cases[2].first.get(), cases[2].second.get()}), nullptr));
}

TEST(LabelMapInterpolationAlgorithm, BallCutEveryTenthSliceIsFilledIn)
{
	const int n = 64;
	const double r = 24.0;
	auto ball = std::make_shared<Labels>(Eigen::Vector3i(n, n, n));
	auto sparse = std::make_shared<Labels>(Eigen::Vector3i(n, n, n));
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				// The ball is centred at z 31 with radius 24, so it spans z 7 to 55.
				const uint8_t inside = std::sqrt((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5) + (z - 31.0) * (z - 31.0)) <= r;
				ball->at(x, y, z) = inside ? 3 : 0;
				// Keeps slices 1, 11, 21 and so on up to 61 and blanks the rest. Of these only 11
				// to 51 cut the ball, so five slices carry label 3.
				sparse->at(x, y, z) = z % 10 == 1 ? ball->at(x, y, z) : 0;
			}
	SharedImageSet labels{std::shared_ptr<MemImage>(sparse)};
	labels.setModality(Data::LABEL);
	Algorithm* created = nullptr;
	ASSERT_TRUE(LabelMapInterpolationAlgorithm::createCompatible(DataList({&labels}), &created));
	// The object comes back through a raw pointer and the caller owns it, so it is wrapped at
	// once. It runs with its default settings.
	std::unique_ptr<Algorithm> algorithm(created);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	auto output = algorithm->takeOutput().extractFirstImage();
	ASSERT_TRUE(output);
	EXPECT_EQ(output->name(), "Interpolation");
	EXPECT_EQ(output->modality(), Data::LABEL);
	ASSERT_EQ(output->mem()->dimensions(), ball->dimensions());
	// Between the first and the last labelled slice (z 1 … 61) the result must match the ball.
	double both = 0, a = 0, b = 0;
	for (int z = 1; z <= 61; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const bool truth = ball->at(x, y, z) != 0;
				const bool got = output->mem()->value(x, y, z) != 0;
				both += truth && got;
				a += truth;
				b += got;
			}
	// This is the Dice overlap: twice the common voxels over the sum of both counts, 1 for
	// identical shapes. Ball voxels at z 7 to 10 and 52 to 55, outside the labelled slices, count
	// against it if they stay empty.
	EXPECT_GE(2 * both / (a + b), 0.95);
	// Slice 30 was blanked in the input, so the 3 found there is filled in, and with the original
	// label value instead of a plain 1.
	EXPECT_EQ(output->mem()->value(31, 31, 30), 3);
	EXPECT_EQ(labels.mem()->value(31, 31, 30), 0) << "the input is never changed";
}

TEST(LabelMapInterpolationAlgorithm, SequenceIsFilledPassByPassAndOnlyLabelsOfBothEnds)
{
	// The gap is three frames wide: three per step can fill it in a single pass, while one per
	// step needs further passes that build on earlier results.
	for (int perStep : {1, 3})
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int f = 0; f < 5; ++f)
		{
			auto image = std::make_shared<Labels>(Eigen::Vector3i(24, 24, 1));
			image->fill(0);
			if (f == 0 || f == 4)
				for (int y = 6; y < 18; ++y)
					for (int x = 6; x < 18; ++x)
						image->at(x, y) = 2;
			// Label 9 occurs in frame 0 only and has no counterpart in frame 4, so it must not
			// spread into the gap.
			if (f == 0)
				image->at(2, 2) = 9, image->at(3, 2) = 9, image->at(2, 3) = 9, image->at(3, 3) = 9;
			set->add(std::shared_ptr<MemImage>(image));
		}
		set->setModality(Data::LABEL);
		LabelMapInterpolationAlgorithm algorithm(set.get());
		algorithm.p_numInterpolationsPerStep.setValue(perStep);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		auto output = algorithm.takeOutput().extractFirstImage();
		ASSERT_EQ(output->size(), 5);
		for (int f = 1; f <= 3; ++f)
		{
			// The square is 12 by 12, or 144 pixels. As moments counts any nonzero pixel, this
			// also rules out stray labels around it.
			EXPECT_EQ(moments(*output->mem(f)).area, 144) << "frame " << f << ", per step " << perStep;
			for (size_t i = 0; i < output->mem(f)->elementCount(); ++i)
				EXPECT_NE(output->mem(f)->valueAt(i), 9);
		}
	}
}

TEST(LabelMapInterpolationAlgorithm, NothingToFillAndInvalidSettings)
{
	auto set = std::make_unique<SharedImageSet>();
	for (int f = 0; f < 4; ++f)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(12, 12, 1));
		image->fill(0);
		// Frames 0 and 3 share a label, so there is a gap to fill and the setting of 0 below
		// really matters.
		if (f == 0 || f == 3)
			image->at(5, 5) = 1;
		set->add(std::shared_ptr<MemImage>(image));
	}
	set->setModality(Data::LABEL);
	LabelMapInterpolationAlgorithm algorithm(set.get());
	algorithm.p_numInterpolationsPerStep.setValue(0);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(algorithm.takeOutput().size(), 0);

	// With frame 3 blanked only frame 0 has a label, and there is no pair to interpolate between.
	// The setting is still 0, yet this second run must report success and not keep the earlier
	// status 1.
	static_cast<Labels*>(set->mem(3))->fill(0);
	Log::Capture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	EXPECT_TRUE(capture.contains("No frame to interpolate in axis 0"));

	// One flat image has neither other frames nor other slices that could be filled.
	SharedImageSet single{std::shared_ptr<MemImage>(std::make_shared<Labels>(Eigen::Vector3i(12, 12, 1)))};
	single.setModality(Data::LABEL);
	EXPECT_FALSE(LabelMapInterpolationAlgorithm::createCompatible(DataList({&single}), nullptr));
}

TEST(LabelMapInterpolationAlgorithm, GapsFilledInParallelGiveTheSerialResult)
{
	// Two labels in a 2D sequence with several gaps per pass, run on one and on several threads.
	auto sequence = std::make_unique<SharedImageSet>();
	// Frames 0, 4, 8 and 12 carry labels, which leaves three gaps of three frames each as work for
	// the threads.
	for (int f = 0; f < 13; ++f)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(40, 40, 1));
		image->fill(0);
		if (f % 4 == 0)
			for (int y = 0; y < 40; ++y)
				for (int x = 0; x < 40; ++x)
				{
					// Label 1 moves right and grows from radius 5 to 11, while label 2 moves up
					// and shrinks from 8 to 4. They overlap in the later frames, where label 2
					// wins because it is drawn second.
					if (std::hypot(x - 12 - f, y - 14) <= 5 + f / 2)
						image->at(x, y) = 1;
					if (std::hypot(x - 28, y - 26 + f / 3) <= 8 - f / 3)
						image->at(x, y) = 2;
				}
		sequence->add(std::shared_ptr<MemImage>(image));
	}
	sequence->setModality(Data::LABEL);
	std::vector<std::unique_ptr<SharedImageSet>> results;
	// The thread count is shared by the whole process, so it is remembered here and put back after
	// the runs for the tests that follow.
	const int previous = omp_get_max_threads();
	for (int threads : {1, 4})
	{
		omp_set_num_threads(threads);
		LabelMapInterpolationAlgorithm algorithm(sequence.get());
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		results.push_back(algorithm.takeOutput().extractFirstImage());
	}
	omp_set_num_threads(previous);
	for (int f = 0; f < 13; ++f)
		for (size_t i = 0; i < results[0]->mem(f)->elementCount(); ++i)
			ASSERT_EQ(results[0]->mem(f)->valueAt(i), results[1]->mem(f)->valueAt(i)) << f;
	// Frame 2 was empty in the input. Without this check two runs that filled nothing would also
	// agree.
	EXPECT_GT(moments(*results[0]->mem(2)).area, 0);
}
