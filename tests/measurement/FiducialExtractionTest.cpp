#include "measurement/FiducialExtractionAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "tests/measurement/FiducialPhantom.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
	const Eigen::Vector3d Spacing(0.5, 0.6, 0.8);
	const Eigen::Vector3i Size(80, 70, 44);

	// Markers of 7 mm diameter at non-grid positions, far enough apart and from the border.
	std::vector<Marker> markers()
	{
		return {{{-7.13, -6.27, -5.02}, 3.5}, {{8.41, -5.66, 4.37}, 3.5}, {{-6.58, 8.03, 6.11}, 3.5}, {{7.77, 7.42, -4.86}, 3.5}};
	}

	const FiducialPhantom& phantom()
	{
		static const FiducialPhantom p = makeFiducialPhantom(Size, Spacing, markers(), 25.0);
		return p;
	}

	// The found fiducial nearest to `marker`, or null.
	const FiducialExtractionAlgorithm::Fiducial* nearest(const std::vector<FiducialExtractionAlgorithm::Fiducial>& found,
														 const Eigen::Vector3d& centre)
	{
		const FiducialExtractionAlgorithm::Fiducial* best = nullptr;
		for (const auto& f : found)
			if (!best || (f.center - centre).norm() < (best->center - centre).norm())
				best = &f;
		return best;
	}

	void expectAccurate(const FiducialExtractionAlgorithm::Fiducial& f, const Marker& m, bool checkZ = true)
	{
		const Eigen::Vector3d errorVoxels = (f.center - m.center).cwiseQuotient(Spacing).cwiseAbs();
		EXPECT_LT(errorVoxels.x(), 0.1) << f.center.transpose() << " vs " << m.center.transpose();
		EXPECT_LT(errorVoxels.y(), 0.1) << f.center.transpose() << " vs " << m.center.transpose();
		if (checkZ)
		{
			EXPECT_LT(errorVoxels.z(), 0.1) << f.center.transpose() << " vs " << m.center.transpose();
		}
		EXPECT_NEAR(f.radius, m.radius, 0.1);
	}

	std::unique_ptr<FiducialExtractionAlgorithm> algorithm(FiducialExtractionAlgorithm::Mode mode)
	{
		auto a = std::make_unique<FiducialExtractionAlgorithm>(phantom().image, mode);
		a->diameter = 7.0;
		a->roiSize = 10.0;
		return a;
	}
}

TEST(FiducialExtraction, RegionSidesFollowTheSpacing)
{
	EXPECT_EQ(FiducialExtractionAlgorithm::roiHalfSide(10.0, 0.5), 12); // n 20, side 25
	EXPECT_EQ(FiducialExtractionAlgorithm::roiHalfSide(10.0, 1.0), 7);  // n 10, side 15
	EXPECT_EQ(FiducialExtractionAlgorithm::roiHalfSide(10.0, 0.7), 9);  // n 15, side 19
}

TEST(FiducialExtraction, GlobalDetectionFindsEveryMarkerWithFittedRadius)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->fixedDiameter = false;
	a->sliceStep = 1;
	a->compute();
	ASSERT_EQ(a->status(), Algorithm::Success);
	ASSERT_EQ(a->fiducials().size(), markers().size());
	for (const Marker& m : markers())
	{
		const auto* f = nearest(a->fiducials(), m.center);
		ASSERT_TRUE(f);
		expectAccurate(*f, m);
	}
}

TEST(FiducialExtraction, FreeDiameterGivesOneFiducialPerMarkerWithItsRadius)
{
	// 8 mm markers found with the default 6 mm template: its suppression window leaves two
	// candidates on each marker, whose fits are one fiducial. Their radii come out within 0.03
	// mm at every spacing: the edge points do not shrink with the voxel size.
	const std::vector<Marker> big = {
		{{-7.13, -6.27, -5.02}, 4.0}, {{8.41, -5.66, 4.37}, 4.0}, {{-6.58, 8.03, 6.11}, 4.0}, {{7.77, 7.42, -4.86}, 4.0}};
	for (const double spacing : {0.6, 0.8, 1.0})
	{
		SCOPED_TRACE(spacing);
		const int n = int(40.0 / spacing);
		const FiducialPhantom p = makeFiducialPhantom(Eigen::Vector3i(n, n, n), Eigen::Vector3d::Constant(spacing), big, 25.0);
		FiducialExtractionAlgorithm a(p.image, FiducialExtractionAlgorithm::ThreeDimensional);
		a.fixedDiameter = false;
		a.compute();
		ASSERT_EQ(a.fiducials().size(), big.size());
		for (const Marker& m : big)
		{
			const auto* f = nearest(a.fiducials(), m.center);
			EXPECT_LT((f->center - m.center).norm(), 0.1 * spacing);
			EXPECT_NEAR(f->radius, m.radius, 0.03);
		}
	}
}

TEST(FiducialExtraction, FreeDiameterRadiiAtAnisotropicSpacingAreTheMarkers)
{
	// 6 mm markers with a free diameter, at isotropic and at thick-slice spacing. Only the
	// image's own blur should remain in the radius: the partial volume of a voxel, variance s_k²/12
	// along axis k, moves a sphere's edge inwards by half its trace over the surface times the
	// curvature, on average Σ_k s_k² / 12 · (2/3) / (2R). Marching cubes at the half-way value and a
	// least-squares sphere on the same volumes give 2.993 and 2.984 mm at 0.5 × 0.5 × 1.5 mm
	// (computed once in python, scikit-image); the radii came out 0.08 mm smaller before.
	const double radius = 3.0;
	const std::vector<Marker> six = {{{-7.13, -6.27, -5.02}, radius},
									 {{8.41, -5.66, 4.37}, radius},
									 {{-6.58, 8.03, 6.11}, radius},
									 {{7.77, 7.42, -4.86}, radius}};
	for (const Eigen::Vector3d& spacing : {Eigen::Vector3d(0.5, 0.5, 0.5), Eigen::Vector3d(0.5, 0.5, 1.5)})
	{
		SCOPED_TRACE(testing::Message() << spacing.transpose());
		const Eigen::Vector3i size(80, 80, int(30.0 / spacing.z()));
		const FiducialPhantom p = makeFiducialPhantom(size, spacing, six, 25.0);
		FiducialExtractionAlgorithm a(p.image, FiducialExtractionAlgorithm::ThreeDimensional);
		a.fixedDiameter = false;
		a.diameter = 2.0 * radius;
		a.compute();
		ASSERT_EQ(a.fiducials().size(), six.size());
		const double partialVolume = spacing.squaredNorm() / 12.0 * (2.0 / 3.0) / (2.0 * radius);
		for (const Marker& m : six)
		{
			const auto* f = nearest(a.fiducials(), m.center);
			EXPECT_LT((f->center - m.center).norm(), 0.05);
			EXPECT_NEAR(f->radius, radius - partialVolume, 0.02) << f->center.transpose();
		}
	}
}

TEST(FiducialExtraction, FixedDiameterKeepsTheRadiusAndFindsTheCentres)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->compute();
	ASSERT_EQ(a->fiducials().size(), markers().size());
	for (const Marker& m : markers())
	{
		const auto* f = nearest(a->fiducials(), m.center);
		EXPECT_EQ(f->radius, 3.5);
		expectAccurate(*f, m);
	}
}

TEST(FiducialExtraction, ClickedPointFitsOneMarker)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->globalDetection = false;
	a->fixedDiameter = false;
	a->point = markers()[1].center + Eigen::Vector3d(0.6, -0.5, 0.7); // a click slightly off
	a->compute();
	ASSERT_EQ(a->fiducials().size(), 1u);
	expectAccurate(a->fiducials()[0], markers()[1]);
}

TEST(FiducialExtraction, ClickedPointNearTheBorderYieldsNothing)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->globalDetection = false;
	a->point = phantom().image->pixelToWorld(Eigen::Vector3d(3.0, 30.0, 20.0));
	a->compute();
	EXPECT_EQ(a->status(), Algorithm::Success);
	EXPECT_TRUE(a->fiducials().empty());
}

TEST(FiducialExtraction, SameInputGivesTheSameFiducialsInTheSameOrder)
{
	auto first = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	first->fixedDiameter = false;
	first->compute();
	auto second = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	second->fixedDiameter = false;
	second->compute();
	ASSERT_EQ(first->fiducials().size(), second->fiducials().size());
	for (size_t i = 0; i < first->fiducials().size(); ++i)
	{
		EXPECT_EQ(first->fiducials()[i].center, second->fiducials()[i].center);
		EXPECT_EQ(first->fiducials()[i].radius, second->fiducials()[i].radius);
	}
}

TEST(FiducialExtraction, TwoDimensionalRoadOnASliceThroughAMarkerCentre)
{
	// Marker 2 sits at slice coordinate z = 6.11 / 0.8 + 21.5 ≈ 29.14; the slice through it
	// cuts a circle of radius sqrt(3.5² − (0.14 · 0.8)²).
	const Marker m = markers()[2];
	const Eigen::Vector3d pixel = phantom().image->worldToPixel(m.center);
	const int sliceIndex = int(std::lround(pixel.z()));
	const double dz = (sliceIndex - pixel.z()) * Spacing.z();
	auto a = algorithm(FiducialExtractionAlgorithm::TwoDimensional);
	a->slice = sliceIndex;
	a->fixedDiameter = false;
	a->compute();
	ASSERT_EQ(a->status(), Algorithm::Success);
	const auto* f = nearest(a->fiducials(), m.center);
	ASSERT_TRUE(f);
	const Marker crossSection{{m.center.x(), m.center.y(), m.center.z() + dz}, std::sqrt(3.5 * 3.5 - dz * dz)};
	expectAccurate(*f, crossSection, false);
	EXPECT_DOUBLE_EQ(f->center.z(), phantom().image->pixelToWorld(Eigen::Vector3d(0, 0, sliceIndex)).z());
}

TEST(FiducialExtraction, SliceIndexOutsideTheVolumeIsRefused)
{
	for (int sliceIndex : {-1, Size.z(), 1000})
	{
		Log::Capture log(Log::Error);
		auto a = algorithm(FiducialExtractionAlgorithm::TwoDimensional);
		a->slice = sliceIndex;
		a->compute();
		EXPECT_EQ(a->status(), Algorithm::InvalidInput) << sliceIndex;
		EXPECT_TRUE(a->fiducials().empty());
		EXPECT_TRUE(log.contains("lies outside the volume", Log::Error));
		std::vector<Eigen::Vector3d> centres{Eigen::Vector3d::Ones()};
		a->detectFiducials2D(sliceIndex, centres, nullptr);
		EXPECT_EQ(centres.size(), 1u); // left as it was
	}
}

TEST(FiducialExtraction, DetectionOnOneSliceReturnsCandidatesWithThatSlice)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	const Eigen::Vector3d pixel = phantom().image->worldToPixel(markers()[0].center);
	a->sliceSphere = true;
	a->slice = int(std::lround(pixel.z()));
	std::vector<Eigen::Vector3d> centres;
	a->detectFiducials3D(centres);
	ASSERT_FALSE(centres.empty());
	double nearest = 1e9;
	for (const auto& c : centres)
	{
		EXPECT_EQ(c.z(), a->slice);
		nearest = std::min(nearest, (c.head<2>() - pixel.head<2>()).norm());
	}
	// Markers 0 and 3 share this slice; the candidate of marker 0 lies on the coarse grid near it.
	EXPECT_LT(nearest, 2.0);
}

TEST(FiducialExtraction, GlobalDetectionProposesOneCandidatePerMarkerWhateverTheThreadCount)
{
	// Every slice examined: the slices without a marker propose nothing, and the slices through
	// a marker merge into one candidate near its centre (on the coarse grid, within a slice).
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->sliceStep = 1;
	std::vector<Eigen::Vector3d> centres;
	a->detectFiducials3D(centres);
	ASSERT_EQ(centres.size(), markers().size());
	std::vector<bool> seen(markers().size(), false);
	for (const auto& c : centres)
		for (size_t k = 0; k < markers().size(); ++k)
			if (((c - phantom().image->worldToPixel(markers()[k].center)).cwiseAbs().array() <= 1.5).all())
			{
				EXPECT_FALSE(seen[k]) << k;
				seen[k] = true;
			}
	EXPECT_EQ(std::count(seen.begin(), seen.end(), true), long(markers().size()));

	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	std::vector<Eigen::Vector3d> alone;
	a->detectFiducials3D(alone);
	a->compute();
	const auto fiducialsAlone = a->fiducials();
	omp_set_num_threads(threads);
	EXPECT_EQ(alone, centres);
	a->compute();
	ASSERT_EQ(a->fiducials().size(), fiducialsAlone.size());
	for (size_t i = 0; i < fiducialsAlone.size(); ++i)
		EXPECT_EQ(a->fiducials()[i].center, fiducialsAlone[i].center);
}

TEST(FiducialExtraction, DetectionIgnoresFlatTissueAndStraightBorders)
{
	// Slice 3 of the phantom holds noise only; the second image a straight step between two
	// tissues. Neither holds a ring, so neither gives a candidate.
	auto a = algorithm(FiducialExtractionAlgorithm::TwoDimensional);
	std::vector<Eigen::Vector3d> centres;
	a->detectFiducials2D(3, centres, nullptr);
	EXPECT_TRUE(centres.empty()) << centres.size();

	auto step = std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(60, 60, 1));
	for (int y = 0; y < 60; ++y)
		for (int x = 0; x < 60; ++x)
			step->at(x, y) = x < 27 ? 200 : 1200;
	step->setSpacing(Eigen::Vector3d(0.5, 0.5, 1.0), true);
	SharedImage image{std::shared_ptr<MemImage>(step)};
	FiducialExtractionAlgorithm b(&image, FiducialExtractionAlgorithm::TwoDimensional);
	centres.assign(1, Eigen::Vector3d::Ones());
	b.detectFiducials2D(0, centres, nullptr);
	EXPECT_TRUE(centres.empty()) << centres.size();
}

TEST(FiducialExtraction, DegenerateDetectionSettingsGiveNoCandidates)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->sliceStep = 0; // must not loop for ever
	std::vector<Eigen::Vector3d> centres{Eigen::Vector3d::Zero()};
	a->detectFiducials3D(centres);
	EXPECT_TRUE(centres.empty());

	// A constant slice has no gradient at all: nothing, and no division by zero.
	auto flat = std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(40, 40, 16));
	flat->fill(500);
	SharedImage image{std::shared_ptr<MemImage>(flat)};
	FiducialExtractionAlgorithm b(&image, FiducialExtractionAlgorithm::ThreeDimensional);
	std::vector<double> scores;
	b.detectFiducials2D(1, centres, &scores);
	EXPECT_TRUE(centres.empty());
	b.compute();
	EXPECT_EQ(b.status(), Algorithm::Success);
	EXPECT_TRUE(b.fiducials().empty());
}

TEST(FiducialExtraction, SizesTheImageCannotHoldAreRefusedBeforeComputing)
{
	// The phantom spans 80 × 0.5, 70 × 0.6 and 44 × 0.8 mm: 42 mm at most. Both sizes publish
	// that bound for the host, and the algorithm refuses what passes it but still cannot fit:
	// a region of 35 mm spans ⌈35 / 0.8⌉ + 5 = 49 voxels along z, more than the 44 there.
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	Properties published;
	a->configuration(&published);
	for (const char* key : {"roiSize", "diameter"})
	{
		std::map<std::string, std::string> range;
		for (const auto& attribute : published.paramAttributes(key))
			range[attribute.name] = attribute.value;
		EXPECT_EQ(range["min"], "0") << key;
		EXPECT_EQ(range["max"], "42") << key;
	}

	struct Case
	{
		FiducialExtractionAlgorithm::Mode mode;
		double roiSize;
		double diameter;
		std::string error;
	};
	const double nan = std::nan("");
	const std::vector<Case> cases = {
		{FiducialExtractionAlgorithm::ThreeDimensional, 1e5, 7.0, "spans 200005 voxels along x, more than the image's 80"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 1e300, 7.0, "voxels along x, more than the image's 80"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 35.0, 7.0, "spans 49 voxels along z, more than the image's 44"},
		{FiducialExtractionAlgorithm::TwoDimensional, 1e5, 7.0, "along the slice's columns, more than the image's 80"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 10.0, 1e12, "exceeds the image's largest extent, 42 mm"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 10.0, 1e6, "exceeds the image's largest extent, 42 mm"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 10.0, 42.0000001,
		 "The marker diameter of 42.0000001 mm exceeds the image's largest extent, 42 mm"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 10.0, 0.0, "diameter must be a positive number"},
		{FiducialExtractionAlgorithm::ThreeDimensional, 10.0, nan, "diameter must be a positive number"},
	};
	for (const Case& c : cases)
	{
		Log::Capture log(Log::Error);
		auto b = algorithm(c.mode);
		b->slice = 20;
		b->roiSize = c.roiSize;
		b->diameter = c.diameter;
		b->compute();
		EXPECT_EQ(b->status(), Algorithm::InvalidInput) << c.error;
		EXPECT_TRUE(b->fiducials().empty());
		EXPECT_TRUE(log.contains(c.error, Log::Error)) << c.error;
	}

	// Called directly, the detection finds nowhere to put a template wider than the slice.
	a->diameter = 1e12;
	std::vector<Eigen::Vector3d> centres{Eigen::Vector3d::Ones()};
	a->detectFiducials2D(20, centres, nullptr);
	EXPECT_TRUE(centres.empty());
	EXPECT_EQ(FiducialExtractionAlgorithm::roiHalfSide(1e300, 0.5), (std::numeric_limits<int>::max() - 5) / 2 + 2);
}

TEST(FiducialExtraction, RansacFitsAreSeededAndCoverageBinsTheFullTurn)
{
	// A circle sampled exactly at 0°, 22.5°, … 337.5° and at 359.99999999°, which rounds into
	// the last bin rather than past it.
	std::vector<Eigen::Vector2d> points;
	for (int k = 0; k < 32; ++k)
	{
		const double a = (k * 11.25 - 0.0000001) * M_PI / 180.0;
		points.emplace_back(10.0 + 3.0 * std::cos(a), -4.0 + 3.0 * std::sin(a));
	}
	Eigen::Vector3d circle;
	std::vector<Eigen::Vector2d> inliers;
	const double error = FiducialExtractionAlgorithm::fitCircleToPointCloud(points, circle, inliers, 0.1, -1.0);
	ASSERT_GE(error, 0.0);
	EXPECT_LT((circle.head<2>() - Eigen::Vector2d(10.0, -4.0)).norm(), 1e-6);
	EXPECT_NEAR(circle.z(), 3.0, 1e-6);
	EXPECT_EQ(inliers.size(), points.size());
	Eigen::Vector3d again;
	std::vector<Eigen::Vector2d> inliersAgain;
	EXPECT_EQ(FiducialExtractionAlgorithm::fitCircleToPointCloud(points, again, inliersAgain, 0.1, -1.0), error);
	EXPECT_EQ(again, circle);
	Eigen::Vector4d sphere;
	std::vector<Eigen::Vector3d> sphereInliers;
	EXPECT_LT(FiducialExtractionAlgorithm::fitSphereToPointCloud({}, sphere, sphereInliers, 0.1, 6.0), 0.0);
}

TEST(FiducialExtraction, ParametersAndContrastSetter)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	int changes = 0;
	a->signalParametersChanged.connect([&] { ++changes; });
	a->setMinContrast(1.5);
	a->setMinContrast(-0.1);
	a->setMinContrast(std::nan(""));
	a->setMinContrast(0.1);
	EXPECT_EQ(changes, 0);
	EXPECT_EQ(a->contrast, 0.1);
	a->setMinContrast(0.25);
	EXPECT_EQ(changes, 1);

	Properties p;
	p.setParam("mode", 0);
	p.setParam("sliceStep", 3);
	p.setParam("point", Eigen::Vector3d(1.0, 2.0, 3.0));
	p.setParam("fixedDiameter", false);
	a->configure(&p);
	EXPECT_EQ(a->mode(), FiducialExtractionAlgorithm::TwoDimensional);
	EXPECT_EQ(a->sliceStep, 3);
	EXPECT_EQ(a->point, Eigen::Vector3d(1.0, 2.0, 3.0));
	EXPECT_FALSE(a->fixedDiameter);
	Properties out;
	a->configuration(&out);
	double roi = 0.0;
	EXPECT_TRUE(out.param("roiSize", roi));
	EXPECT_EQ(roi, 10.0);
	bool sliceSphere = true;
	EXPECT_TRUE(out.paramDefault("sliceSphere", sliceSphere));
	EXPECT_FALSE(sliceSphere);
}

TEST(FiducialExtraction, CompatibilityAndWrongInput)
{
	const DataList good{phantom().set.get()};
	Algorithm* created = nullptr;
	EXPECT_TRUE(FiducialExtractionAlgorithm::createCompatible(good, &created));
	ASSERT_TRUE(created);
	EXPECT_EQ(static_cast<FiducialExtractionAlgorithm*>(created)->mode(), FiducialExtractionAlgorithm::ThreeDimensional);
	delete created;
	SharedImageSet bytes{std::shared_ptr<MemImage>(std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(8, 8, 8)))};
	EXPECT_FALSE(FiducialExtractionAlgorithm::createCompatible(DataList{&bytes}, nullptr));
	EXPECT_FALSE(FiducialExtractionAlgorithm::createCompatible(DataList{phantom().set.get(), &bytes}, nullptr));

	Log::Capture log(Log::Error);
	FiducialExtractionAlgorithm wrong(bytes.get(0), FiducialExtractionAlgorithm::ThreeDimensional);
	wrong.compute();
	EXPECT_EQ(wrong.status(), Algorithm::InvalidInput);
	EXPECT_TRUE(log.contains("does not have required type", Log::Error));
}

TEST(FiducialExtraction, OutputIsAPointCloudOfTheCentres)
{
	auto a = algorithm(FiducialExtractionAlgorithm::ThreeDimensional);
	a->compute();
	OwningDataList output = a->takeOutput();
	ASSERT_EQ(output.size(), 1);
	const auto* cloud = dynamic_cast<const PointCloud*>(output.get(0));
	ASSERT_TRUE(cloud);
	ASSERT_EQ(size_t(cloud->size()), a->fiducials().size());
	for (size_t i = 0; i < a->fiducials().size(); ++i)
		EXPECT_EQ(cloud->points()[i], a->fiducials()[i].center);
}

TEST(FiducialExtractionConcurrency, AbortFromAnotherThreadStopsTheSearch)
{
	// A 2D run on the slice through marker 2 is held where it reports its candidates, just before
	// its candidate loop; the main thread aborts it there, so the abort falls inside the run on
	// any machine, however fast.
	const Marker m = markers()[2];
	auto a = algorithm(FiducialExtractionAlgorithm::TwoDimensional);
	a->slice = int(std::lround(phantom().image->worldToPixel(m.center).z()));
	a->abort(); // an abort before the run has no effect
	std::promise<void> reached, resume;
	std::shared_future<void> resumed = resume.get_future().share();
	Log::Capture results(Log::Results);
	const int sink = Log::addSink([&, once = std::make_shared<std::once_flag>()](const Log::Message& message) {
		if (message.text.find("detection candidates") != std::string::npos)
			std::call_once(*once, [&] {
				reached.set_value();
				resumed.wait();
			});
	});
	std::thread worker([&] { a->compute(); });
	reached.get_future().wait();
	a->abort();
	resume.set_value();
	worker.join();
	Log::removeSink(sink);
	ASSERT_TRUE(results.contains("detection candidates"));
	EXPECT_EQ(a->status(), Algorithm::Error);
	EXPECT_TRUE(a->fiducials().empty()) << a->fiducials().size();

	// The flag is cleared by the next run, which finds the marker.
	a->compute();
	EXPECT_EQ(a->status(), Algorithm::Success);
	EXPECT_TRUE(nearest(a->fiducials(), m.center));
}

TEST(FiducialExtraction, AnAbortPendingWhenASearchStartsStopsItsDetectionAndItsCandidates)
{
	// `compute` clears the flag first, so the searches are called directly: each finds a marker
	// without the abort and nothing with it.
	const Marker m = markers()[2];
	const int sliceIndex = int(std::lround(phantom().image->worldToPixel(m.center).z()));
	struct Case
	{
		const char* what;
		FiducialExtractionAlgorithm::Mode mode;
		bool globalDetection;
	};
	const Case cases[] = {
		{"3D detection over the volume", FiducialExtractionAlgorithm::ThreeDimensional, true},
		{"3D candidate at the clicked point", FiducialExtractionAlgorithm::ThreeDimensional, false},
		{"2D detection on the slice", FiducialExtractionAlgorithm::TwoDimensional, true},
		{"2D candidate at the clicked point", FiducialExtractionAlgorithm::TwoDimensional, false},
	};
	for (const Case& c : cases)
		for (const bool abort : {false, true})
		{
			auto a = algorithm(c.mode);
			a->slice = sliceIndex;
			a->sliceStep = 1;
			a->globalDetection = c.globalDetection;
			if (abort)
				a->abort();
			if (c.mode == FiducialExtractionAlgorithm::ThreeDimensional)
				a->computeFiducial3D(m.center, a->roiSize);
			else
				a->computeFiducial2D(m.center, a->roiSize);
			EXPECT_EQ(a->fiducials().empty(), abort) << c.what << (abort ? ", aborted" : "");
		}
}
