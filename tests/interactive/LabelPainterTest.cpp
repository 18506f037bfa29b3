// GPU label painter: strokes read back from the label map against a CPU reference of the brush
// geometry (a tubeLabels covers the voxels whose centre lies within the radius of the segment).
#include "PaintTestSupport.h"

#include "interactive/LabelPainter.h"
#include "sdk/core/Log.h"
#include "sdk/lib/data/DisplayOptions2d.h"

#include <random>

using namespace Quorvane;
using Quorvane::Seg::LabelPainter;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeLabels;
using Quorvane::Testing::makeSet;
using Quorvane::Testing::scaledDistance;

namespace
{
	using LabelPainterGpu = Testing::PaintTest;

	// A constant value of 100 gives the image no edge, so the painted shape depends on the brush
	// geometry alone and can be compared with a computed tube, even when adaptiveness is switched
	// on.
	std::unique_ptr<SharedImageSet> flatPainterImage(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing)
	{
		return makeSet<float>(size, spacing, [](int, int, int) { return 100.0f; }, Data::NONE);
	}

	/// Counts voxels whose label differs from `expected(x, y, z)`; voxels within `tolerance` of
	/// the tubeLabels's surface (where float rounding may go either way) are not compared. Returns the
	/// number of mismatches and how many voxels were compared inside the tubeLabels.
	struct TubeComparison
	{
		int mismatches = 0;
		int inside = 0;
	};
	// Walks the whole label map, so paint outside the tube counts as a mismatch just as a gap
	// inside it does. The reference callback also decides which voxels are too close to a surface
	// to judge; no tolerance is applied here.
	TubeComparison compareLabels(const TypedImage<std::uint8_t>& labels,
					   const std::function<std::optional<int>(int, int, int)>& expected)
	{
		TubeComparison c;
		const ImageDescriptor d = labels.descriptor();
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
				{
					// An empty optional means the reference cannot decide this voxel. It must stay
					// distinct from 0, which demands an unpainted voxel.
					const std::optional<int> want = expected(x, y, z);
					if (!want)
						continue;
					// The comparison yields 0 or 1, so the sum counts voxels and not the size of
					// the label difference. The 8-bit label is widened to int first, which lets a
					// stencil value of 255 match an expected 255.
					c.mismatches += labels.at(x, y, z) != *want;
				}
		return c;
	}

	/// The tubeLabels's label where a voxel centre lies within r of the segment, `outside` elsewhere.
	std::function<std::optional<int>(int, int, int)> tubeLabels(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double r,
														  int inside,
														  std::function<int(int, int, int)> outside,
														  Eigen::Vector3d factor = Eigen::Vector3d::Ones())
	{
		// Everything is captured by value, including the `outside` function, because the returned
		// function is called after the arguments of this call are gone.
		return [=](int x, int y, int z) -> std::optional<int>
		{
			// The factor stretches distances per axis, so a larger factor means a shorter reach in
			// pixels: with radius 8 and factor 4 along z, the tube reaches 8 / 4 = 2 slices.
			const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, b, factor);
			// For r = 4, voxels between 3.999 and 4.001 from the segment are left undecided, since
			// the painter's float arithmetic may put them on either side.
			if (std::abs(d - r) < 1e-3)
				return std::nullopt;
			return d < r ? inside : outside(x, y, z);
		};
	}

	// Complements the mismatch count: a lower bound on painted voxels shows that a stroke really
	// covered something, and a count of label 0 equal to the image size shows that nothing was
	// written.
	int countLabel(const TypedImage<std::uint8_t>& labels, int value)
	{
		int n = 0;
		const ImageDescriptor d = labels.descriptor();
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					n += labels.at(x, y, z) == value;
		return n;
	}
}

// The simplest case: unit spacing, an oblique segment and a tube that lies wholly inside the
// volume, so neither clipping nor spacing factors play a part.
TEST_F(LabelPainterGpu, TubeAroundASegmentCoversTheVoxelsWithinTheRadius)
{
	const Eigen::Vector3i size(32, 28, 24);
	auto image = flatPainterImage(size, Eigen::Vector3d::Ones());
	auto labels = makeLabels(size, Eigen::Vector3d::Ones());
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setLabel(3);
	painter.setRadiusPixels(4.0f);
	const SharedImage& frame = *image->get();
	const Eigen::Vector3d a(5.3, 6.1, 7.7), b(25.2, 20.4, 15.9);
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b)));
	const auto result = compareLabels(labelsOf(*labels), tubeLabels(a, b, 4.0, 3, [](int, int, int) { return 0; }));
	EXPECT_EQ(result.mismatches, 0);
	// The segment is about 25.8 pixels long, so a tube of radius 4 holds roughly 1300 voxels plus
	// about 270 in the two round ends. The bound of 800 leaves ample room and still catches a
	// mostly empty result.
	EXPECT_GT(countLabel(labelsOf(*labels), 3), 800);
}

TEST_F(LabelPainterGpu, StrokesOnImagesOneOrTwoPixelsThinPaintTheTubeAtEveryBrushSize)
{
	// A single-slice image is a 2D texture whatever its height, one row included. A thin radius
	// still covers a pixel: the spacing factor min(r, 1) scales the distances.
	struct Shape
	{
		const char* name;
		Eigen::Vector3i size;
		Eigen::Vector3d a, b;
	};
	// Each segment runs along the long side from 2.3 to 12.6. In the two-pixel shapes it lies at
	// 0.3 across, nearer the first row or column, so the two are at different distances, 0.3 and
	// 0.7.
	const Shape shapes[] = {
		{"one row", {16, 1, 1}, {2.3, 0.0, 0.0}, {12.6, 0.0, 0.0}},
		{"one column", {1, 16, 1}, {0.0, 2.3, 0.0}, {0.0, 12.6, 0.0}},
		{"two rows", {16, 2, 1}, {2.3, 0.3, 0.0}, {12.6, 0.3, 0.0}},
		{"two columns", {2, 16, 1}, {0.3, 2.3, 0.0}, {0.3, 12.6, 0.0}},
	};
	// Adaptiveness 0.5 must give the same tube as 0 because the image is flat, so one reference
	// serves both settings.
	for (const Shape& shape : shapes)
		for (const double diameter : {1.0, 2.0, 3.0, 5.0})
			for (const float adaptiveness : {0.0f, 0.5f})
			{
				SCOPED_TRACE(testing::Message() << shape.name << ", brush " << diameter << ", adaptiveness " << adaptiveness);
				auto image = flatPainterImage(shape.size, Eigen::Vector3d::Ones());
				auto labels = makeLabels(shape.size, Eigen::Vector3d::Ones());
				LabelPainter painter;
				ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
				painter.setLabel(5);
				painter.setAdaptiveness(adaptiveness);
				const double r = diameter / 2.0;
				painter.setRadiusPixels(float(r));
				const SharedImage& frame = *image->get();
				ASSERT_TRUE(painter.paint(frame.pixelToWorld(shape.a), frame.pixelToWorld(shape.b)));
				// For diameter 1 the radius and the factor are both 0.5, so the brush still
				// reaches 0.5 / 0.5 = 1 pixel. From diameter 2 on the factor is 1 and the
				// distances are plain pixels.
				const auto want = tubeLabels(shape.a, shape.b, r, 5, [](int, int, int) { return 0; },
											 Eigen::Vector3d::Constant(std::min(r, 1.0)));
				EXPECT_EQ(compareLabels(labelsOf(*labels), want).mismatches, 0);
				// The pixel centres 3 to 12 lie between the segment's ends, which makes 10 pixels
				// that even the smallest brush has to cover.
				EXPECT_GE(countLabel(labelsOf(*labels), 5), 10);
			}
}

TEST_F(LabelPainterGpu, StrokeOfSeveralSegmentsOnAPosedImageKeepsEverySegment)
{
	const Eigen::Vector3i size(40, 40, 16);
	auto image = flatPainterImage(size, Eigen::Vector3d(0.8, 0.8, 0.8));
	auto labels = makeLabels(size, Eigen::Vector3d(0.8, 0.8, 0.8));
	Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
	pose.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.2, 0.3, 1.0).normalized()).toRotationMatrix();
	pose.block<3, 1>(0, 3) = Eigen::Vector3d(12.0, -4.0, 30.0);
	// Image and label map get the same pose. The stroke's points pass through this image's
	// `pixelToWorld`, so the reference can stay in pixel coordinates whatever the rotation and
	// shift are.
	image->setMatrix(pose);
	labels->setMatrix(pose);
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setRadiusMM(2.4f);
	// The spacing is 0.8 on all axes, so 2.4 mm must come out as 2.4 / 0.8 = 3 pixels, the radius
	// the reference below relies on.
	EXPECT_FLOAT_EQ(painter.radiusPixels(), 3.0f);
	const SharedImage& frame = *image->get();
	const std::vector<Eigen::Vector3d> points = {{4.2, 5.1, 3.3}, {20.4, 9.7, 8.2}, {33.3, 30.1, 12.6}, {8.1, 34.2, 6.4}};
	// Four points make three segments, each starting where the one before ended. They are handed
	// over in one call, so a segment that overwrote its predecessors would show up as missing
	// voxels.
	std::vector<LabelPainter::Segment> segments;
	for (std::size_t i = 0; i + 1 < points.size(); ++i)
		segments.push_back({frame.pixelToWorld(points[i]), frame.pixelToWorld(points[i + 1])});
	ASSERT_TRUE(painter.paintSegments(segments));
	// The smallest distance to the three segments describes the union of their tubes. The
	// tolerance is applied to that minimum, so a voxel on the surface of one tube but deep inside
	// another is still compared.
	const auto expected = [&](int x, int y, int z) -> std::optional<int>
	{
		// Starts far above any distance possible in a volume of 40 × 40 × 16 voxels, so the first
		// segment replaces it.
		double d = 1e9;
		for (std::size_t i = 0; i + 1 < points.size(); ++i)
			d = std::min(d, scaledDistance(Eigen::Vector3d(x, y, z), points[i], points[i + 1], Eigen::Vector3d::Ones()));
		if (std::abs(d - 3.0) < 1e-3)
			return std::nullopt;
		return d < 3.0 ? 1 : 0;
	};
	EXPECT_EQ(compareLabels(labelsOf(*labels), expected).mismatches, 0);
}

TEST_F(LabelPainterGpu, AnisotropicSpacingWidensTheTubeInPixelsAlongTheCoarseAxis)
{
	// Spacing (0.5, 0.5, 2): radius 8 pixels gives spacing factors (1, 1, 4), so the tubeLabels reaches
	// two slices along z; radius 1 pixel gives factors (1, 1, 1).
	const Eigen::Vector3i size(36, 36, 12);
	const Eigen::Vector3d spacing(0.5, 0.5, 2.0);
	for (const double radius : {8.0, 1.0})
	{
		SCOPED_TRACE(radius);
		auto image = flatPainterImage(size, spacing);
		auto labels = makeLabels(size, spacing);
		LabelPainter painter;
		ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
		painter.setRadiusPixels(float(radius));
		const SharedImage& frame = *image->get();
		const Eigen::Vector3d a(9.2, 10.3, 5.0), b(26.1, 24.4, 6.0);
		ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b)));
		// The factor along z is min(r, 2 / 0.5), which is 4 for radius 8 and 1 for radius 1. The
		// shortcut fits these two radii only; a radius of 3 would need a factor of 3.
		const Eigen::Vector3d factor(1.0, 1.0, radius >= 4.0 ? 4.0 : 1.0);
		EXPECT_EQ(compareLabels(labelsOf(*labels), tubeLabels(a, b, radius, 1, [](int, int, int) { return 0; }, factor)).mismatches,
				  0);
	}
}

TEST_F(LabelPainterGpu, EraseClearsTheTubeAndLockedLabelsStayUntouched)
{
	const Eigen::Vector3i size(30, 30, 20);
	auto image = flatPainterImage(size, Eigen::Vector3d::Ones());
	// Left half label 3 (to be locked), right half label 5.
	const auto initial = [](int x, int, int) { return x < 15 ? 3 : 5; };
	auto labels = makeLabels(size, Eigen::Vector3d::Ones(), [&](int x, int y, int z) { return std::uint8_t(initial(x, y, z)); });
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setLabel(7);
	painter.setRadiusPixels(5.0f);
	// Locking goes by the label a voxel already holds, not by position: voxels with label 3 must
	// survive both the stroke and the erasure that follows.
	painter.setPreserveLabel(3, true);
	EXPECT_TRUE(painter.preserveLabel(3));
	const SharedImage& frame = *image->get();
	// The stroke runs from x = 4.3 to 25.7 and so passes through the locked and the unlocked half,
	// which lets one stroke check both.
	const Eigen::Vector3d a(4.3, 15.2, 9.6), b(25.7, 14.1, 10.3);
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b)));
	// Inside the tube the result is 7 only from x = 15 on; elsewhere the initial label stands. The
	// erase check below calls this function again for the state it starts from.
	const auto afterPaint = [&](int x, int y, int z) -> std::optional<int>
	{
		const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, b, Eigen::Vector3d::Ones());
		if (std::abs(d - 5.0) < 1e-3)
			return std::nullopt;
		return d < 5.0 && x >= 15 ? 7 : initial(x, y, z);
	};
	EXPECT_EQ(compareLabels(labelsOf(*labels), afterPaint).mismatches, 0);

	// Erasing a thinner tubeLabels along the same line: unlocked voxels become 0, locked ones stay 3.
	painter.setRadiusPixels(2.0f);
	// The last argument asks for erasing. Label and lock are left as set before, so this also
	// checks that a lock holds against erasure.
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b), true));
	const auto afterErase = [&](int x, int y, int z) -> std::optional<int>
	{
		const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, b, Eigen::Vector3d::Ones());
		// Two surfaces matter now: that of the erased tube at 2 and that of the earlier stroke at
		// 5, where the map was already undecided.
		if (std::abs(d - 2.0) < 1e-3 || std::abs(d - 5.0) < 1e-3)
			return std::nullopt;
		if (x < 15)
			return 3;
		// In the unlocked half this leaves three zones: 0 within radius 2, the 7 of the first
		// stroke between 2 and 5, and the initial 5 beyond.
		return d < 2.0 ? 0 : afterPaint(x, y, z);
	};
	EXPECT_EQ(compareLabels(labelsOf(*labels), afterErase).mismatches, 0);
}

TEST_F(LabelPainterGpu, SliceNormalLimitsTheStrokeToTheVoxelLayerOfItsPlane)
{
	const Eigen::Vector3i size(24, 24, 16);
	auto image = flatPainterImage(size, Eigen::Vector3d(1.0, 1.0, 1.5));
	auto labels = makeLabels(size, Eigen::Vector3d(1.0, 1.0, 1.5));
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setRadiusPixels(4.0f);
	const SharedImage& frame = *image->get();
	const Eigen::Vector3d a(5.2, 6.3, 7.0), b(18.4, 16.1, 7.0);
	// The two flags switch off erasing and preview. The normal has length 2, so the painter has to
	// cope with one that is not a unit vector.
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b), false, false, Eigen::Vector3d(0, 0, 2)));
	const Eigen::Vector3d factor(1.0, 1.0, 1.5);
	const auto expected = [&](int x, int y, int z) -> std::optional<int>
	{
		const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, b, factor);
		if (std::abs(d - 4.0) < 1e-3)
			return std::nullopt;
		// Without the normal the tube would reach 4 / 1.5, about 2.7 slices, to either side and
		// fill slices 5 to 9. With it, only slice 7, where both ends of the segment lie, may be
		// painted.
		return d < 4.0 && z == 7 ? 1 : 0;
	};
	EXPECT_EQ(compareLabels(labelsOf(*labels), expected).mismatches, 0);
	// The segment is about 16.4 pixels long, so within one slice the radius of 4 covers roughly
	// 180 pixels; more than 100 shows that the layer was really filled.
	EXPECT_GT(countLabel(labelsOf(*labels), 1), 100);

	// A normal of (nearly) zero length is refused and writes nothing.
	Log::Capture capture(Log::Error);
	// The earlier stroke is still in the map, so the same reference as before proves that the
	// refused call changed nothing.
	EXPECT_FALSE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b), false, false, Eigen::Vector3d(0, 0, 1e-13)));
	EXPECT_TRUE(capture.contains("Invalid plane normal"));
	EXPECT_EQ(compareLabels(labelsOf(*labels), expected).mismatches, 0);
}

TEST_F(LabelPainterGpu, TwoDimensionalImagesIgnoreTheSliceNormal)
{
	const Eigen::Vector3i size(40, 30, 1);
	auto image = flatPainterImage(size, Eigen::Vector3d(0.5, 0.5, 1.0));
	auto labels = makeLabels(size, Eigen::Vector3d(0.5, 0.5, 1.0));
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	// With a pixel spacing of 0.5 mm, 3 mm become 6 pixels; further down, 4 pixels are read back
	// as 2 mm. Both directions of the conversion are checked on the same image.
	painter.setRadiusMM(3.0f);
	EXPECT_FLOAT_EQ(painter.radiusPixels(), 6.0f);
	EXPECT_FLOAT_EQ(painter.radiusMM(), 3.0f);
	const SharedImage& frame = *image->get();
	const Eigen::Vector3d a(8.4, 9.2, 0.0), b(31.3, 20.6, 0.0);
	// A volume refuses this normal of length 1e-13 with an error. On a single slice the call must
	// succeed and paint the full tube, which shows that the normal is not looked at.
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b), false, false, Eigen::Vector3d(0, 0, 1e-13)));
	EXPECT_EQ(compareLabels(labelsOf(*labels), tubeLabels(a, b, 6.0, 1, [](int, int, int) { return 0; })).mismatches, 0);
	painter.setRadiusPixels(4.0f);
	EXPECT_FLOAT_EQ(painter.radiusMM(), 2.0f);
}

TEST_F(LabelPainterGpu, PreviewFillsOnlyTheStencilAndTheNextStrokeStartsClean)
{
	const Eigen::Vector3i size(32, 32, 1);
	auto image = flatPainterImage(size, Eigen::Vector3d::Ones());
	auto labels = makeLabels(size, Eigen::Vector3d::Ones());
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setRadiusPixels(3.0f);
	// The counters separate two events: `stencilAboutToChange` must fire once for the first
	// preview and not again for the second, which reuses the stencil.
	int aboutToChange = 0, stencilChanged = 0;
	painter.stencilAboutToChange.connect([&] { ++aboutToChange; });
	painter.stencilChanged.connect([&] { ++stencilChanged; });
	const SharedImage& frame = *image->get();
	const Eigen::Vector3d a(5.2, 5.3, 0), b(12.1, 9.4, 0), c(20.3, 24.1, 0), d(27.2, 26.6, 0);
	// The fourth argument requests a preview: the stroke goes to the stencil, and the label map
	// must stay at 0 throughout.
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b), false, true));
	EXPECT_EQ(aboutToChange, 1);
	EXPECT_EQ(stencilChanged, 1);
	ASSERT_TRUE(painter.stencil());
	// Asks the painter for the stencil's memory image at each use rather than keeping a pointer,
	// so each check reads the stencil as it stands after the latest stroke. The cast relies on the
	// stencil having 8-bit elements.
	const auto stencilOf = [&]
	{
		const MemImage* mem = painter.stencil()->mem();
		return static_cast<const TypedImage<std::uint8_t>*>(mem);
	};
	// The stencil holds 255 (full value) on the stroke.
	EXPECT_EQ(compareLabels(*stencilOf(), tubeLabels(a, b, 3.0, 255, [](int, int, int) { return 0; })).mismatches, 0);
	EXPECT_EQ(countLabel(labelsOf(*labels), 0), size.prod());

	ASSERT_TRUE(painter.paint(frame.pixelToWorld(c), frame.pixelToWorld(d), false, true));
	// The reference expects 0 everywhere outside the second tube, so any remains of the first
	// preview would be counted as mismatches.
	EXPECT_EQ(compareLabels(*stencilOf(), tubeLabels(c, d, 3.0, 255, [](int, int, int) { return 0; })).mismatches, 0);
	// The same stencil texture was kept.
	EXPECT_EQ(aboutToChange, 1);
	painter.clearStencil();
	EXPECT_EQ(countLabel(*stencilOf(), 0), size.prod());
}

TEST_F(LabelPainterGpu, SegmentsBeyondTheImageAreSkipped)
{
	const Eigen::Vector3i size(20, 20, 1);
	auto image = flatPainterImage(size, Eigen::Vector3d::Ones());
	auto labels = makeLabels(size, Eigen::Vector3d::Ones());
	LabelPainter painter;
	// No image is set yet, so painting must return false instead of working on null pointers.
	EXPECT_FALSE(painter.paint(Eigen::Vector3d::Zero(), Eigen::Vector3d::Ones()));
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setRadiusPixels(3.0f);
	const SharedImage& frame = *image->get();
	// Both ends two radii beyond the right edge.
	EXPECT_FALSE(painter.paint(frame.pixelToWorld({26.0, 4.0, 0.0}), frame.pixelToWorld({26.0, 15.0, 0.0})));
	EXPECT_EQ(countLabel(labelsOf(*labels), 0), size.prod());
	// An empty list of segments is reported as nothing painted, just like a stroke that misses the
	// image.
	EXPECT_FALSE(painter.paintSegments({}));
	// A segment crossing the image is painted.
	const Eigen::Vector3d a(-10.2, 10.3, 0.0), b(30.1, 10.3, 0.0);
	// Both ends lie outside the image, at x = -10.2 and 30.1, while the part between crosses it. A
	// segment therefore must not be rejected by looking at its ends alone.
	EXPECT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b)));
	EXPECT_EQ(compareLabels(labelsOf(*labels), tubeLabels(a, b, 3.0, 1, [](int, int, int) { return 0; })).mismatches, 0);
}

TEST_F(LabelPainterGpu, AdaptiveStrokeStopsAtAStrongEdge)
{
	// Two regions: dark for x < 20, bright from x = 20 on; the stroke runs in the dark region
	// parallel to the edge with a radius that reaches far across it.
	const Eigen::Vector3i size(40, 40, 1);
	auto image = makeSet<std::uint8_t>(size, Eigen::Vector3d::Ones(),
									   [](int x, int, int) { return std::uint8_t(x < 20 ? 40 : 210); }, Data::NONE);
	// A window of 255 centred on 127.5 spans 0 to 255, so the dark value 40 and the bright value
	// 210 both lie well inside it.
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(255.0, 127.5);
	auto labels = makeLabels(size, Eigen::Vector3d::Ones());
	for (const bool filter : {true, false})
	{
		SCOPED_TRACE(filter);
		// Each pass needs an empty map, or paint from the first pass would hide gaps in the
		// second. The painter is local to the loop body, so none still points to the old map when
		// it is replaced.
		labels = makeLabels(size, Eigen::Vector3d::Ones());
		LabelPainter painter;
		ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
		painter.setRadiusPixels(9.0f);
		painter.setAdaptiveness(0.8f);
		painter.setFilter(filter);
		const SharedImage& frame = *image->get();
		// The axis lies near x = 14.2, so a radius of 9 reaches to about x = 23, more than three
		// pixels past the edge at x = 20.
		const Eigen::Vector3d a(14.2, 8.3, 0.0), b(14.1, 31.6, 0.0);
		ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b)));
		const auto& result = labelsOf(*labels);
		int brightPainted = 0, darkMissed = 0, darkInside = 0;
		for (int y = 0; y < size.y(); ++y)
			for (int x = 0; x < size.x(); ++x)
			{
				const double d = scaledDistance(Eigen::Vector3d(x, y, 0), a, b, Eigen::Vector3d::Ones());
				if (x >= 20)
					brightPainted += result.at(x, y) != 0;
				// Well inside the tubeLabels and the dark region (away from the smoothing's reach).
				else if (d < 9.0 - 2.5 && x < 18)
				{
					++darkInside;
					darkMissed += result.at(x, y) == 0;
				}
				if (d > 9.0 + 1e-3)
				{
					// Neither the adaptive stroke nor its filter may add paint outside the tube.
					// An assertion is used so that the test ends at the first such pixel instead
					// of reporting each one.
					ASSERT_EQ(result.at(x, y), 0) << x << ", " << y;
				}
			}
		EXPECT_EQ(brightPainted, 0);
		EXPECT_EQ(darkMissed, 0);
		// Makes sure that the check for missed pixels looked at a sizeable area: the columns 8 to
		// 17 over some 23 rows alone give about 230 pixels.
		EXPECT_GT(darkInside, 150);
	}
	// Without adaptiveness the same stroke crosses the edge.
	labels = makeLabels(size, Eigen::Vector3d::Ones());
	LabelPainter plain;
	ASSERT_TRUE(plain.setCurrent(image.get(), labels.get()));
	plain.setRadiusPixels(9.0f);
	const SharedImage& frame = *image->get();
	ASSERT_TRUE(plain.paint(frame.pixelToWorld({14.2, 8.3, 0.0}), frame.pixelToWorld({14.1, 31.6, 0.0})));
	// Pixel (21, 20) is bright and about 6.9 pixels from the axis, inside the radius of 9. That it
	// is painted here shows that adaptiveness, not the brush's reach, kept the bright side empty
	// above.
	EXPECT_EQ(labelsOf(*labels).at(21, 20), 1);
}

TEST_F(LabelPainterGpu, FilteredInputKeepsTheStrokeOffANoisyEdge)
{
	// Dark and bright halves with strong noise: on the filtered copy the noise is smoothed away
	// while the edge stays, so the adaptive stroke fills the dark half and stops at the edge.
	const Eigen::Vector3i size(40, 40, 1);
	// A fixed seed gives the same noise on each run, so the outcome does not vary from one run to
	// the next.
	std::mt19937 random(3);
	// With noise of up to 45 the dark half holds 15 to 105 and the bright half 155 to 245. No
	// value leaves the 8-bit range, and the two halves do not overlap.
	std::uniform_int_distribution<int> noise(-45, 45);
	auto image = makeSet<std::uint8_t>(size, Eigen::Vector3d::Ones(),
									   [&](int x, int, int) { return std::uint8_t((x < 20 ? 60 : 200) + noise(random)); },
									   Data::NONE);
	LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*image).setWindowLevel(255.0, 127.5);
	auto labels = makeLabels(size, Eigen::Vector3d::Ones());
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	painter.setRadiusPixels(9.0f);
	painter.setAdaptiveness(0.6f);
	painter.setFilterInput(true);
	painter.setFilterInputIterations(20);
	const SharedImage& frame = *image->get();
	const Eigen::Vector3d a(12.2, 8.3, 0.0), b(12.1, 31.6, 0.0);
	ASSERT_TRUE(painter.paint(frame.pixelToWorld(a), frame.pixelToWorld(b)));
	const auto& result = labelsOf(*labels);
	int bright = 0, darkInside = 0, darkPainted = 0;
	for (int y = 0; y < size.y(); ++y)
		for (int x = 0; x < size.x(); ++x)
		{
			const double d = scaledDistance(Eigen::Vector3d(x, y, 0), a, b, Eigen::Vector3d::Ones());
			if (x >= 22)
				bright += result.at(x, y) != 0;
			else if (x < 18 && d < 9.0 - 2.5)
			{
				++darkInside;
				darkPainted += result.at(x, y) != 0;
			}
		}
	EXPECT_EQ(bright, 0);
	// Nine tenths are enough, since single noisy pixels may stay unpainted. The comparison is
	// strict, so it also fails if no pixel qualified: 0 > 0 is false.
	EXPECT_GT(darkPainted, darkInside * 9 / 10);
}

TEST_F(LabelPainterGpu, SetCurrentRefusesSetsThatDoNotFit)
{
	const Eigen::Vector3i size(10, 10, 4);
	auto image = flatPainterImage(size, Eigen::Vector3d::Constant(0.5));
	auto labels = makeLabels(size, Eigen::Vector3d::Constant(0.5));
	LabelPainter painter;
	ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
	struct Case
	{
		const char* message;
		// Owns the map for the length of the test; the painter is only handed the raw pointer.
		std::unique_ptr<SharedImageSet> labels;
	};
	// Each case is made to differ from a fitting label map in one respect only, so that the
	// expected message can be tied to a single check. This map has the right size, spacing and
	// element type but the wrong modality.
	auto modalityNone = makeLabels(size, Eigen::Vector3d::Constant(0.5));
	modalityNone->setModality(Data::NONE);
	Case cases[] = {
		{"Label map and input image do not have the same dimensions", makeLabels({10, 10, 5}, Eigen::Vector3d::Constant(0.5))},
		{"Label map and input image do not have the same spacing", makeLabels(size, Eigen::Vector3d(0.5, 0.5, 0.5000001))},
		{"Label map must be of modality LABEL", std::move(modalityNone)},
		{"Label map must be of format U8",
		 makeSet<std::uint16_t>(size, Eigen::Vector3d::Constant(0.5), [](int, int, int) { return 0; }, Data::LABEL)},
	};
	for (Case& c : cases)
	{
		SCOPED_TRACE(c.message);
		Log::Capture capture(Log::Warning);
		EXPECT_FALSE(painter.setCurrent(image.get(), c.labels.get()));
		EXPECT_TRUE(capture.contains(c.message));
		// A refused call must leave the painter on its former pair, so the user's current label
		// map is not lost by a failed switch.
		EXPECT_EQ(painter.labelMap(), labels.get());
	}
	Log::Capture capture(Log::Warning);
	EXPECT_FALSE(painter.setCurrent(image.get(), nullptr));
	EXPECT_TRUE(capture.contains("Only both or neither the input image and label map may be specified"));
	EXPECT_EQ(painter.image(), image.get());
	// Passing null for both is the valid way to detach the painter from its images, whereas null
	// for just one of them is refused above.
	EXPECT_TRUE(painter.setCurrent(nullptr, nullptr));
	EXPECT_EQ(painter.image(), nullptr);
}

// Needs no images and no paint fixture, as only the painter's settings and its `changed` signal
// are examined.
TEST(LabelPainterSettings, SettersClampAndReportChanges)
{
	LabelPainter painter;
	int changes = 0;
	painter.changed.connect([&] { ++changes; });
	painter.setRadiusPixels(-2.0f);
	EXPECT_EQ(painter.radiusPixels(), 0.0f);
	painter.setRadiusPixels(std::nanf(""));
	// NaN compares unequal to everything, itself included, so this check would fail if the painter
	// had stored it.
	EXPECT_EQ(painter.radiusPixels(), 0.0f);
	painter.setAdaptiveness(1.7f);
	EXPECT_EQ(painter.adaptiveness(), 1.0f);
	painter.setAdaptiveness(std::nanf(""));
	EXPECT_EQ(painter.adaptiveness(), 1.0f);
	painter.setAdaptiveness(-0.3f);
	EXPECT_EQ(painter.adaptiveness(), 0.0f);
	// Five setter calls have been made and five signals are expected, counting the two calls with
	// NaN that leave the values at 0 and 1.
	EXPECT_EQ(changes, 5);
	painter.setIgnoreMatrix(false);
	painter.setFilter(true);
	painter.setFilterKernelSize(9);
	// These three calls repeat the settings a new painter starts with, so no signal may follow.
	// The next two calls set different values and raise the count to 7.
	EXPECT_EQ(changes, 5);
	painter.setIgnoreMatrix(true);
	painter.setFilterKernelSize(5);
	EXPECT_EQ(changes, 7);
	// Without an image a radius in millimetres has no pixel size.
	painter.setRadiusMM(3.0f);
	EXPECT_EQ(painter.radiusPixels(), 0.0f);
	// The radius in millimetres is kept although it cannot be converted yet, so the value the user
	// entered is not lost.
	EXPECT_EQ(painter.radiusMM(), 3.0f);
}

TEST_F(LabelPainterGpu, SliceNormalPaintsExactlyTheLayerOfTheFirstPointOnEveryPose)
{
	// A stroke of radius 3 pixels limited by a slice normal on 30 × 28 × 12 volumes of spacing
	// 1 × 1 × 3 (and 30 × 28 images) under several poses, with first points off their voxel's
	// centre. Known answer: the voxels of the tube that lie in the layer of the first point's
	// voxel: for a normal along an image axis exactly that slice, for an oblique one the voxel
	// nearest the plane on each line along the image axis closest to the normal. A 2D image
	// ignores the normal and gets the whole tube.
	struct Pose
	{
		const char* name;
		Eigen::AngleAxisd rotation;
		bool matrixIgnored;
	};
	const std::vector<Pose> poses = {
		{"axis-aligned", Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitX()), false},
		{"45 degrees about x", Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitX()), false},
		{"-30 degrees about x", Eigen::AngleAxisd(-M_PI / 6, Eigen::Vector3d::UnitX()), false},
		{"45 degrees about y", Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitY()), false},
		{"30 degrees about z", Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitZ()), false},
		{"oblique", Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()), false},
		{"oblique, matrix ignored", Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, 3.0).normalized()), true},
	};
	// Normals in the image's own axes (turned into world directions by the pose), and world z.
	struct Normal
	{
		const char* name;
		Eigen::Vector3d direction;
		bool inImageAxes;
	};
	const std::vector<Normal> normals = {
		{"image x", Eigen::Vector3d::UnitX(), true},
		{"image y", Eigen::Vector3d::UnitY(), true},
		{"image z", Eigen::Vector3d::UnitZ(), true},
		{"image z, length 2", 2.0 * Eigen::Vector3d::UnitZ(), true},
		{"image z tilted by 3 degrees", Eigen::AngleAxisd(M_PI / 60, Eigen::Vector3d::UnitX()) * Eigen::Vector3d::UnitZ(), true},
		{"world z", Eigen::Vector3d::UnitZ(), false},
	};
	// Each component stays below half a voxel, so the first point still belongs to the voxel (15,
	// 14, 6): a z of 6.45 rounds to 6. The layer must therefore not depend on where in that voxel
	// the stroke starts.
	const std::vector<Eigen::Vector3d> offsets = {{0.3, -0.2, 0.4}, {-0.4, 0.45, -0.4}, {0.1, 0.35, 0.45}};
	for (const int slices : {12, 1})
		for (const Pose& pose : poses)
		{
			const Eigen::Vector3i size(30, 28, slices);
			const Eigen::Vector3d spacing(1.0, 1.0, slices > 1 ? 3.0 : 1.0);
			auto image = flatPainterImage(size, spacing);
			auto labels = makeLabels(size, spacing);
			Eigen::Matrix4d imageToWorld = Eigen::Matrix4d::Identity();
			imageToWorld.topLeftCorner<3, 3>() = pose.rotation.toRotationMatrix();
			imageToWorld.topRightCorner<3, 1>() = Eigen::Vector3d(12.0, -4.0, 30.0);
			// The sets take the matrix from world to image, hence the inverse. The rotation itself
			// is what turns image axes into world directions further down.
			image->setMatrix(imageToWorld.inverse());
			labels->setMatrix(imageToWorld.inverse());
			LabelPainter painter;
			ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
			painter.setRadiusPixels(3.0f);
			painter.setIgnoreMatrix(pose.matrixIgnored);
			// World of a pixel position as the painter reads it, and the image axes in that world.
			const SharedImage& frame = *image->get();
			// With the matrix ignored, the world's origin is the centre of the image. For 30
			// columns the centre is at pixel 14.5, so pixel 15 lies at 0.5 mm.
			const Eigen::Vector3d centreOffset = (size.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
			const auto world = [&](const Eigen::Vector3d& pixel)
			{
				return pose.matrixIgnored ? Eigen::Vector3d((pixel - centreOffset).cwiseProduct(spacing))
										  : frame.pixelToWorld(pixel);
			};
			// Its columns are the image axes as world directions, and its transpose leads back
			// from world to image. With the matrix ignored the two frames are parallel, so it is
			// the identity.
			const Eigen::Matrix3d axes = pose.matrixIgnored ? Eigen::Matrix3d::Identity() : pose.rotation.toRotationMatrix();
			for (const Normal& normal : normals)
				for (const Eigen::Vector3d& offset : offsets)
				{
					// A 2D image drops any normal: two of them suffice there.
					if (slices == 1 && normal.name != normals[2].name && normal.name != normals.back().name)
						continue;
					SCOPED_TRACE(std::string(pose.name) + ", normal " + normal.name + ", slices " + std::to_string(slices) +
								 ", offset " + std::to_string(offset.x()) + " " + std::to_string(offset.y()) + " " +
								 std::to_string(offset.z()));
					// The label map is shared by all normals and offsets of a pose. It is cleared
					// in main memory and marked as changed there, so that the next stroke starts
					// from an empty map.
					auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels->mem());
					l.fill(0);
					labels->get()->setDirtyMem();
					const Eigen::Vector3d n = normal.inImageAxes ? Eigen::Vector3d(axes * normal.direction) : normal.direction;
					const Eigen::Vector3i first(15, 14, slices > 1 ? 6 : 0);
					const Eigen::Vector3d a =
						first.cast<double>() + (slices > 1 ? offset : Eigen::Vector3d(offset.x(), offset.y(), 0.0));
					// The stroke runs 5 mm within the plane, along x or y of the image, whichever
					// is farther from the normal (x or y in a 2D image).
					const Eigen::Vector3d in = (axes * Eigen::Vector3d::UnitX()).cross(n).norm() >
													   (axes * Eigen::Vector3d::UnitY()).cross(n).norm()
												   ? Eigen::Vector3d::UnitX()
												   : Eigen::Vector3d::UnitY();
					// The projection in the next step is only correct with a unit vector, and one
					// of the normals has length 2.
					const Eigen::Vector3d unit = n.normalized();
					// Removing the part along the normal keeps the second point in the plane
					// through the first, even for a tilted normal. The rest is then brought to a
					// length of 5 mm.
					const Eigen::Vector3d along = 5.0 * (axes * in - (axes * in).dot(unit) * unit).normalized();
					// The transpose turns the world direction into image axes, and dividing by the
					// spacing gives pixels: 3 mm along z are one slice. In the 2D image the
					// spacing is 1, so 5 pixels are 5 mm.
					const Eigen::Vector3d b = slices > 1 ? Eigen::Vector3d(a + (axes.transpose() * along).cwiseQuotient(spacing))
														 : Eigen::Vector3d(a + 5.0 * in);
					ASSERT_TRUE(painter.paint(world(a), world(b), false, false, n));

					// The factor along z is min(3, 3 / 1) = 3, so a radius of 3 pixels reaches
					// just one slice up or down.
					const Eigen::Vector3d factor(1.0, 1.0, slices > 1 ? 3.0 : 1.0);
					// Beyond the tube's box (3 mm, one voxel more) nothing may be painted.
					const Eigen::Vector3d reach = Eigen::Vector3d::Constant(3.0).cwiseQuotient(factor) + Eigen::Vector3d::Ones();
					// The margin is 3 + 1 = 4 pixels in x and y, and 3 / 3 + 1 = 2 slices in a
					// volume.
					const Eigen::Vector3d lo = a.cwiseMin(b) - reach, hi = a.cwiseMax(b) + reach;
					int painted = 0, mismatches = 0;
					const auto& result = labelsOf(*labels);
					for (int z = 0; z < size.z(); ++z)
						for (int y = 0; y < size.y(); ++y)
							for (int x = 0; x < size.x(); ++x)
							{
								if (x < lo.x() || y < lo.y() || z < lo.z() || x > hi.x() || y > hi.y() || z > hi.z())
								{
									mismatches += result.at(x, y, z) != 0;
									continue;
								}
								const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, b, factor);
								if (std::abs(d - 3.0) < 1e-3)
									continue;
								// Three outcomes are possible: in the layer, not in it, or
								// undecided when the optional is empty. A 2D image keeps the
								// initial true, so its whole tube is expected.
								std::optional<bool> layer = true;
								if (slices > 1)
									layer = Testing::inStrokeLayer({x, y, z}, first, n, axes, spacing);
								if (!layer)
									continue;
								const int want = d < 3.0 && *layer ? 1 : 0;
								painted += want;
								// The counter only advances when the voxel differs, because &&
								// stops at the first false operand. All mismatches are counted,
								// but just the first five are described.
								if (result.at(x, y, z) != want && mismatches++ < 5)
									ADD_FAILURE() << "voxel " << x << ", " << y << ", " << z << ": "
												  << int(result.at(x, y, z)) << " instead of " << want;
							}
					EXPECT_EQ(mismatches, 0);
					// `painted` sums the voxels the reference expects, so this guards against a
					// comparison in which the layer and the tube hardly meet.
					EXPECT_GE(painted, 20);
				}
		}
}

TEST_F(LabelPainterGpu, StrokeChangesTheLabelMapOnlyInsideTheRegionItReports)
{
	// The panel's gate looks for what a paint wrote only in the region the painter reports: every
	// changed voxel lies in it, and it is empty when the stroke cannot have written the map.
	struct Stroke
	{
		const char* name;
		Eigen::Vector3d a, b;
		bool erase, previewOnly;
		float adaptiveness;
		std::optional<Eigen::Vector3d> normal;
		bool writes;
	};
	const Stroke strokes[] = {
		{"paint", {6.2, 7.4, 8.1}, {20.7, 15.3, 9.6}, false, false, 0.0f, std::nullopt, true},
		{"erase", {4.0, 20.0, 10.0}, {26.0, 20.0, 10.0}, true, false, 0.0f, std::nullopt, true},
		{"adaptive", {10.0, 10.0, 4.0}, {14.0, 22.0, 12.0}, false, false, 0.6f, std::nullopt, true},
		{"slice layer", {8.0, 8.0, 5.3}, {24.0, 18.0, 5.3}, false, false, 0.0f, Eigen::Vector3d::UnitZ(), true},
		{"preview only", {6.0, 6.0, 6.0}, {20.0, 20.0, 10.0}, false, true, 0.0f, std::nullopt, false},
		{"outside the image", {-40.0, -40.0, 6.0}, {-30.0, -35.0, 6.0}, false, false, 0.0f, std::nullopt, false},
	};
	const Eigen::Vector3i size(32, 28, 16);
	for (const Stroke& stroke : strokes)
	{
		SCOPED_TRACE(stroke.name);
		auto image = flatPainterImage(size, Eigen::Vector3d::Ones());
		// Every third voxel holds label 2, so that an erasure changes voxels too.
		auto labels = makeLabels(size, Eigen::Vector3d::Ones(),
								 [](int x, int y, int z) { return std::uint8_t((x + y + z) % 3 == 0 ? 2 : 0); });
		// A copy is needed because painting changes the map in place; a reference would show the
		// new labels on both sides of the comparison.
		const std::vector<std::uint8_t> before(labelsOf(*labels).pointer(),
											   labelsOf(*labels).pointer() + labelsOf(*labels).elementCount());
		LabelPainter painter;
		ASSERT_TRUE(painter.setCurrent(image.get(), labels.get()));
		painter.setLabel(4);
		painter.setRadiusPixels(3.0f);
		painter.setAdaptiveness(stroke.adaptiveness);
		const SharedImage& frame = *image->get();
		// The return value is not checked, as the stroke outside the image belongs to the table
		// too. What counts is the region reported afterwards.
		painter.paint(frame.pixelToWorld(stroke.a), frame.pixelToWorld(stroke.b), stroke.erase, stroke.previewOnly,
					  stroke.normal);
		const Eigen::AlignedBox3i region = painter.labelMapRegion();
		EXPECT_EQ(!region.isEmpty(), stroke.writes);
		const TypedImage<std::uint8_t>& after = labelsOf(*labels);
		int changed = 0, outside = 0;
		// The copy is a flat array with x running fastest, then y, then z: voxel (1, 2, 3) is at 1
		// + 32 × (2 + 28 × 3) = 2753.
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					if (after.at(x, y, z) != before[size_t(x) + size_t(size.x()) * (size_t(y) + size_t(size.y()) * size_t(z))])
					{
						++changed;
						// An Eigen box includes both of its corners, so a changed voxel lying
						// exactly on the region's border counts as inside.
						outside += !region.contains(Eigen::Vector3i(x, y, z));
					}
		EXPECT_EQ(outside, 0);
		// Rules out a pass without content: a stroke that should write has to change at least one
		// voxel, and the other two must change none.
		EXPECT_EQ(changed > 0, stroke.writes);
	}
}
