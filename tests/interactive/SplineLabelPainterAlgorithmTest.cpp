// Spline label painter: the volume path paints the band along the spline, the sweep path a dot
// where the spline crosses each selected frame, both against the brush geometry on the CPU.
#include "PaintTestSupport.h"

#include "interactive/SplineLabelPainterAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/geometry/Spline.h"

#include <Eigen/Geometry>

using namespace Quorvane;
using Quorvane::Testing::makeSet;
using Quorvane::Testing::scaledDistance;

namespace
{
	using SplineLabelPainter = Testing::PaintTest;

	std::unique_ptr<SharedImageSet> flatSplineImage(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing)
	{
		return makeSet<float>(size, spacing, [](int, int, int) { return 10.0f; }, Data::NONE);
	}

	/// Voxels of `labels` that differ from `value` inside `inside(x, y, z)` (true/false/nullopt for
	/// "do not compare") and from 0 outside.
	int bandMismatches(const SharedImageSet& labels, int value, const std::function<std::optional<bool>(int, int, int)>& inside,
				   int frame = 0)
	{
		const auto& image = Testing::labelsOf(labels, frame);
		const ImageDescriptor d = image.descriptor();
		int n = 0;
		for (int z = 0; z < d.slices; ++z)
			for (int y = 0; y < d.height; ++y)
				for (int x = 0; x < d.width; ++x)
					if (const auto in = inside(x, y, z))
						n += image.at(x, y, z) != (*in ? value : 0);
		return n;
	}

	std::function<std::optional<bool>(int, int, int)> withinBand(const Eigen::Vector3d& a, const Eigen::Vector3d& b, double r,
															 const Eigen::Vector3d& factor = Eigen::Vector3d::Ones())
	{
		return [=](int x, int y, int z) -> std::optional<bool>
		{
			const double d = scaledDistance(Eigen::Vector3d(x, y, z), a, b, factor);
			if (std::abs(d - r) < 1e-3)
				return std::nullopt;
			return d < r;
		};
	}
}

TEST_F(SplineLabelPainter, TwoControlPointsPaintOneStraightBand)
{
	const Eigen::Vector3i size(40, 36, 12);
	auto image = flatSplineImage(size, Eigen::Vector3d(0.5, 0.5, 1.0));
	const SharedImage& frame = *image->get();
	const Eigen::Vector3d a(6.2, 7.1, 3.3), b(31.4, 27.2, 8.6);
	Spline spline({frame.pixelToWorld(a), frame.pixelToWorld(b)});
	SplineLabelPainterAlgorithm algorithm(image.get());
	EXPECT_EQ(algorithm.numSplinePts.value, 1000);
	EXPECT_EQ(algorithm.radius.value, 20.0);
	EXPECT_EQ(algorithm.adaptiveness.value, 0.8);
	algorithm.setSpline(&spline);
	algorithm.numSplinePts.setValue(0);
	algorithm.radius.setValue(3.0);
	algorithm.adaptiveness.setValue(0.0);
	algorithm.label.setValue(9);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	OwningDataList output = algorithm.takeOutput();
	std::unique_ptr<SharedImageSet> labels = output.extractFirstImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	ASSERT_EQ(labels->size(), 1);
	EXPECT_EQ(labels->get()->descriptor().dimensions(), size);
	EXPECT_EQ(labels->get()->descriptor().spacing, Eigen::Vector3d(0.5, 0.5, 1.0));
	// Spacing (0.5, 0.5, 1): the tube reaches half as many voxels along z.
	EXPECT_EQ(bandMismatches(*labels, 9, withinBand(a, b, 3.0, Eigen::Vector3d(1.0, 1.0, 2.0))), 0);
	// The output was handed over.
	EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());
}

TEST_F(SplineLabelPainter, UniformSamplesFollowTheCurveOnAFocusedLaterFrame)
{
	// Two frames, the second focused; the spline's samples join into a polyline whose band is painted.
	const Eigen::Vector3i size(48, 40, 1);
	auto image = flatSplineImage(size, Eigen::Vector3d::Ones());
	image->add(flatSplineImage(size, Eigen::Vector3d::Ones())->getShared(0));
	image->selection().setFocus(1);
	const SharedImage& frame = *image->get(1);
	Spline spline({frame.pixelToWorld({5.3, 30.2, 0}), frame.pixelToWorld({20.1, 6.4, 0}), frame.pixelToWorld({40.2, 28.3, 0})});
	SplineLabelPainterAlgorithm algorithm(image.get());
	algorithm.setSpline(&spline);
	algorithm.numSplinePts.setValue(30);
	algorithm.radius.setValue(2.5);
	algorithm.adaptiveness.setValue(0.0);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	std::unique_ptr<SharedImageSet> labels = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	const std::vector<Eigen::Vector3d> samples = spline.getUniformSamples(30);
	ASSERT_EQ(samples.size(), 30u);
	const auto band = [&](int x, int y, int z) -> std::optional<bool>
	{
		double d = 1e9;
		for (std::size_t i = 0; i + 1 < samples.size(); ++i)
			d = std::min(d, scaledDistance(Eigen::Vector3d(x, y, z), frame.worldToPixel(samples[i]),
										   frame.worldToPixel(samples[i + 1]), Eigen::Vector3d::Ones()));
		if (std::abs(d - 2.5) < 1e-3)
			return std::nullopt;
		return d < 2.5;
	};
	EXPECT_EQ(bandMismatches(*labels, 1, band), 0);
}

TEST_F(SplineLabelPainter, TooFewPointsAndMissingInputs)
{
	auto image = flatSplineImage({20, 20, 1}, Eigen::Vector3d::Ones());
	SplineLabelPainterAlgorithm algorithm(image.get());
	{
		Log::Capture capture(Log::Error);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 3);
		EXPECT_TRUE(capture.contains("SplineLabelPainterAlgorithm: no spline defined!"));
	}
	Spline single({Eigen::Vector3d::Zero()});
	algorithm.setSpline(&single);
	{
		Log::Capture capture(Log::Error);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 3);
		EXPECT_TRUE(capture.contains("SplineLabelPainterAlgorithm: need at least two points on the spline!"));
	}
	SplineLabelPainterAlgorithm none(nullptr);
	Log::Capture capture(Log::Error);
	none.compute();
	EXPECT_EQ(none.status(), 3);
	EXPECT_TRUE(capture.contains("SplineLabelPainterAlgorithm: no image defined!"));

	// A single sample joins nothing: an all-zero label map and status 0.
	Spline two({Eigen::Vector3d(-3, 0, 0), Eigen::Vector3d(3, 0, 0)});
	algorithm.setSpline(&two);
	algorithm.numSplinePts.setValue(1);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	std::unique_ptr<SharedImageSet> labels = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(bandMismatches(*labels, 1, [](int, int, int) { return false; }), 0);

	EXPECT_TRUE(SplineLabelPainterAlgorithm::createCompatible(DataList{image.get()}, nullptr));
	EXPECT_FALSE(SplineLabelPainterAlgorithm::createCompatible(DataList{image.get(), image.get()}, nullptr));
}

TEST_F(SplineLabelPainter, SweepPaintsADotWhereTheSplineCrossesEachSelectedFrame)
{
	// Three tilted, shifted 2D frames stacked along z; a straight spline pierces all of them.
	const Eigen::Vector3i size(32, 32, 1);
	TrackedSharedImageSet tracked;
	for (int i = 0; i < 3; ++i)
	{
		auto frame = flatSplineImage(size, Eigen::Vector3d(0.5, 0.5, 1.0))->getShared(0);
		Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
		toWorld.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.2 * i, Eigen::Vector3d::UnitX()).toRotationMatrix();
		toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(1.0 * i, -0.5 * i, 4.0 * i);
		tracked.add(frame, toWorld.inverse());
	}
	tracked.selection().setSelected({0, 2});
	tracked.selection().setFocus(1);
	Spline line({Eigen::Vector3d(-1.0, 1.5, -3.0), Eigen::Vector3d(3.0, -2.0, 12.0)});
	SplineLabelPainterAlgorithm algorithm(&tracked);
	algorithm.setSpline(&line);
	algorithm.numSplinePts.setValue(50);
	algorithm.radius.setValue(3.0);
	algorithm.adaptiveness.setValue(0.0);
	algorithm.label.setValue(4);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(tracked.selection().focus(), 1);
	std::unique_ptr<SharedImageSet> labels = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	ASSERT_EQ(labels->size(), 3);
	for (int i = 0; i < 3; ++i)
	{
		SCOPED_TRACE(i);
		const SharedImage& frame = *tracked.get(i);
		EXPECT_EQ(labels->get(i)->descriptor().pixelType, PixelType::UByte);
		if (i == 1)
		{
			EXPECT_EQ(bandMismatches(*labels, 4, [](int, int, int) { return false; }, i), 0);
			continue;
		}
		// The crossing of the line with the frame's plane, in the frame's pixels.
		const Eigen::Vector3d origin = frame.matrixToWorld().block<3, 1>(0, 3);
		const Eigen::Vector3d normal = frame.matrixToWorld().block<3, 1>(0, 2);
		const Eigen::Vector3d p0(-1.0, 1.5, -3.0), direction = Eigen::Vector3d(3.0, -2.0, 12.0) - p0;
		const double t = normal.dot(origin - p0) / normal.dot(direction);
		const Eigen::Vector3d dot = frame.worldToPixel(p0 + t * direction);
		EXPECT_NEAR(dot.z(), 0.0, 1e-9);
		EXPECT_EQ(bandMismatches(*labels, 4, withinBand(dot, dot, 3.0), i), 0);
		EXPECT_GT(Testing::labelsOf(*labels, i).at(int(std::round(dot.x())), int(std::round(dot.y()))), 0);
	}

	// A spline parallel to every frame plane crosses none: zero frames and one warning per selected frame.
	Spline parallel({Eigen::Vector3d(-2.0, -2.0, 2.0), Eigen::Vector3d(2.0, 2.0, 2.0)});
	algorithm.setSpline(&parallel);
	tracked.selection().setSelected({0});
	Log::Capture capture(Log::Warning);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 0);
	EXPECT_TRUE(capture.contains("No spline intersection found for frame: 0"));
	labels = algorithm.takeOutput().extractFirstImage();
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(bandMismatches(*labels, 4, [](int, int, int) { return false; }, i), 0);
}

TEST_F(SplineLabelPainter, SplineOutsideTheImageGivesAnEmptyLabelMapAndRealFailuresStayFailures)
{
	// On every side of a 2D and of a 3D image, with and without edge adaptiveness, along the
	// samples and along the control points: the spline stays farther from the image than the
	// brush reaches, so the label map is all 0 with status 0; a spline whose box keeps off the
	// image also gets a warning (one passing a corner diagonally is evaluated and paints nothing).
	struct Side
	{
		const char* name;
		Eigen::Vector3d from, to;
		bool warned = true;
	};
	const Eigen::Vector3i sizes[] = {{24, 20, 1}, {24, 20, 10}};
	for (const Eigen::Vector3i& size : sizes)
	{
		const double w = size.x(), h = size.y(), d = size.z();
		const double far = 12.0;
		std::vector<Side> sides = {{"left", {-far, 2, 0}, {-far, h - 3, 0}},
								   {"right", {w + far, 1, 0}, {w + far, h - 2, 0}},
								   {"above", {2, -far, 0}, {w - 3, -far, 0}},
								   {"below", {3, h + far, 0}, {w - 2, h + far, 0}},
								   {"left and above", {-far, 5, 0}, {5, -far, 0}, false}};
		if (size.z() > 1)
		{
			sides.push_back({"in front", {2, 3, -far}, {w - 3, h - 4, -far}});
			sides.push_back({"behind", {2, 3, d + far}, {w - 3, h - 4, d + far}});
		}
		auto image = flatSplineImage(size, Eigen::Vector3d(0.8, 0.8, 1.5));
		const SharedImage& frame = *image->get();
		for (const Side& side : sides)
			for (const double adaptiveness : {0.0, 0.8})
				for (const int samples : {0, 50})
				{
					SCOPED_TRACE(testing::Message() << "size " << size.transpose() << ", " << side.name << ", adaptiveness "
													<< adaptiveness << ", samples " << samples);
					const Eigen::Vector3d mid = (side.from + side.to) * 0.5 + Eigen::Vector3d(0.5, -0.5, 0.0);
					Spline spline({frame.pixelToWorld(side.from), frame.pixelToWorld(mid), frame.pixelToWorld(side.to)});
					SplineLabelPainterAlgorithm algorithm(image.get());
					algorithm.setSpline(&spline);
					algorithm.numSplinePts.setValue(samples);
					algorithm.radius.setValue(3.0);
					algorithm.adaptiveness.setValue(adaptiveness);
					algorithm.label.setValue(4);
					Log::Capture capture(Log::Warning);
					algorithm.compute();
					EXPECT_EQ(algorithm.status(), 0);
					EXPECT_EQ(capture.contains("the spline lies outside the image", Log::Warning), side.warned);
					EXPECT_FALSE(capture.contains("failed"));
					std::unique_ptr<SharedImageSet> labels = algorithm.takeOutput().extractFirstImage();
					ASSERT_TRUE(labels);
					EXPECT_EQ(labels->modality(), Data::LABEL);
					ASSERT_EQ(labels->size(), 1);
					EXPECT_EQ(labels->get()->descriptor().dimensions(), size);
					EXPECT_EQ(bandMismatches(*labels, 4, [](int, int, int) { return false; }), 0);
				}
	}

	// The same spline moved across the image paints; without the plug-in's shaders the painter
	// cannot run, which stays a failure without a label map.
	auto image = flatSplineImage({24, 20, 1}, Eigen::Vector3d::Ones());
	const SharedImage& frame = *image->get();
	Spline across({frame.pixelToWorld({-12, 4, 0}), frame.pixelToWorld({36, 15, 0})});
	SplineLabelPainterAlgorithm algorithm(image.get());
	algorithm.setSpline(&across);
	algorithm.numSplinePts.setValue(0);
	algorithm.radius.setValue(2.0);
	algorithm.adaptiveness.setValue(0.0);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	std::unique_ptr<SharedImageSet> painted = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(painted);
	EXPECT_EQ(bandMismatches(*painted, 1, withinBand({-12, 4, 0}, {36, 15, 0}, 2.0)), 0);

	Resource::removeRepository(&shaderRepository());
	Log::Capture capture(Log::Error);
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_FALSE(capture.messages().empty());
	EXPECT_FALSE(algorithm.takeOutput().extractFirstImage());
}
