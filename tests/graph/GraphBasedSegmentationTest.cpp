#include "graph/GraphBasedSegmentation.h"

#include "graph/GraphLaplacianAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "tests/graph/GivenAcceptedObjects.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	// A constant 2D image of w x h with an empty label map.
	Phantom flat(int w, int h, float value = 10.f)
	{
		Phantom ph;
		ph.w = w;
		ph.h = h;
		ph.d = 1;
		auto image = TypedImage<float>::create(Eigen::Vector3i(w, h, 1));
		image->fill(value);
		ph.image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		ph.labels = std::make_unique<SharedImageSet>(
			std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, w, h, 1))));
		return ph;
	}

	/// How a phantom's true values are stored: stored = (true + offset) × scale, as doubles.
	struct DoubleStorage
	{
		double offset;
		double scale;
	};

	/// The phantom's image as doubles: true values plus `offset`, stored under `scale`; a NaN or
	/// infinite value stays itself.
	void storeAsDoubles(Phantom& ph, const DoubleStorage& storage)
	{
		const MemImage& floats = *ph.image->mem(0);
		ImageDescriptor desc = floats.descriptor();
		desc.pixelType = PixelType::Double;
		desc.scale = storage.scale;
		std::unique_ptr<MemImage> doubles = MemImage::create(desc);
		for (size_t i = 0; i < floats.elementCount(); ++i)
			doubles->setValueAt(i, desc.originalToStorage(floats.valueAt(i) + storage.offset));
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(doubles)));
		set->get(0)->setMatrix(ph.image->get(0)->matrix());
		ph.image = std::move(set);
	}

	size_t count(const TypedImage<uint8_t>& labels, uint8_t value)
	{
		return size_t(std::count(labels.pointer(), labels.pointer() + labels.elementCount(), value));
	}
}

TEST(GraphBasedSegmentation, NoisyBallSegmentsWithHighOverlap)
{
	Phantom ph = makeBallPhantom(36, 36, 30, Eigen::Vector3d(1.0, 1.0, 1.2), 10.0);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.settings.autoAccept = true;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	EXPECT_GE(dice(ph, ph.labelFrame(), 1), 0.97);
	EXPECT_EQ(count(ph.labelFrame(), 255), 0u);
}

TEST(GraphBasedSegmentation, OneNonFiniteVoxelIsSegmentedAsItsNeighbours)
{
	// 2D and 3D balls with one NaN or infinite voxel inside the object, on its outline and in the
	// background: every voxel beyond the broken voxel's neighbours is segmented as in the clean
	// image; on the outline, where the probability is near one half, the unknown value may also
	// tip the next outline voxels. The same holds for true values that float cannot hold: near
	// 3.2e9 (stored as they are) and doubles stored beyond the float range (scale 1e198).
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	struct HostileCase
	{
		int d;
		Eigen::Vector3i at;
		size_t tipped;
	};
	for (const HostileCase& c : {HostileCase{1, {18, 14, 0}, 0}, HostileCase{1, {18, 8, 0}, 2}, HostileCase{1, {5, 30, 0}, 0},
								 HostileCase{24, {18, 14, 12}, 0}, HostileCase{24, {8, 8, 3}, 0}})
	{
		Phantom clean = makeBallPhantom(36, 36, c.d, Eigen::Vector3d(1.0, 1.0, 1.2), 10.0);
		GraphBasedSegmentation reference(clean.image.get(), clean.labels.get(), nullptr);
		reference.settings.verbose = false;
		reference.settings.autoAccept = true;
		reference.compute();
		ASSERT_EQ(reference.status(), Algorithm::Success);
		const TypedImage<uint8_t>& expected = clean.labelFrame();
		for (const DoubleStorage storage : {DoubleStorage{0.0, 0.0}, DoubleStorage{3.2e9, 1.0}, DoubleStorage{0.0, 1e198}})
			for (const float hostile : {nan, inf, -inf})
			{
				SCOPED_TRACE(::testing::Message() << hostile << " at " << c.at.transpose() << ", true values + "
												  << storage.offset << " stored as doubles under scale " << storage.scale);
				Phantom ph = makeBallPhantom(36, 36, c.d, Eigen::Vector3d(1.0, 1.0, 1.2), 10.0);
				static_cast<TypedImage<float>&>(*ph.image->mem(0)).at(c.at.x(), c.at.y(), c.at.z()) = hostile;
				// Scale 0 keeps the floats as they are.
				if (storage.scale != 0.0)
					storeAsDoubles(ph, storage);
				GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
				seg.settings.verbose = false;
				seg.settings.autoAccept = true;
				seg.compute();
				ASSERT_EQ(seg.status(), Algorithm::Success);
				size_t differing = 0;
				for (int z = 0; z < c.d; ++z)
					for (int y = 0; y < 36; ++y)
						for (int x = 0; x < 36; ++x)
							if ((Eigen::Vector3i(x, y, z) - c.at).cwiseAbs().maxCoeff() > 1)
								differing += ph.labelFrame().at(x, y, z) != expected.at(x, y, z);
				EXPECT_LE(differing, c.tipped);
			}
	}
}

TEST(GraphBasedSegmentation, NoisyRingWithScribbledStrokesSegmentsAtTheDefaults)
{
	// A non-convex object, noise of a third (and a fifth) of the contrast, about 4 % of the
	// pixels scribbled: the defaults (Adaptiveness 100, four levels, tolerance 1e-5) find the
	// ring, its hole, the bar and the disk. A random walker given the same strokes and the
	// squared-difference weighting (beta 130, solved exactly) scores Dice 0.90 and 0.89 on the
	// same phantom drawn with another noise generator.
	struct NoiseCase
	{
		double noise;
		double dice;
	};
	for (const NoiseCase& c : {NoiseCase{16.0, 0.92}, NoiseCase{28.0, 0.89}})
	{
		Phantom ph = makeRingPhantom(96, c.noise);
		GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
		seg.settings.verbose = false;
		seg.settings.autoAccept = true;
		seg.compute();
		ASSERT_EQ(seg.status(), Algorithm::Success) << "noise " << c.noise;
		EXPECT_GE(dice(ph, ph.labelFrame(), 1), c.dice) << "noise " << c.noise;
		// The hole stays background.
		EXPECT_NE(ph.labelFrame().at(38, 48, 0), 1) << "noise " << c.noise;
	}
}

TEST(GraphBasedSegmentation, ComputeMarksOnlyTheOutlineAndKeepsTheSeeds)
{
	Phantom ph = makeBallPhantom(40, 40, 1, Eigen::Vector3d::Ones(), 12.0, 5.0);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	// The centre is inside and unmarked; a voxel on the disk's rim carries the mark.
	EXPECT_EQ(ph.label(20, 20), 1);
	EXPECT_EQ(ph.label(25, 25), 0);
	size_t marks = count(ph.labelFrame(), 255);
	EXPECT_GT(marks, 40u);
	EXPECT_LT(marks, 120u);
	ASSERT_TRUE(seg.probabilitySet);
	EXPECT_EQ(seg.probabilitySet->mem(0)->dimensions(), Eigen::Vector3i(40, 40, 1));

	seg.clearResult();
	EXPECT_EQ(count(ph.labelFrame(), 255), 0u);
	EXPECT_EQ(count(ph.labelFrame(), 1), 9u);
}

TEST(GraphBasedSegmentation, CropBoxFollowsTheSeedsWithTheMargin)
{
	Phantom ph = flat(100, 100);
	for (int x = 10; x <= 20; ++x)
		ph.label(x, 50) = 1;
	ph.label(10, 60) = 2;
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	Log::Capture capture(Log::Results);
	seg.prepareForComputation();
	EXPECT_TRUE(seg.preparation().ready);
	EXPECT_EQ(seg.preparation().cropOffset, Eigen::Vector3i(8, 48, 0));
	EXPECT_EQ(seg.preparation().cropSize, Eigen::Vector3i(15, 15, 1));
	EXPECT_TRUE(capture.contains("Cropping offset [ 8 48  0], size [15 15  1], 2% of image", Log::Results));
	EXPECT_EQ(seg.preparation().imageCopy->mem()->dimensions(), Eigen::Vector3i(15, 15, 1));
	// The cropped copy keeps the world position of its voxels.
	EXPECT_TRUE(seg.preparation().imageCopy->pixelToWorld(Eigen::Vector3d::Zero())
					.isApprox(ph.image->get(0)->pixelToWorld(Eigen::Vector3d(8, 48, 0))));
}

// A bright box without noise, seeded by strokes: the solve covers the seeds' box grown by the crop
// margin and everything outside it is background, so an object crossing a face of that box inside
// the image is cut there, which the run reports apart from an object reaching the image border.
// The expected label 1 is the bright box within the hand-computed crop box.
TEST(GraphBasedSegmentation, AResultCutAtTheCropBoxIsWarnedApartFromTheImageBorder)
{
	using V = Eigen::Vector3i;
	struct Stroke
	{
		V from, to;
		uint8_t label;
	};
	struct Row
	{
		const char* name;
		V size, brightFrom, brightTo;
		std::vector<Stroke> seeds;
		V objectFrom, objectTo;
		// The crop box as the cut warning names it; null when the result is not cut.
		const char* cutBox;
		bool imageBorder;
	};
	const std::vector<Stroke> aroundTheSquare = {
		{{17, 17, 0}, {46, 17, 0}, 2}, {{17, 46, 0}, {46, 46, 0}, 2}, {{17, 17, 0}, {17, 46, 0}, 2}, {{46, 17, 0}, {46, 46, 0}, 2}};
	std::vector<Stroke> centreAndAround = {{{28, 31, 0}, {35, 32, 0}, 1}};
	centreAndAround.insert(centreAndAround.end(), aroundTheSquare.begin(), aroundTheSquare.end());
	const Row rows[] = {
		// Seeds x 28 … 46, y 28 … 35: box x 24 … 50, y 27 … 37.
		{"a background stroke beside the object on one side", {64, 64, 1}, {20, 20, 0}, {43, 43, 0},
		 {{{28, 31, 0}, {35, 32, 0}, 1}, {{46, 28, 0}, {46, 35, 0}, 2}}, {24, 27, 0}, {43, 37, 0},
		 "voxels (24, 27, 0) to (50, 37, 0)", false},
		{"background strokes on every side", {64, 64, 1}, {20, 20, 0}, {43, 43, 0}, centreAndAround, {20, 20, 0},
		 {43, 43, 0}, nullptr, false},
		// Seeds x 0 … 26, y 17 … 46: box x 0 … 31, y 11 … 53; the square lies on the image's edge x = 0.
		{"an object on the image border",
		 {64, 64, 1},
		 {0, 20, 0},
		 {23, 43, 0},
		 {{{10, 31, 0}, {13, 32, 0}, 1}, {{0, 17, 0}, {26, 17, 0}, 2}, {{0, 46, 0}, {26, 46, 0}, 2}, {{26, 17, 0}, {26, 46, 0}, 2}},
		 {0, 20, 0},
		 {23, 43, 0},
		 nullptr,
		 true},
		// Seeds in slice 12 only: the box is that slice, x 0 … 23, y 0 … 23.
		{"a volume seeded in one slice",
		 {24, 24, 24},
		 {6, 6, 6},
		 {17, 17, 17},
		 {{{11, 11, 12}, {12, 12, 12}, 1}, {{3, 3, 12}, {20, 3, 12}, 2}, {{3, 20, 12}, {20, 20, 12}, 2},
		  {{3, 3, 12}, {3, 20, 12}, 2}, {{20, 3, 12}, {20, 20, 12}, 2}},
		 {6, 6, 12},
		 {17, 17, 12},
		 "voxels (0, 0, 12) to (23, 23, 12)",
		 false},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		Phantom ph = makeBoxPhantom(row.size, row.brightFrom, row.brightTo);
		for (const Stroke& stroke : row.seeds)
			paintSeedBox(ph, stroke.from, stroke.to, stroke.label);
		GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
		seg.settings.verbose = false;
		seg.settings.autoAccept = true;
		Log::Capture capture(Log::Warning);
		seg.compute();
		ASSERT_EQ(seg.status(), Algorithm::Success);
		EXPECT_EQ(capture.contains("The segmentation reaches the edge of the box it was solved in", Log::Warning),
				  row.cutBox != nullptr);
		if (row.cutBox)
		{
			EXPECT_TRUE(capture.contains(row.cutBox, Log::Warning));
		}
		EXPECT_EQ(capture.contains("The segmentation extends to the border of the image", Log::Warning), row.imageBorder);
		EXPECT_EQ(seg.resultWarnings().size(), size_t(row.cutBox != nullptr) + size_t(row.imageBorder));
		size_t wrong = 0;
		for (int z = 0; z < ph.d; ++z)
			for (int y = 0; y < ph.h; ++y)
				for (int x = 0; x < ph.w; ++x)
				{
					const V v(x, y, z);
					const bool object = (v.array() >= row.objectFrom.array()).all() && (v.array() <= row.objectTo.array()).all();
					wrong += (ph.label(x, y, z) == 1) != object;
				}
		EXPECT_EQ(wrong, 0u) << "voxels off the expected label 1";
	}
}

TEST(GraphBasedSegmentation, SeedLayoutsThatDoNotCrop)
{
	struct Case
	{
		const char* name;
		std::vector<std::array<int, 3>> seeds; // x, y, label
	};
	const std::vector<Case> cases = {
		{"object seeds only", {{10, 10, 1}, {30, 30, 1}}},
		{"seeds on one row", {{10, 20, 1}, {30, 20, 2}}},
	};
	for (const auto& c : cases)
	{
		Phantom ph = flat(50, 40);
		for (const auto& s : c.seeds)
			ph.label(s[0], s[1]) = uint8_t(s[2]);
		GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
		seg.prepareForComputation();
		EXPECT_TRUE(seg.preparation().ready) << c.name;
		EXPECT_EQ(seg.preparation().cropOffset, Eigen::Vector3i::Zero()) << c.name;
		EXPECT_EQ(seg.preparation().cropSize, Eigen::Vector3i(50, 40, 1)) << c.name;
	}
}

TEST(GraphBasedSegmentation, FailedPreparationNeverRunsTheOldSolve)
{
	Phantom ph = makeBallPhantom(30, 30, 1, Eigen::Vector3d::Ones(), 8.0, 2.0);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	ASSERT_TRUE(seg.probabilitySet);
	const uint64_t firstResult = seg.probabilitySet->get(0)->revision();

	// Without any seed the preparation ends early: compute fails and leaves the label map and
	// the previous probability alone.
	ph.labelFrame().fill(0);
	Log::Capture capture(Log::Error);
	seg.compute();
	EXPECT_EQ(seg.status(), Algorithm::IncompleteInput);
	EXPECT_TRUE(capture.contains("No seeds in frame 0", Log::Error));
	EXPECT_EQ(count(ph.labelFrame(), 0), ph.labelFrame().elementCount());
	ASSERT_TRUE(seg.probabilitySet);
	EXPECT_EQ(seg.probabilitySet->get(0)->revision(), firstResult);
}

TEST(GraphBasedSegmentation, ARerunWorksOnThePixelsTheImageAndPriorHoldNow)
{
	// Two computes with the same seeds and box, and between them one input frame edited in place
	// (and declared changed) or nothing: the copies the second solve works on hold the current
	// pixels of the box, and the built solve is kept only when nothing changed.
	enum Edit
	{
		Nothing,
		ImageInPlace,
		PriorInPlace
	};
	for (const Edit edit : {Nothing, ImageInPlace, PriorInPlace})
	{
		SCOPED_TRACE(int(edit));
		Phantom ph = makeBallPhantom(30, 30, 1, Eigen::Vector3d::Ones(), 8.0, 2.0);
		auto prior = TypedImage<float>::create(Eigen::Vector3i(30, 30, 1));
		prior->fill(0.3f);
		auto priorSet = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(prior)));
		GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), priorSet.get());
		seg.settings.verbose = false;
		seg.compute();
		ASSERT_EQ(seg.status(), Algorithm::Success);
		const uint64_t builds = seg.preparation().solveBuilds;
		const Eigen::Vector3i offset = seg.preparation().cropOffset, size = seg.preparation().cropSize;

		auto& pixels = static_cast<TypedImage<float>&>(*ph.image->mem(0));
		auto& priorPixels = static_cast<TypedImage<float>&>(*priorSet->mem(0));
		if (edit == ImageInPlace)
		{
			for (int y = 0; y < 30; ++y)
				for (int x = 0; x < 30; ++x)
					pixels.at(x, y, 0) = pixels.at((x + 1) % 30, y, 0);
			ph.image->get(0)->setDirtyMem();
		}
		else if (edit == PriorInPlace)
		{
			priorPixels.fill(0.7f);
			priorSet->get(0)->setDirtyMem();
		}
		seg.compute();
		ASSERT_EQ(seg.status(), Algorithm::Success);
		EXPECT_EQ(seg.preparation().cropOffset, offset);
		EXPECT_EQ(seg.preparation().cropSize, size);
		EXPECT_EQ(seg.preparation().solveBuilds - builds, edit == Nothing ? 0u : 1u);
		const auto& imageCopy = static_cast<const TypedImage<float>&>(*seg.preparation().imageCopy->mem());
		const auto& priorCopy = static_cast<const TypedImage<float>&>(*seg.preparation().priorCopy->mem());
		int stale = 0;
		for (int y = 0; y < size.y(); ++y)
			for (int x = 0; x < size.x(); ++x)
			{
				stale += imageCopy.at(x, y, 0) != pixels.at(x + offset.x(), y + offset.y(), 0);
				stale += priorCopy.at(x, y, 0) != priorPixels.at(x + offset.x(), y + offset.y(), 0);
			}
		EXPECT_EQ(stale, 0);
	}
}

TEST(GraphBasedSegmentation, RepeatedComputeReusesTheSolveUntilTheBoxMoves)
{
	Phantom ph = makeBallPhantom(30, 30, 1, Eigen::Vector3d::Ones(), 8.0, 2.0);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.compute();
	ASSERT_EQ(seg.preparation().solveBuilds, 1u);
	seg.compute();
	EXPECT_EQ(seg.preparation().solveBuilds, 1u);
	EXPECT_EQ(seg.preparation().solve->labelImage, seg.preparation().labelCopy.get());

	for (int x = 0; x < 30; ++x) // the lower background line goes: the box shrinks
		ph.label(x, 28) = 0;
	seg.compute();
	EXPECT_EQ(seg.status(), Algorithm::Success);
	EXPECT_EQ(seg.preparation().solveBuilds, 2u);
}

TEST(GraphBasedSegmentation, AnotherFrameWithTheSameBoxIsCutAgain)
{
	// Two frames with the same seeds, so the same crop box, but balls of radius 8 and 5: the
	// second frame's result must come from its own image.
	Phantom ph = makeBallPhantom(30, 30, 1, Eigen::Vector3d::Ones(), 8.0, 2.0);
	Phantom small = makeBallPhantom(30, 30, 1, Eigen::Vector3d::Ones(), 5.0, 2.0);
	ph.image->add(small.image->getShared(0));
	ph.labels->add(small.labels->getShared(0));
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	for (int frame : {0, 1})
	{
		ph.image->selection().setFocus(frame);
		ph.labels->selection().setFocus(frame);
		seg.compute();
		ASSERT_EQ(seg.status(), Algorithm::Success) << frame;
		ASSERT_TRUE(seg.probabilitySet);
		const auto* p = static_cast<const TypedImage<float>*>(seg.probabilitySet->mem(0));
		const std::vector<uint8_t>& truth = frame == 0 ? ph.truth : small.truth;
		size_t both = 0, a = 0, b = 0;
		for (size_t k = 0; k < truth.size(); ++k)
		{
			const bool in = p->pointer()[k] >= 0.5f;
			a += in;
			b += truth[k];
			both += in && truth[k];
		}
		EXPECT_GE(2.0 * double(both) / double(a + b), 0.9) << frame;
	}
}

TEST(GraphBasedSegmentation, DisplayWindowClampsEveryRebuiltCopy)
{
	Phantom ph = flat(40, 40);
	auto* image = static_cast<TypedImage<float>*>(ph.image->mem(0));
	for (int x = 0; x < 40; ++x)
		image->at(x, 20) = float(x * 10); // 0 … 390
	ph.label(10, 20) = 1;
	ph.label(30, 25) = 2;
	auto* options = ph.image->components().add(std::make_unique<DisplayOptions2d>(ph.image.get()));
	options->setWindowLevel(100.0, 150.0); // 100 … 200

	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	auto range = [&]() { return seg.preparation().imageCopy->mem()->range(); };
	seg.prepareForComputation();
	EXPECT_EQ(range(), Eigen::Vector2d(100.0, 200.0));
	EXPECT_EQ(seg.preparation().window, 100.0);
	EXPECT_EQ(seg.preparation().level, 150.0);

	// The same window with a moved box: the rebuilt copy is clamped too.
	ph.label(35, 35) = 2;
	seg.prepareForComputation();
	EXPECT_EQ(seg.preparation().cropSize.x(), 35);
	EXPECT_EQ(range(), Eigen::Vector2d(100.0, 200.0));

	// A negative window leaves the lower bound everywhere.
	options->setWindowLevel(-10.0, 150.0);
	seg.prepareForComputation();
	EXPECT_EQ(range(), Eigen::Vector2d(155.0, 155.0));
}

TEST(GraphBasedSegmentation, WithoutDisplayOptionsTheImageIsNotClamped)
{
	Phantom ph = flat(20, 20, 500.f);
	ph.label(5, 5) = 1;
	ph.label(15, 15) = 2;
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.prepareForComputation();
	EXPECT_EQ(seg.preparation().imageCopy->mem()->range(), Eigen::Vector2d(500.0, 500.0));
}

TEST(GraphBasedSegmentation, ObjectLabelsThatCollideWithTheTentativeMarkAreRefused)
{
	for (int label : {254, 255, 510})
	{
		Phantom ph = flat(20, 20);
		ph.label(5, 5) = uint8_t(label);
		ph.label(15, 15) = uint8_t(label + 1);
		GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
		seg.setCurrentObjectLabel(label, 0);
		Log::Capture capture(Log::Error);
		seg.compute();
		EXPECT_NE(seg.status(), Algorithm::Success) << label;
		EXPECT_TRUE(capture.contains("cannot be segmented", Log::Error)) << label;
		EXPECT_FALSE(seg.preparation().solve) << label;
	}
}

TEST(GraphBasedSegmentation, FocusedFrameWithoutObjectLabelIsAnError)
{
	Phantom ph = flat(20, 20);
	ph.label(5, 5) = 1;
	ph.label(15, 15) = 2;
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	// Frames added after construction have no object label.
	ph.image->add(ph.image->get(0)->clone());
	ph.labels->add(ph.labels->get(0)->clone());
	ph.image->selection().setFocus(1);
	Log::Capture capture(Log::Error);
	seg.compute();
	EXPECT_EQ(seg.status(), Algorithm::IncompleteInput);
	EXPECT_TRUE(capture.contains("Frame 1 has no object label", Log::Error));

	EXPECT_EQ(seg.currentObjectLabel(1), 0);
	EXPECT_EQ(seg.currentObjectLabel(-1), 0);
	seg.setCurrentObjectLabel(3, 7);
	EXPECT_EQ(seg.currentObjectLabel(0), 1);
	EXPECT_EQ(seg.currentObjectLabel(7), 0);
}

TEST(GraphBasedSegmentation, MismatchedLabelFrameIsReported)
{
	Phantom ph = flat(20, 20);
	Phantom other = flat(10, 10);
	other.label(2, 2) = 1;
	other.label(8, 8) = 2;
	GraphBasedSegmentation seg(ph.image.get(), other.labels.get(), nullptr);
	Log::Capture capture(Log::Error);
	seg.compute();
	EXPECT_EQ(seg.status(), Algorithm::InvalidInput);
	EXPECT_TRUE(capture.contains("100 different from 400", Log::Error));
}

TEST(GraphBasedSegmentation, ScaledLabelFramesBecomePlainLabelsAndSaturate)
{
	Phantom ph = flat(4, 1);
	auto& labels = ph.labelFrame();
	labels.setScale(0.5);
	labels.at(0, 0) = 200; // true value 400: beyond the byte range
	labels.at(1, 0) = 100;
	labels.at(2, 0) = 3;   // 6.5 truncated
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	EXPECT_EQ(labels.scale(), 1.0);
	EXPECT_EQ(labels.at(0, 0), 255);
	EXPECT_EQ(labels.at(1, 0), 200);
	EXPECT_EQ(labels.at(2, 0), 6);
	EXPECT_EQ(labels.at(3, 0), 0);
}

TEST(GraphBasedSegmentation, SolverToleranceReachesTheSolveAsWholeExponent)
{
	for (auto [tolerance, exponent] : {std::pair{1e-5, -5}, {1e-6, -6}, {1e-8, -8}})
	{
		Phantom ph = makeBallPhantom(20, 20, 1, Eigen::Vector3d::Ones(), 5.0, 1.0);
		GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
		seg.settings.verbose = false;
		seg.settings.solverTolerance = tolerance;
		seg.compute();
		ASSERT_TRUE(seg.preparation().solve);
		Properties inner;
		seg.preparation().solve->configuration(&inner);
		int read = 0;
		EXPECT_TRUE(inner.param("Solver Tolerance (Log)", read));
		EXPECT_EQ(read, exponent) << tolerance;
		EXPECT_EQ(seg.preparation().solve->solverToleranceLog, exponent);
	}
}

TEST(GraphBasedSegmentation, ConvertToLabelsFollowsTheSnapshotAndTheBox)
{
	// A 12 x 1 row: box x 2 … 9 after the seeds; the probability is set by hand.
	Phantom ph = flat(12, 1);
	Testing::GivenAcceptedObjects seg(ph.image.get(), ph.labels.get(), nullptr);
	const std::vector<float> p = {0.9f, 0.9f, 0.9f, 0.9f, 0.5f, 0.49f, 0.7f, NAN, 0.1f, 0.8f, 0.9f, 0.9f};
	auto probability = TypedImage<float>::create(Eigen::Vector3i(12, 1, 1));
	std::copy(p.begin(), p.end(), probability->pointer());
	auto install = [&]()
	{
		seg.probabilitySet = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(probability->clone()));
		seg.setResultBox(Eigen::Vector3i(2, 0, 0), Eigen::Vector3i(8, 1, 1));
	};
	auto labelsText = [&]()
	{
		std::string s;
		for (int x = 0; x < 12; ++x)
			s += char('0' + ph.label(x, 0) % 10);
		return s;
	};
	const std::vector<uint8_t> start = {5, 0, 1, 1, 1, 1, 1, 2, 2, 2, 255, 5};
	auto reset = [&]()
	{
		for (int x = 0; x < 12; ++x)
			ph.label(x, 0) = start[size_t(x)];
	};

	install();
	reset();
	seg.convertToLabels(false);
	EXPECT_EQ(labelsText(), "501112122155"); // outside the box untouched, 255 included

	reset();
	seg.convertToLabels(true);
	EXPECT_EQ(labelsText(), "221112122122");

	// With a snapshot, a voxel keeps an accepted object's label (other than 0, L and L + 1) that
	// the snapshot holds unless it has been cleared since; cleared voxels are divided again.
	seg.objects = {5, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 5};
	const std::vector<uint8_t> current = {5, 0, 1, 1, 1, 1, 1, 1, 2, 2, 9, 0};
	for (int x = 0; x < 12; ++x)
		ph.label(x, 0) = current[size_t(x)];
	seg.convertToLabels(true);
	EXPECT_EQ(labelsText(), "521112122122"); // the old background (2) follows the new result
}

TEST(GraphBasedSegmentation, ProbabilityHandOverAndOutput)
{
	Phantom ph = makeBallPhantom(20, 20, 1, Eigen::Vector3d::Ones(), 5.0, 1.0);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.compute();
	EXPECT_TRUE(seg.takeOutput().empty());

	seg.settings.exportProbability = true;
	OwningDataList out = seg.takeOutput();
	ASSERT_EQ(out.size(), 1);
	EXPECT_NE(out.get(0), seg.probabilitySet.get());
	EXPECT_TRUE(seg.probabilitySet);

	EXPECT_TRUE(seg.probabilityImage());
	EXPECT_FALSE(seg.probabilityImage());
	Log::Capture capture(Log::Error);
	seg.convertToLabels(true);
	EXPECT_TRUE(capture.contains("Probability map not available - please run the graph algorithm.", Log::Error));
}

TEST(GraphBasedSegmentation, ConfigurationRoundTripsTheKeys)
{
	Phantom ph = flat(4, 4);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	Properties p;
	p.setParam("Solver ID", 2);
	p.setParam("Num Levels", 2);
	p.setParam("Solver Tolerance", 1e-7);
	p.setParam("Auto-Accept Segmentation", true);
	seg.configure(&p);
	seg.configure(nullptr);
	EXPECT_EQ(seg.settings.solverId, 2);
	EXPECT_EQ(seg.settings.numLevels, 2);
	EXPECT_EQ(seg.settings.solverTolerance, 1e-7);
	EXPECT_TRUE(seg.settings.autoAccept);
	EXPECT_EQ(seg.settings.solverIterations, 200);
	Properties out;
	seg.configuration(&out);
	const std::vector<std::string> leading = {"Solver ID", "Solver Iterations", "Adaptiveness", "Solver Tolerance",
											  "Num Levels", "Min Level", "Prior Weight", "Export Probability",
											  "Verbose", "Auto-Accept Segmentation"};
	const auto keys = out.keys();
	ASSERT_GE(keys.size(), leading.size());
	EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + long(leading.size())), leading);
}

TEST(GraphBasedSegmentation, CreateCompatibleWantsAnImageAndAMatchingLabelMap)
{
	Phantom ph = flat(8, 8);
	Phantom small = flat(4, 4);
	auto floatLabels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(
		TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 8, 8, 1))));
	EXPECT_TRUE(GraphBasedSegmentation::createCompatible({ph.image.get(), ph.labels.get()}, nullptr));
	EXPECT_FALSE(GraphBasedSegmentation::createCompatible({ph.image.get()}, nullptr));
	EXPECT_FALSE(GraphBasedSegmentation::createCompatible({ph.image.get(), small.labels.get()}, nullptr));
	EXPECT_FALSE(GraphBasedSegmentation::createCompatible({ph.image.get(), floatLabels.get()}, nullptr));
	EXPECT_FALSE(
		GraphBasedSegmentation::createCompatible({ph.image.get(), ph.labels.get(), ph.labels.get()}, nullptr));
	Algorithm* created = nullptr;
	ASSERT_TRUE(GraphBasedSegmentation::createCompatible({ph.image.get(), ph.labels.get()}, &created));
	std::unique_ptr<Algorithm> owned(created);
	auto* seg = dynamic_cast<GraphBasedSegmentation*>(created);
	ASSERT_TRUE(seg);
	EXPECT_EQ(seg->labels(), ph.labels.get());
	EXPECT_EQ(seg->prior(), nullptr);
}

TEST(GraphBasedSegmentation, NoisyBallMeshIsClosedAndOnItsSphere)
{
	Phantom ph = makeBallPhantom(32, 32, 32, Eigen::Vector3d::Ones(), 10.0, 4.0);
	const Eigen::Matrix4d matrix = (Eigen::Translation3d(-20, 5, 40) * Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitY())).matrix();
	ph.image->setMatrix(matrix);
	ph.labels->setMatrix(matrix);
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.settings.exportMesh = true;
	seg.settings.exportSmoothness = 0.0;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	OwningDataList out = seg.takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto* mesh = dynamic_cast<Mesh*>(out.get(0));
	ASSERT_TRUE(mesh);
	EXPECT_TRUE(mesh->isClosed());
	const Eigen::Vector3d centre = (matrix.inverse() * Eigen::Vector4d(0, 0, 0, 1)).head<3>();
	for (int i = 0; i < mesh->numberOfVertices(); ++i)
		EXPECT_NEAR((mesh->vertex(i).cast<double>() - centre).norm(), 10.0, 0.5) << i;
}
