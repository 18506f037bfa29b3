// Centerline extraction on a synthetic bent vessel (anisotropic voxels, noise): accuracy, even
// spacing, order, dark vessels, compute modes, map ownership, cropping and points off the image.
#include "CenterlineTestVolumes.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "specialised/CenterlineExtractionAlgorithm.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;
using Quorvane::Testing::CenterlineArc;
using Quorvane::Testing::centerlineVolume;

namespace
{
	// Runs the centerline extraction on a synthetic arc whose true centre curve is known, and
	// checks path, maps, status and signals. The fixture supplies the arc, the voxel spacing and
	// three seeds on the curve; tests pass settings through Properties, give the points by
	// setInitPoints or the Points key, and then call compute. expectOnArc compares a finished path
	// with the curve, while the maps are fetched through retrieve calls that give up ownership.
	// Refused inputs must leave neither path nor probability map behind.
	class CenterlineExtraction : public Testing::GlTest
	{
	protected:
		const Eigen::Vector3d spacing{0.8, 0.8, 1.6};
		const CenterlineArc arc;
		// Computed from arc, so arc has to stay declared above: members are initialised in
		// declaration order.
		const std::vector<Eigen::Vector3d> seeds{arc.at(0.3), arc.at(1.45), arc.at(2.6)};

		// Only the keys written by the callback reach the algorithm, so a test can change one
		// setting and leave the others as they are.
		static void configureCenterline(Algorithm& algorithm, const std::function<void(Properties&)>& set)
		{
			Properties p;
			set(p);
			algorithm.configure(&p);
		}

		/// Checks the centerline against the arc: within one voxel, evenly spaced, from the first
		/// seed through the second to the third.
		void expectOnArc(const std::vector<Eigen::Vector3d>& line, int samples) const
		{
			// Fatal because front() and back() below need points. A fatal assertion leaves only
			// this helper, not the test that called it.
			ASSERT_EQ(int(line.size()), samples);
			// The bound for the worst point is half of √(0.64 + 0.64 + 2.56) = 1.96, so about 0.98
			// mm.
			double worst = 0.0;
			for (const auto& p : line)
				worst = std::max(worst, arc.distance(p));
			// Within the voxel around the true centre: half the diagonal of a 0.8 × 0.8 × 1.6 mm voxel.
			EXPECT_LT(worst, 0.5 * spacing.norm()) << "farthest point from the true centre curve";
			EXPECT_LT((line.front() - seeds.front()).norm(), 1.5);
			EXPECT_LT((line.back() - seeds.back()).norm(), 1.5);
			std::vector<double> steps;
			// Starts below the angle of the first seed, so the first point passes the order check.
			double previousAngle = -1.0;
			for (size_t i = 0; i < line.size(); ++i)
			{
				const Eigen::Vector3d r = line[i] - arc.centre;
				// The angle around the arc's centre in the xy plane serves as progress along the
				// curve. It works without unwrapping because the last seed, at 2.6, stays below π,
				// where atan2 would jump to −π.
				const double angle = std::atan2(r.y(), r.x());
				// The slack of 0.02 radians lets a point fall back slightly, but a reversed path
				// or a wrong seed order fails.
				EXPECT_GT(angle, previousAngle - 0.02) << "order at " << i;
				previousAngle = angle;
				if (i > 0)
					steps.push_back((line[i] - line[i - 1]).norm());
			}
			// Needs at least two samples, otherwise there is no step to point to. With a longest
			// step of 1 mm the shortest must be above 0.75 mm.
			const auto [lo, hi] = std::minmax_element(steps.begin(), steps.end());
			EXPECT_LT(*hi - *lo, 0.25 * *hi) << "spacing of the samples";
		}
	};
}

TEST_F(CenterlineExtraction, FollowsBrightAndDarkBentVesselsThroughThePointsInOrder)
{
	for (const bool dark : {false, true})
	{
		auto volume = centerlineVolume(arc, spacing, dark);
		CenterlineExtractionAlgorithm algorithm(volume->get(0));
		configureCenterline(algorithm, [&](Properties& p) {
			// The setting follows the volume: a dark vessel is searched with Bright off.
			p.setParam("Bright", !dark);
			p.setParam("Minimum LUT", 0.0f);
			p.setParam("Maximum LUT", 1200.0f);
			p.setParam("Centerline Samples", 25);
		});
		algorithm.setInitPoints(seeds);
		int signals = 0;
		// Connected before compute, since the count must include the signal sent during the run.
		algorithm.signalOutputChanged.connect(nullptr, [&] { ++signals; });
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), Algorithm::Success);
		EXPECT_EQ(signals, 1);
		// Adds the vessel kind to failures reported inside expectOnArc, which does not know which
		// pass called it.
		SCOPED_TRACE(dark ? "dark vessel" : "bright vessel");
		expectOnArc(algorithm.centerline, 25);
	}
}

TEST_F(CenterlineExtraction, ComputeModesSelectTheStagesAndMapsChangeOwnerOnce)
{
	auto volume = centerlineVolume(arc, spacing);
	struct Case
	{
		int mode;
		bool actionMap;
		bool line;
	};
	// Modes 0 and −2 stop after the probability map, 1 adds the action map, and 2 and −1 go on to
	// the centerline. The probability map and exactly one signal are expected in each mode.
	for (const Case& c : {Case{0, false, false}, Case{-2, false, false}, Case{1, true, false}, Case{2, true, true}, Case{-1, true, true}})
	{
		CenterlineExtractionAlgorithm algorithm(volume->get(0));
		configureCenterline(algorithm, [&](Properties& p) { p.setParam("computeMode", c.mode); });
		algorithm.setInitPoints(seeds);
		int signals = 0;
		algorithm.signalOutputChanged.connect(nullptr, [&] { ++signals; });
		algorithm.compute();
		EXPECT_EQ(signals, 1) << c.mode;
		EXPECT_EQ(algorithm.centerline.empty(), !c.line) << c.mode;
		// Retrieving hands the map to the caller, which must delete it; the algorithm then holds
		// none, so the next call returns null.
		std::unique_ptr<SharedImage> probability(algorithm.retrieveProbability());
		ASSERT_TRUE(probability) << c.mode;
		EXPECT_EQ(algorithm.retrieveProbability(), nullptr);
		// An isotropic working grid; speeds in [isotropic constant, 1], 1 on the vessel.
		EXPECT_TRUE(probability->descriptor().spacing.isApprox(Eigen::Vector3d::Constant(0.5)));
		const Eigen::Vector2d range = probability->mem()->range();
		EXPECT_NEAR(range[0], 0.05, 1e-6);
		EXPECT_NEAR(range[1], 1.0, 1e-6);
		// World positions must be converted to the map's own pixels, as its grid differs from the
		// volume's.
		EXPECT_GT(probability->sample(probability->worldToPixel(arc.at(1.0)), 0, false), 0.5);
		std::unique_ptr<SharedImage> action(algorithm.retrieveActionMap());
		EXPECT_EQ(bool(action), c.actionMap) << c.mode;
		if (action)
		{
			// The arrival times of the first pair: lowest at seed 0, no infinity left.
			EXPECT_LT(action->sample(action->worldToPixel(seeds[0]), 0, false),
					  0.1 * action->sample(action->worldToPixel(seeds[1]), 0, false));
			// The largest value decides: if it is finite, no voxel was left at an infinite arrival
			// time.
			const Eigen::Vector2d times = action->mem()->range();
			EXPECT_TRUE(std::isfinite(times[1]));
		}
	}
}

TEST_F(CenterlineExtraction, TooFewPointsChangeNothing)
{
	auto volume = centerlineVolume(arc, spacing);
	CenterlineExtractionAlgorithm algorithm(volume->get(0));
	// One point gives no pair to connect, so the run must end before it produces or announces
	// anything.
	algorithm.setInitPoints({seeds[0]});
	int signals = 0;
	algorithm.signalOutputChanged.connect(nullptr, [&] { ++signals; });
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::IncompleteInput);
	EXPECT_EQ(signals, 0);
	EXPECT_EQ(algorithm.retrieveProbability(), nullptr);
	EXPECT_TRUE(algorithm.centerline.empty());
}

TEST_F(CenterlineExtraction, ImageWithNoFiniteVoxelIsRefused)
{
	auto image = TypedImage<float>::create(Eigen::Vector3i(8, 8, 4), 1);
	float* v = image->pointer();
	// Alternates infinity and NaN so that neither kind alone is covered and not one voxel has a
	// usable value.
	for (size_t i = 0; i < image->elementCount(); ++i)
		v[i] = i % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
	SharedImageSet volume(std::shared_ptr<MemImage>(std::move(image)));
	CenterlineExtractionAlgorithm algorithm(volume.get(0));
	// Two points are given, so a refusal comes from the voxels and not from too few points.
	algorithm.setInitPoints({{-2.0, 0.0, 0.0}, {2.0, 0.0, 0.0}});
	// Has to exist before compute to catch the message it logs.
	Log::Capture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::InvalidInput);
	EXPECT_TRUE(log.contains(kNoFiniteVoxelMessage, Log::Error));
	EXPECT_EQ(algorithm.retrieveProbability(), nullptr);
	EXPECT_TRUE(algorithm.centerline.empty());
}

TEST_F(CenterlineExtraction, CroppingFollowsTheMarginAndPointsOffTheImageStayInside)
{
	auto volume = centerlineVolume(arc, spacing);
	// The box of these points measures 14 × 8 × 0 mm. On 0.8 mm voxels 14 mm needs 18 steps, 14.4
	// mm, plus one voxel for the two outer halves; the flat z direction still keeps one slice of
	// 1.6 mm.
	const Eigen::Vector3d a(-10.0, -6.0, 0.0), b(4.0, 2.0, 0.0);
	struct Case
	{
		double margin;
		Eigen::Vector3d extent; // millimetres covered by the working grid, about
	};
	// Margin 0: the box of the two points (voxel centres a, b inclusive); −1: the whole image.
	for (const Case& c : {Case{0.0, {14.4 + 0.8, 8.0 + 0.8, 1.6}}, Case{-1.0, {38.4, 32.0, 32.0}}})
	{
		CenterlineExtractionAlgorithm algorithm(volume->get(0));
		configureCenterline(algorithm, [&](Properties& p) {
			p.setParam("Cropping Margin", c.margin);
			// Mode 0 is enough, because the extent is read from the probability map.
			p.setParam("computeMode", 0);
		});
		algorithm.setInitPoints({a, b});
		algorithm.compute();
		std::unique_ptr<SharedImage> probability(algorithm.retrieveProbability());
		ASSERT_TRUE(probability);
		const Eigen::Vector3d extent = probability->descriptor().extent();
		// Allows 1 mm per axis, since the working grid has its own spacing and need not end
		// exactly where the cropped voxels do.
		EXPECT_TRUE((extent - c.extent).cwiseAbs().maxCoeff() <= 1.0) << extent.transpose();
	}
	// Points far outside: the crop never cuts through the image, the path runs inside it.
	CenterlineExtractionAlgorithm algorithm(volume->get(0));
	algorithm.setInitPoints({Eigen::Vector3d(-500.0, 0.0, 0.0), Eigen::Vector3d(300.0, 400.0, -90.0)});
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), Algorithm::Success);
	ASSERT_FALSE(algorithm.centerline.empty());
	// The image reaches 19.2, 16 and 16 mm from the origin, half of 38.4 × 32 × 32; the limits add
	// a few tenths of a millimetre.
	for (const auto& p : algorithm.centerline)
		EXPECT_TRUE((p.cwiseAbs().array() <= Eigen::Array3d(19.5, 16.5, 16.5)).all()) << p.transpose();
}

TEST_F(CenterlineExtraction, ConstantImageGivesUnitSpeedAndKeysRoundTrip)
{
	auto flat = Testing::centerlineVolume(arc, spacing, false, 0.0);
	// Overwrites every voxel, so only the grid of the generated volume matters.
	flat->mem(0)->fill(300.0);
	CenterlineExtractionAlgorithm algorithm(flat->get(0));
	Properties p;
	p.setParam("Working Resolution", 1.0);
	p.setParam("Isotropic Constant", 0.2f);
	p.setParam("Centerline Samples", 7);
	algorithm.configure(&p);
	algorithm.setInitPoints(seeds);
	algorithm.compute();
	std::unique_ptr<SharedImage> probability(algorithm.retrieveProbability());
	ASSERT_TRUE(probability);
	const Eigen::Vector2d range = probability->mem()->range();
	// Without contrast the speed must be exactly 1 everywhere, not the isotropic constant of 0.2,
	// and a path is still found.
	EXPECT_EQ(range[0], 1.0);
	EXPECT_EQ(range[1], 1.0);
	EXPECT_EQ(algorithm.centerline.size(), 7u);

	Properties back;
	algorithm.configuration(&back);
	// The starting values differ from the expected ones, so a key that is reported but not written
	// would show. The mode and Bright were never set, so −1 and true are the defaults.
	double resolution = 0.0;
	float constant = 0.0f;
	int samples = 0, mode = 0;
	bool bright = false;
	ASSERT_TRUE(back.param("Working Resolution", resolution) && back.param("Isotropic Constant", constant) &&
				back.param("Centerline Samples", samples) && back.param("computeMode", mode) && back.param("Bright", bright));
	EXPECT_EQ(resolution, 1.0);
	EXPECT_EQ(constant, 0.2f);
	EXPECT_EQ(samples, 7);
	EXPECT_EQ(mode, -1);
	EXPECT_TRUE(bright);

	DataList one({flat.get()});
	EXPECT_TRUE(CenterlineExtractionAlgorithm::createCompatible(one, nullptr));
	EXPECT_FALSE(CenterlineExtractionAlgorithm::createCompatible(DataList({flat.get(), flat.get()}), nullptr));
}

// Points given as text: taken when they are exact x y z triples, refused (points unchanged)
// otherwise, written back so that they read the same, and only then is the centerline handed out.
TEST_F(CenterlineExtraction, PointsKeyIsParsedStrictlyAndHandsOutTheCenterline)
{
	auto flat = Testing::centerlineVolume(arc, spacing, false, 0.0);
	flat->mem(0)->fill(300.0);
	CenterlineExtractionAlgorithm algorithm(flat->get(0));
	const auto setPoints = [&](const std::string& text) {
		configureCenterline(algorithm, [&](Properties& p) { p.setParam("Points", text); });
	};
	// Mixes double spaces, a tab and an exponent: any run of blanks separates numbers, and 5e-1
	// reads as 0.5.
	setPoints("-1.5 2 0.25  4 5e-1 -3\t7 8 9");
	const std::vector<Eigen::Vector3d> expected{{-1.5, 2.0, 0.25}, {4.0, 0.5, -3.0}, {7.0, 8.0, 9.0}};
	EXPECT_EQ(algorithm.initPoints(), expected);
	// Covers a single triple, which is no path, counts that are not multiples of three, infinity,
	// hexadecimal and foreign separators. The earlier points must survive each of them, not be
	// half replaced.
	for (const char* bad : {"1 2 3", "1 2 3 4 5", "1 2 3 4 5 inf", "1 2 3 4 5 0x1", "1;2;3 4;5;6", "1 2 3 4 5 6 7"})
	{
		setPoints(bad);
		EXPECT_EQ(algorithm.initPoints(), expected) << bad;
	}
	// Blank text is not a request to clear the points.
	setPoints("   ");
	EXPECT_EQ(algorithm.initPoints(), expected);

	Properties back;
	algorithm.configuration(&back);
	std::string text;
	ASSERT_TRUE(back.param("Points", text));
	// The text is rebuilt from the numbers, so 5e-1 comes back as 0.5 and single spaces replace
	// the original blanks.
	EXPECT_EQ(text, "-1.5 2 0.25 4 0.5 -3 7 8 9");

	// Points on the image, from the key: the centerline comes out as a point cloud.
	std::string onImage;
	for (const Eigen::Vector3d& s : seeds)
		onImage += std::to_string(s.x()) + " " + std::to_string(s.y()) + " " + std::to_string(s.z()) + " ";
	setPoints(onImage);
	// Points is not among these keys, so the points read just before must stay, together with the
	// fact that they came from text.
	configureCenterline(algorithm, [](Properties& p) {
		p.setParam("Working Resolution", 1.0);
		p.setParam("Centerline Samples", 6);
	});
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList output = algorithm.takeOutput();
	ASSERT_EQ(output.size(), 1);
	// Only borrowed: output owns the cloud and must outlive its use.
	const auto* cloud = dynamic_cast<const PointCloud*>(output.get(0));
	ASSERT_TRUE(cloud);
	EXPECT_EQ(cloud->name(), "Centerline");
	EXPECT_EQ(cloud->points(), algorithm.centerline);
	EXPECT_EQ(cloud->size(), 6);
	// Points from the panel: nothing is handed out.
	algorithm.setInitPoints(seeds);
	algorithm.compute();
	// The path is still computed and can be read from the algorithm; only the output list stays
	// empty.
	EXPECT_EQ(algorithm.centerline.size(), 6u);
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}
