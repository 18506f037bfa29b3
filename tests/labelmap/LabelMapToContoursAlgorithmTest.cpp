/*
 * Traces label maps into contours, rasterises the contours again and compares the result pixel by
 * pixel with a clone taken beforehand. Most tests paint frames, create the algorithm over the set,
 * set its parameters, compute, and check the status before looking at pixels. By default the
 * result is written back into the input set and the contours are stored as a component on it; with
 * p_createNewImage both go to a separate output. Other tests pass hand-made contours straight to
 * the rasteriser, with points in millimetres from the frame's centre.
 */
#include "labelmap/ContoursStorageComponent.h"
#include "labelmap/LabelMapToContoursAlgorithm.h"
#include "plugin/Repository_QuorvaneSeg.h"
#include "sdk/core/Resource.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>

using namespace Quorvane;
using Seg::Contour;
using Seg::ContoursStorageComponent;

namespace
{
	using Labels = TypedImage<uint8_t>;
	using WorldPainter = std::function<uint8_t(double x, double y)>;

	// The painter receives pixel indices, although its arguments are doubles. Spacing is set
	// afterwards, so a shape covers the same pixels whatever the spacing, and only the contours'
	// millimetre coordinates change.
	std::shared_ptr<SharedImage> frame(int w, int h, const Eigen::Vector3d& spacing, const WorldPainter& paint)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image->at(x, y) = paint(x, y);
		image->setSpacing(spacing, true);
		return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(image));
	}

	WorldPainter disk(double cx, double cy, double r, uint8_t label)
	{
		return [=](double x, double y) { return uint8_t(std::hypot(x - cx, y - cy) <= r ? label : 0); };
	}

	// Takes separate frames instead of one image so that a set can mix frame sizes and spacings.
	std::unique_ptr<SharedImageSet> labelMap(std::vector<std::shared_ptr<SharedImage>> frames)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (auto& f : frames)
			set->add(f);
		set->setModality(Data::LABEL);
		return set;
	}

	// Compares by element index up to the size of the first image, so both must have the same
	// dimensions.
	int differences(const MemImage& a, const MemImage& b)
	{
		int n = 0;
		for (size_t i = 0; i < a.elementCount(); ++i)
			n += a.valueAt(i) != b.valueAt(i);
		return n;
	}

	// createCompatible hands back an owning raw pointer through its second argument, which is
	// wrapped here at once. The algorithm works on the caller's set, so the set must outlive it.
	std::unique_ptr<LabelMapToContoursAlgorithm> create(SharedImageSet& set)
	{
		Algorithm* created = nullptr;
		EXPECT_TRUE(LabelMapToContoursAlgorithm::createCompatible(DataList({&set}), &created));
		return std::unique_ptr<LabelMapToContoursAlgorithm>(static_cast<LabelMapToContoursAlgorithm*>(created));
	}
}

TEST(LabelMapToContoursAlgorithm, TracedAndRasterisedShapesGiveBackTheLabelMap)
{
	struct Case
	{
		const char* name;
		WorldPainter paint;
		std::vector<unsigned char> values;
		// Counts outlines, not regions: the ring needs one for its outer border and one for its
		// hole.
		size_t contours;
	};
	auto ring = [](double x, double y)
	{
		const double r = std::hypot(x - 24, y - 19);
		return uint8_t(r <= 12 && r > 5 ? 1 : 0);
	};
	auto twoLabels = [](double x, double y)
	{
		if (std::hypot(x - 12, y - 12) <= 8)
			return uint8_t(1);
		if (x >= 28 && x <= 40 && y >= 6 && y <= 30)
			return uint8_t(2);
		return uint8_t(0);
	};
	const std::vector<Case> cases = {
		{"disk", disk(23.3, 18.6, 11.0, 1), {1}, 1},
		{"ring with a hole", ring, {1}, 2},
		{"two labels", twoLabels, {1, 2}, 2},
	};
	// A frame placed obliquely in the world: the contours are frame-local and must not depend on it.
	Eigen::Affine3d pose = Eigen::Translation3d(5, -7, 30) * Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ());
	for (const Case& c : cases)
	{
		auto labels = labelMap({frame(48, 40, {0.5, 0.8, 1.0}, c.paint)});
		labels->setMatrix(pose.matrix());
		// Has to be taken before compute, as a deep copy, because a run without p_createNewImage
		// overwrites these very pixels.
		auto original = labels->mem(0)->clone();
		auto algorithm = create(*labels);
		algorithm->p_labelValues.setValue(c.values);
		// Names go with values by position, so there must be as many names as values.
		algorithm->p_labelNames.setValue(std::vector<std::string>(c.values.size(), "Organ"));
		algorithm->p_createNewImage.setValue(true);
		algorithm->compute();
		ASSERT_EQ(algorithm->status(), 0) << c.name;
		auto output = algorithm->takeOutput().extractFirstImage();
		ASSERT_TRUE(output) << c.name;
		EXPECT_EQ(labels->components().get<ContoursStorageComponent>(), nullptr) << "input untouched";
		EXPECT_EQ(differences(*labels->mem(0), *original), 0) << c.name;
		auto* component = output->components().get<ContoursStorageComponent>();
		ASSERT_NE(component, nullptr) << c.name;
		EXPECT_EQ(size_t(component->size()), c.contours) << c.name;
		for (const Contour* contour : component->contours())
		{
			EXPECT_EQ(contour->type, Contour::Type::ClosedSpline);
			EXPECT_EQ(contour->creationMode.bits(), 62u);
			EXPECT_EQ(contour->name, "Organ");
		}
		// Only pixels on the border of a region may differ (the spline cuts corners of the staircase).
		EXPECT_LE(differences(*output->mem(0), *original), 6) << c.name;
		// Pixel (24, 19) is the ring's centre. A hole whose outline was lost or filled as a region
		// of its own would show up here, where the total difference count only says that something
		// is off.
		EXPECT_EQ(static_cast<const Labels*>(output->mem(0))->at(24, 19), c.name == std::string("ring with a hole") ? 0 : original->valueAt(original->index(24, 19)))
			<< c.name;
	}
}

namespace
{
	/// Rectangles and disks of labels 1 … 6 painted over each other, many reaching past the border,
	/// then single pixels and diagonal pairs, from a seeded generator.
	WorldPainter randomLabelMap(unsigned seed, int w, int h)
	{
		// The engine's sequence is fixed by the standard, but how uniform_int_distribution maps it
		// to a range is left to the library. A seed therefore repeats a map with the same standard
		// library, not necessarily with another one.
		std::mt19937 random(seed);
		auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
		// Held by shared pointer because the returned painter outlives this function and
		// std::function copies its target; the copies then share one buffer.
		auto labels = std::make_shared<std::vector<uint8_t>>(size_t(w) * size_t(h), 0);
		for (int shape = 0; shape < 14; ++shape)
		{
			// Centres may lie up to 6 pixels outside the frame: cx = −6 with rx = 14 still paints
			// columns 0 … 8. Radii start at 1, which keeps the divisions below defined.
			const int cx = uniform(-6, w + 5), cy = uniform(-6, h + 5), rx = uniform(1, 14), ry = uniform(1, 14);
			// Label 0 is drawn as well and cuts holes and notches into the shapes painted earlier.
			const uint8_t label = uint8_t(uniform(0, 6));
			const bool round = uniform(0, 1) == 1;
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
					if (round ? dx * dx + dy * dy <= 1.0 : std::abs(dx) <= 1.0 && std::abs(dy) <= 1.0)
						(*labels)[size_t(y) * size_t(w) + size_t(x)] = label;
				}
		}
		for (int dot = 0; dot < 10; ++dot)
		{
			// Stopping at w − 2 and h − 2 keeps the diagonal partner at (x + 1, y + 1) inside the
			// frame.
			const int x = uniform(0, w - 2), y = uniform(0, h - 2);
			const uint8_t label = uint8_t(uniform(1, 6));
			(*labels)[size_t(y) * size_t(w) + size_t(x)] = label;
			// Every second dot gets a partner that touches it at one corner only, a spot where two
			// outlines meet in a point.
			if (dot % 2 == 1)
				(*labels)[size_t(y + 1) * size_t(w) + size_t(x + 1)] = label;
		}
		// The index is computed with the generator's own width, so the painter must be used on a
		// frame of the same size; a larger frame would read wrong pixels or run past the buffer.
		return [labels, w](double x, double y) { return (*labels)[size_t(y) * size_t(w) + size_t(x)]; };
	}

	// Returns the labels in ascending order without duplicates: the inner loop stops at the first
	// hit. Background is left out by starting at 1.
	std::vector<unsigned char> labelsPresent(const MemImage& image)
	{
		std::vector<unsigned char> present;
		for (int v = 1; v < 256; ++v)
			for (size_t i = 0; i < image.elementCount(); ++i)
				if (image.valueAt(i) == v)
				{
					present.push_back((unsigned char)v);
					break;
				}
		return present;
	}
}

TEST(LabelMapToContoursAlgorithm, ReapplyGivesBackEveryMapOnceAndTwice)
{
	// 64 × 48 frames: pixel (x, y) of the painters. Regions at the frame's border are traced as if
	// the frame had a ring of background around it.
	const int w = 64, h = 48;
	struct Case
	{
		std::string name;
		WorldPainter paint;
		Eigen::Vector3d spacing;
	};
	// Bounds are inclusive and ordered x0, x1, y0, y1, with both columns before both rows.
	auto box = [](int x0, int x1, int y0, int y1, uint8_t label)
	{ return [=](double x, double y) { return uint8_t(x >= x0 && x <= x1 && y >= y0 && y <= y1 ? label : 0); }; };
	std::vector<Case> cases = {
		{"band of label 3 from the left to the right edge", box(0, w - 1, 20, 23, 3), {1, 1, 1}},
		{"band from the top to the bottom edge", box(30, 35, 0, h - 1, 2), {0.8, 1.3, 1}},
		{"block in the top left corner", box(0, 9, 0, 7, 1), {1, 1, 1}},
		{"block in the top right corner", box(w - 10, w - 1, 0, 7, 4), {1, 1, 1}},
		{"block in the bottom left corner", box(0, 9, h - 8, h - 1, 5), {1, 1, 1}},
		{"block in the bottom right corner", box(w - 10, w - 1, h - 8, h - 1, 6), {0.5, 2, 1}},
		{"one label covering the whole image", box(0, w - 1, 0, h - 1, 9), {1, 1, 1}},
		{"1-pixel line along the top edge", box(0, w - 1, 0, 0, 7), {1, 1, 1}},
		{"1-pixel line along the bottom edge", box(0, w - 1, h - 1, h - 1, 7), {1, 1, 1}},
		{"1-pixel line along the left edge", box(0, 0, 0, h - 1, 7), {1, 1, 1}},
		{"1-pixel line along the right edge", box(w - 1, w - 1, 0, h - 1, 7), {1, 1, 1}},
		{"1-pixel frame of label 7 round the image",
		 [=](double x, double y) { return uint8_t(x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 7 : 0); }, {1, 1, 1}},
		{"part of a line along the top edge and a block touching the left edge",
		 [=](double x, double y) { return uint8_t(y == 0 && x >= 10 && x <= 40 ? 2 : (x <= 3 && y >= 10 && y <= 30 ? 1 : 0)); },
		 {1, 1, 1}},
	};
	// Odd seeds use square pixels and even seeds 0.7 × 1.6 ones, so that tracing cannot depend on
	// equal spacing.
	for (unsigned seed = 1; seed <= 8; ++seed)
		cases.push_back({"random multi-label map, seed " + std::to_string(seed), randomLabelMap(seed, w, h),
						 seed % 2 ? Eigen::Vector3d(1, 1, 1) : Eigen::Vector3d(0.7, 1.6, 1)});
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		auto labels = labelMap({frame(w, h, test.spacing, test.paint)});
		auto original = labels->mem(0)->clone();
		auto algorithm = create(*labels);
		// All labels have to be traced here, since the check demands an exact copy of the map.
		const std::vector<unsigned char> values = labelsPresent(*original);
		algorithm->p_labelValues.setValue(values);
		algorithm->p_labelNames.setValue(std::vector<std::string>(values.size(), "Organ"));
		// The second run traces what the first one wrote, so an error that grows with each pass
		// would surface. No tolerance is given, unlike for the smoothed shapes of the other tests.
		for (const char* run : {"first run", "second run"})
		{
			algorithm->compute();
			EXPECT_EQ(algorithm->status(), 0) << run;
			EXPECT_EQ(differences(*labels->mem(0), *original), 0) << run;
		}
	}
}

TEST(LabelMapToContoursAlgorithm, ReapplyKeepsLabelsThatWereNotTraced)
{
	auto paint = [](double x, double y)
	{
		if (std::hypot(x - 10, y - 10) <= 6)
			return uint8_t(1);
		return uint8_t(x >= 20 && x <= 26 && y >= 4 && y <= 16 ? 7 : 0);
	};
	auto labels = labelMap({frame(32, 24, {1, 1, 1}, paint)});
	auto original = labels->mem(0)->clone();
	auto algorithm = create(*labels);
	// No label values are set, and the defaults trace label 1 alone: one contour for the disk. The
	// block of label 7, 7 × 13 pixels, must survive the rewrite without a contour of its own.
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	const auto* out = static_cast<const Labels*>(labels->mem(0));
	for (int y = 4; y <= 16; ++y)
		for (int x = 20; x <= 26; ++x)
			EXPECT_EQ(out->at(x, y), 7);
	EXPECT_LE(differences(*out, *original), 4);
	// Taking the contours hands them over, so a second call finds nothing left.
	ASSERT_EQ(algorithm->takeContours().size(), 1u);
	EXPECT_TRUE(algorithm->takeContours().empty());
}

TEST(LabelMapToContoursAlgorithm, FramesOfDifferentSizesAreRasterisedOnTheirOwnGrid)
{
	// The second disk spans columns 17 … 33, mostly beyond the 20 columns of the first frame.
	// Rasterising it on the first frame's grid would cut it off.
	auto labels = labelMap({frame(20, 20, {1, 1, 1}, disk(9, 9, 6, 1)), frame(40, 24, {0.5, 1, 1}, disk(25, 12, 8, 1))});
	std::vector<std::unique_ptr<MemImage>> originals;
	for (int i = 0; i < 2; ++i)
		originals.push_back(labels->mem(i)->clone());
	auto algorithm = create(*labels);
	algorithm->p_framesBegin.setValue(0);
	// The end frame is inclusive here: 0 and 1 select both frames.
	algorithm->p_framesEnd.setValue(1);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), 0);
	for (int i = 0; i < 2; ++i)
		EXPECT_LE(differences(*labels->mem(i), *originals[size_t(i)]), 4) << "frame " << i;
}

TEST(LabelMapToContoursAlgorithm, RefusesWithoutValuesWithMismatchedNamesAndOutsideTheFrames)
{
	auto labels = labelMap({frame(20, 20, {1, 1, 1}, disk(9, 9, 6, 1))});
	auto algorithm = create(*labels);
	// Having nothing to trace is reported as status 2, distinct from the status 1 of a run that
	// was tried and failed.
	algorithm->p_labelValues.setValue({});
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 2);

	// 0 is the background, which yields no outline, so the run fails and has to log the reason.
	algorithm->p_labelValues.setValue({0});
	{
		Log::Capture capture;
		algorithm->compute();
		EXPECT_EQ(algorithm->status(), 1);
		EXPECT_TRUE(capture.contains("No contours could be created", Log::Error)) << "a failure says why";
	}

	algorithm->p_labelValues.setValue({1, 2});
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 1);
	// The failed runs leave a storage component on the input, but it must be empty: no contour of
	// label 1 may remain from the refused pair of values.
	EXPECT_EQ(labels->components().get<ContoursStorageComponent>()->size(), 0);

	algorithm->p_labelValues.setValue({1});
	algorithm->p_framesBegin.setValue(0);
	// The set has one frame, so a range up to frame 3 is refused as a whole instead of being
	// shortened.
	algorithm->p_framesEnd.setValue(3);
	Log::Capture capture;
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 1);
	EXPECT_TRUE(capture.contains("outside", Log::Error));

	algorithm->p_framesBegin.setValue(3);
	algorithm->p_framesEnd.setValue(1);
	// A skip factor of 0 would never advance through the frames; the algorithm raises it to 1 and
	// writes the corrected value back to the parameter.
	algorithm->p_skipFactor.setValue(0);
	algorithm->compute();
	EXPECT_EQ(algorithm->status(), 0) << "an inverted range falls back to the focused frame";
	EXPECT_EQ(algorithm->p_skipFactor.value, 1);
}

TEST(LabelMapToContoursAlgorithm, VolumeIsRefusedWithEverySliceKept)
{
	// A one-frame volume with a disk of label 1 in each of its 4 slices: built directly, bypassing
	// the compatibility test, the algorithm must not rewrite the volume from its first slice.
	auto image = std::make_shared<Labels>(Eigen::Vector3i(20, 20, 4));
	// The disk's centre moves one column per slice, from 9 to 12. The slices differ, so copying
	// the first over the others would show in the difference count.
	for (int z = 0; z < 4; ++z)
		for (int y = 0; y < 20; ++y)
			for (int x = 0; x < 20; ++x)
				image->at(x, y, z) = std::hypot(x - 9 - z, y - 9) <= 5 ? 1 : 0;
	auto labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
	labels->setModality(Data::LABEL);
	auto original = labels->mem(0)->clone();
	EXPECT_FALSE(LabelMapToContoursAlgorithm::createCompatible(DataList({labels.get()}), nullptr));
	LabelMapToContoursAlgorithm algorithm(labels.get());
	Log::Capture capture;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_TRUE(capture.contains("volume", Log::Error));
	EXPECT_EQ(differences(*labels->mem(0), *original), 0);
	EXPECT_TRUE(algorithm.takeContours().empty());
}

TEST(LabelMapToContoursAlgorithm, OverlappingContoursGiveTheLargerLabelOrJoin)
{
	// Frame-local millimetres: pixel i lies at i − 9.5. Square a covers pixels 5 … 10, square b
	// pixels 9 … 15 along each axis; they share pixels 9 … 10.
	auto square = [](int label, double lo, double hi, std::uint32_t mode)
	{
		Contour c;
		c.labelValue = label;
		c.creationMode = Flags<Contour::CreationMode>::fromBits(mode);
		c.points = {{lo, lo, 0}, {hi, lo, 0}, {hi, hi, 0}, {lo, hi, 0}};
		return c;
	};
	struct Case
	{
		const char* name;
		int labelA, labelB;
		std::uint32_t mode;
		int countA, countB;
	};
	// Square a has 6 × 6 = 36 pixels, b has 7 × 7 = 49, and they share 2 × 2 = 4. With labels 5
	// and 3 the overlap goes to 5, leaving 49 − 4 = 45 for label 3. With one label the union is 36
	// + 49 − 4 = 81, whereas XOR-ing the two would leave 77. Both counts then look at the same
	// label, hence the same number twice.
	const std::vector<Case> cases = {
		{"labels 5 and 3: the overlap is 5", 5, 3, 1, 36, 45},
		{"one label drawn twice: the union", 5, 5, 1, 81, 81},
		{"one label traced twice: the union", 5, 5, Contour::tracedFromLabelMap, 81, 81},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		auto labels = labelMap({frame(20, 20, {1, 1, 1}, [](double, double) { return uint8_t(0); })});
		// The contours are passed by address, so they are named variables that live through the
		// call.
		const Contour a = square(test.labelA, -5.0, 1.0, test.mode), b = square(test.labelB, -1.0, 6.0, test.mode);
		Labels& image = *static_cast<Labels*>(labels->mem(0));
		LabelMapToContoursAlgorithm::mergeContoursAndApply({&a, &b}, image, *labels);
		EXPECT_EQ(image.at(5, 5), test.labelA);
		EXPECT_EQ(image.at(9, 9), std::max(test.labelA, test.labelB)) << "overlap";
		EXPECT_EQ(image.at(12, 12), test.labelB);
		EXPECT_EQ(image.at(1, 1), 0);
		EXPECT_EQ(std::count(image.pointer(), image.pointer() + image.elementCount(), test.labelA), test.countA);
		EXPECT_EQ(std::count(image.pointer(), image.pointer() + image.elementCount(), test.labelB), test.countB);
	}
}

TEST(LabelMapToContoursAlgorithm, RunningAgainReplacesItsOutlinesAndGivesBackTheMap)
{
	// An ellipse and a ring of label 1 and a rectangle of label 3, on anisotropic pixels.
	auto paint = [](double x, double y)
	{
		// The ellipse ends at column 36 and the ring starts at column 47, so the two regions of
		// label 1 stay separate components.
		const double ring = std::hypot(x - 62, y - 22);
		if (std::hypot((x - 22) / 14.0, (y - 20) / 10.0) <= 1.0 || (ring <= 15 && ring > 7))
			return uint8_t(1);
		return uint8_t(x >= 15 && x <= 75 && y >= 45 && y <= 62 ? 3 : 0);
	};
	struct Case
	{
		const char* name;
		bool secondInstance;
	};
	const std::vector<Case> cases = {{"one instance computed twice", false}, {"two instances", true}};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		auto labels = labelMap({frame(91, 70, {0.8, 1.3, 1.0}, paint)});
		auto original = labels->mem(0)->clone();
		auto first = create(*labels);
		first->p_labelValues.setValue({1, 3});
		first->p_labelNames.setValue({"Organ", "Box"});
		first->compute();
		ASSERT_EQ(first->status(), 0);
		EXPECT_EQ(differences(*labels->mem(0), *original), 0) << "first run";
		// This pointer is read again after the second run, which therefore has to refill the same
		// component instead of putting a new one in its place.
		const auto* component = labels->components().get<ContoursStorageComponent>();
		ASSERT_NE(component, nullptr);
		EXPECT_EQ(component->size(), 4) << "ellipse, ring and hole, rectangle";

		// A second instance has no memory of the first run's contours. It must find and replace
		// them through the component on the set, or the total would be 8 instead of 4.
		auto second = test.secondInstance ? create(*labels) : nullptr;
		LabelMapToContoursAlgorithm& again = second ? *second : *first;
		again.p_labelValues.setValue({1, 3});
		again.p_labelNames.setValue({"Organ", "Box"});
		again.compute();
		ASSERT_EQ(again.status(), 0);
		EXPECT_EQ(differences(*labels->mem(0), *original), 0) << "second run";
		EXPECT_EQ(component->size(), 4) << "the second run's outlines replace the first's";
		EXPECT_EQ(again.takeContours().size(), 4u);
	}
}

TEST(LabelMapToContoursAlgorithm, ClosedContourWithAMarginRefinesOntoTheImageEdge)
{
	// The label map's own values are the image the watershed floods: the contour is a square a
	// few pixels too large around a labelled square, and the margin band snaps it back.
	auto labels = labelMap({frame(30, 30, {1, 1, 1}, [](double x, double y) { return uint8_t(x >= 10 && x <= 19 && y >= 10 && y <= 19 ? 200 : 0); })});
	Contour c;
	c.type = Contour::Type::ClosedPolyLine;
	// The frame's centre is at 14.5, so −7 … 7 covers pixels 8 … 21, 14 along each axis, around
	// the labelled square at 10 … 19.
	c.points = {{-7.0, -7.0, 0}, {7.0, -7.0, 0}, {7.0, 7.0, 0}, {-7.0, 7.0, 0}};
	// Rasterised before the margin is set, so that the margin is the one difference between the
	// two results.
	auto plain = c.labelMapFromContour(*labels);
	c.marginOrRadius = 4;
	auto refined = c.labelMapFromContour(*labels);
	ASSERT_TRUE(plain && refined);
	int plainCount = 0, refinedCount = 0;
	for (size_t i = 0; i < plain->elementCount(); ++i)
	{
		// Summing works as counting because the rasterised pixels are 0 or 1.
		plainCount += plain->pointer()[i];
		refinedCount += refined->pointer()[i];
	}
	EXPECT_EQ(plainCount, 14 * 14);
	// The labelled square has 10 × 10 = 100 pixels, against 196 for the contour as drawn.
	EXPECT_NEAR(refinedCount, 100, 24);
	EXPECT_EQ(refined->at(15, 15), 1);
	EXPECT_EQ(refined->at(8, 8), 0);
}

namespace
{
	/// Open contours are painted on the GPU with the plug-in's shaders.
	class OpenContours : public ::testing::Test
	{
	protected:
		// The shaders must be found before a band is painted. The repository is registered by
		// address, so it has to be removed again before the fixture and its member are destroyed.
		void SetUp() override { Resource::addRepository(&m_repository); }
		void TearDown() override { Resource::removeRepository(&m_repository); }

	private:
		Repository_QuorvaneSeg m_repository;
	};
}

TEST_F(OpenContours, PaintABandOfTheirRadiusAlongTheCurve)
{
	// Frame-local millimetres: pixel (i, j) of a 40 × 30 frame lies at ((i − 19.5)·s, (j − 14.5)·s).
	// The band holds the pixels whose distance to the segment from pixel a to pixel b is below the
	// radius in pixels, whatever the frame's pose in the world; the contour's inside, kept over
	// the band's box only, holds the same pixels.
	struct Case
	{
		const char* name;
		Contour::Type type;
		double spacing;
		std::vector<Eigen::Vector2d> pixels;
		// When empty, the contour falls back to 10 pixels and logs a warning, which the test
		// expects in exactly that case.
		std::optional<int> radius;
		Eigen::Vector3d translation;
	};
	const std::vector<Case> cases = {
		{"polyline, identity pose", Contour::Type::OpenPolyline, 1.0, {{6, 8}, {31, 20}}, 3, Eigen::Vector3d::Zero()},
		{"polyline, half-millimetre pixels, moved frame", Contour::Type::OpenPolyline, 0.5, {{5, 22}, {33, 9}}, 4, {12.0, -30.0, 7.0}},
		{"spline through collinear points", Contour::Type::OpenSpline, 1.0, {{8, 15}, {19, 15}, {30, 15}}, 5, Eigen::Vector3d::Zero()},
		{"polyline without radius: 10 pixels", Contour::Type::OpenPolyline, 1.0, {{12, 14}, {27, 15}}, std::nullopt, Eigen::Vector3d::Zero()},
		{"polyline along the frame's last column", Contour::Type::OpenPolyline, 1.0, {{39, 4}, {39, 25}}, 3, Eigen::Vector3d::Zero()},
	};
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		auto labels = labelMap({frame(40, 30, {test.spacing, test.spacing, 1.0}, [](double, double) { return uint8_t(0); })});
		Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
		pose.block<3, 1>(0, 3) = test.translation;
		// The pose goes on the frame, not on the set. The contour points below ignore it, because
		// they are relative to the frame.
		labels->get(0)->setMatrix(pose);
		Contour c;
		c.type = test.type;
		// Turns pixels into frame-local millimetres: pixel (6, 8) at spacing 1 becomes (−13.5,
		// −6.5), and (5, 22) at spacing 0.5 becomes (−7.25, 3.75).
		for (const Eigen::Vector2d& p : test.pixels)
			c.points.emplace_back((p.x() - 19.5) * test.spacing, (p.y() - 14.5) * test.spacing, 0.0);
		c.marginOrRadius = test.radius;
		c.adaptiveness = 0;
		Log::Capture capture(Log::Warning);
		auto band = c.labelMapFromContour(*labels);
		ASSERT_TRUE(band);
		EXPECT_EQ(capture.contains("The open contour has no logged radius. Setting it to 10."), !test.radius.has_value());
		const auto box = c.inside(*labels);
		ASSERT_TRUE(box);
		const double r = test.radius.value_or(10);
		// First and last point are enough even for the spline, whose middle point lies on the line
		// between them.
		const Eigen::Vector2d a = test.pixels.front(), b = test.pixels.back();
		int mismatches = 0, boxMismatches = 0, inside = 0;
		for (int y = 0; y < 30; ++y)
			for (int x = 0; x < 40; ++x)
			{
				const Eigen::Vector2d p(x, y);
				// Projects the pixel onto the segment; clamping gives the band round ends. For a =
				// (6, 8) and b = (31, 20), pixel (0, 8) projects to −150 / 769, is clamped to 0
				// and lies 6 pixels from a, outside a radius of 3.
				const double t = std::clamp((p - a).dot(b - a) / (b - a).squaredNorm(), 0.0, 1.0);
				const double d = (p - (a + t * (b - a))).norm();
				// At exactly the radius, rounding decides which side a pixel falls on. For the
				// spline along row 15 with radius 5 this skips pixels in rows 10 and 20.
				if (std::abs(d - r) < 1e-3)
					continue;
				mismatches += band->at(x, y) != (d < r ? 1 : 0);
				// The box is asked about pixels of the whole frame, so it must also answer no for
				// those beyond its own extent.
				boxMismatches += box->holds(size_t(x), size_t(y)) != (d < r);
				inside += d < r;
			}
		// Keeps the two mismatch checks from passing on a band that is expected to be empty.
		EXPECT_GT(inside, 50);
		EXPECT_EQ(mismatches, 0);
		EXPECT_EQ(boxMismatches, 0);
	}
}

TEST_F(OpenContours, WithOnePointPaintNothing)
{
	auto labels = labelMap({frame(20, 20, {1, 1, 1}, [](double, double) { return uint8_t(0); })});
	Contour c;
	c.type = Contour::Type::OpenSpline;
	// One point spans no segment. An image must still be returned, with all 20 × 20 = 400 pixels
	// at background, and not a disk around the point.
	c.points = {{1.0, 2.0, 0.0}};
	c.marginOrRadius = 3;
	auto band = c.labelMapFromContour(*labels);
	ASSERT_TRUE(band);
	EXPECT_EQ(std::count(band->pointer(), band->pointer() + band->elementCount(), 0), 400);
}

TEST_F(OpenContours, JoinTheRegionOfTheirLabelInsteadOfCuttingIt)
{
	// A closed square of label 2 (pixels 5 … 14) and a band of radius 2 along row 10 from pixel 2
	// to 25: the band adds to the square; XOR-ing it like an outline would carve the square.
	auto labels = labelMap({frame(30, 30, {1, 1, 1}, [](double, double) { return uint8_t(0); })});
	Contour square;
	square.type = Contour::Type::ClosedPolyLine;
	square.labelValue = 2;
	square.points = {{-10.0, -10.0, 0}, {0.0, -10.0, 0}, {0.0, 0.0, 0}, {-10.0, 0.0, 0}};
	Contour band;
	band.type = Contour::Type::OpenPolyline;
	band.labelValue = 2;
	band.marginOrRadius = 2;
	band.adaptiveness = 0;
	band.points = {{2 - 14.5, 10 - 14.5, 0}, {25 - 14.5, 10 - 14.5, 0}};
	Labels& image = *static_cast<Labels*>(labels->mem(0));
	LabelMapToContoursAlgorithm::mergeContoursAndApply({&square, &band}, image, *labels);
	EXPECT_EQ(image.at(10, 10), 2) << "inside both";
	EXPECT_EQ(image.at(7, 7), 2) << "square only";
	EXPECT_EQ(image.at(20, 10), 2) << "band only";
	// Four rows from the band's axis, twice its radius; the next check lies three columns past its
	// last point.
	EXPECT_EQ(image.at(20, 14), 0);
	EXPECT_EQ(image.at(28, 10), 0) << "beyond the band's end";
}

namespace
{
	/// Distinct points of a traced outline: a last point that repeats the first is not counted.
	size_t distinctPoints(const Contour& c)
	{
		// A closed outline may store its starting point twice, while the expected 2·(w + h) counts
		// each crossing once. The distance test allows for rounding, and a lone point is not
		// compared with itself.
		size_t n = c.points.size();
		if (n > 1 && (c.points.front() - c.points.back()).norm() < 1e-9)
			--n;
		return n;
	}
}

TEST(LabelMapToContoursAlgorithm, KnownOutlinesOfSpecksLinesBordersAndFramesGiveBackTheMap)
{
	// Each outline of a rectangular component or hole of w × h pixels is traced through the
	// 2·(w + h) crossings of its pixels' edges. Re-applied, the contours give back the map exactly,
	// and each contour's inside is kept over its own box (a few columns wider than the outline for
	// the rounding of the curve, one row more), not over the frame.
	struct Block
	{
		int x0, y0, w, h;
	};
	struct Frame
	{
		int width, height;
		std::vector<Block> blocks; ///< of label 1
		std::vector<std::pair<int, int>> outlines; ///< size of each outline's box, in any order
	};
	struct Case
	{
		std::string name;
		std::vector<Frame> frames;
	};
	std::vector<Case> cases;
	{
		// Columns 1, 4, … 58 and rows 1, 4, … 46 make 20 × 16 = 320 specks with two background
		// pixels between neighbours. The last row of specks lies on the frame's bottom border.
		Frame specks{61, 47, {}, {}};
		for (int y = 1; y < 47; y += 3)
			for (int x = 1; x < 61; x += 3)
			{
				specks.blocks.push_back({x, y, 1, 1});
				specks.outlines.emplace_back(1, 1);
			}
		cases.push_back({"320 single-pixel specks", {specks}});
	}
	cases.push_back({"1 × 300 column", {{1, 300, {{0, 0, 1, 300}}, {{1, 300}}}}});
	cases.push_back({"300 × 1 row", {{300, 1, {{0, 0, 300, 1}}, {{300, 1}}}}});
	// Four strips, the side ones shortened to rows 1 … 14 so that none overlap. They form one
	// component with a 20 × 16 outline of 72 points and an 18 × 14 hole of 64.
	cases.push_back({"1-pixel frame round the image",
					 {{20, 16, {{0, 0, 20, 1}, {0, 15, 20, 1}, {0, 1, 1, 14}, {19, 1, 1, 14}}, {{20, 16}, {18, 14}}}}});
	// The empty frame must give no contours without failing the run or shifting the contours of
	// the third frame, which is covered completely.
	cases.push_back({"three frames, the second empty",
					 {{24, 18, {{2, 3, 5, 4}, {10, 0, 14, 2}}, {{5, 4}, {14, 2}}}, {24, 18, {}, {}}, {24, 18, {{0, 0, 24, 18}}, {{24, 18}}}}});
	for (const Case& test : cases)
	{
		SCOPED_TRACE(test.name);
		std::vector<std::shared_ptr<SharedImage>> frames;
		for (const Frame& f : test.frames)
			frames.push_back(frame(f.width, f.height, {0.5, 1.5, 1}, [&](double x, double y) {
				for (const Block& b : f.blocks)
					if (x >= b.x0 && x < b.x0 + b.w && y >= b.y0 && y < b.y0 + b.h)
						return uint8_t(1);
				return uint8_t(0);
			}));
		auto labels = labelMap(frames);
		std::vector<std::unique_ptr<MemImage>> originals;
		for (int i = 0; i < labels->size(); ++i)
			originals.push_back(labels->mem(i)->clone());
		auto algorithm = create(*labels);
		algorithm->p_framesBegin.setValue(0);
		// The end frame is inclusive, hence size − 1.
		algorithm->p_framesEnd.setValue(labels->size() - 1);
		algorithm->p_createNewImage.setValue(true);
		algorithm->compute();
		ASSERT_EQ(algorithm->status(), 0);
		auto output = algorithm->takeOutput().extractFirstImage();
		ASSERT_TRUE(output);
		auto* component = output->components().get<ContoursStorageComponent>();
		ASSERT_NE(component, nullptr);
		for (int i = 0; i < labels->size(); ++i)
		{
			SCOPED_TRACE("frame " + std::to_string(i));
			const Frame& f = test.frames[size_t(i)];
			EXPECT_EQ(differences(*output->mem(i), *originals[size_t(i)]), 0);
			EXPECT_EQ(differences(*labels->mem(i), *originals[size_t(i)]), 0) << "input untouched";
			std::vector<size_t> points, expectedPoints;
			size_t insideElements = 0, bound = 0;
			// A set holding just this frame makes inside() work on the grid the contour was traced
			// from, not on that of frame 0.
			const SharedImageSet frameSet(output->getShared(i));
			for (int k = 0; k < component->size(i); ++k)
			{
				const Contour& c = *component->contours(i)[size_t(k)];
				points.push_back(distinctPoints(c));
				auto inside = c.inside(frameSet);
				ASSERT_TRUE(inside);
				insideElements += inside->pixels.size();
			}
			for (const auto& [w, h] : f.outlines)
			{
				expectedPoints.push_back(size_t(2 * (w + h)));
				// For a single-pixel speck this allows 6 × 2 = 12 elements, against 61 × 47 = 2867
				// if its inside were kept over the frame.
				bound += size_t(w + 5) * size_t(h + 1);
			}
			// The order in which outlines are traced is not part of the contract, so both lists
			// are sorted and compared by content.
			std::sort(points.begin(), points.end());
			std::sort(expectedPoints.begin(), expectedPoints.end());
			EXPECT_EQ(points, expectedPoints);
			EXPECT_LE(insideElements, bound) << "of a " << f.width << " × " << f.height << " frame";
		}
	}
}
