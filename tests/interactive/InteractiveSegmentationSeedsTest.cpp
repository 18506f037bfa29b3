#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/Mesh.h"
#include "tests/interactive/FakePredictionModel.h"
#include "tests/interactive/TwoBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Quorvane;

namespace
{
	class InteractiveSegmentationPrediction : public ::testing::Test
	{
	protected:
		void registerModel() { Testing::FakePredictionModel::registerModel(); }
		void TearDown() override
		{
			FactoryRegistry::get().clear();
			Testing::FakePredictionModel::radius = 6.0;
			Testing::FakePredictionModel::centre.reset();
		}
	};

	// Distance of voxel (x, y, z) from `centre` in millimetres.
	double seedsDistance(const Eigen::Vector3d& centre, int x, int y, int z, const Eigen::Vector3d& spacing)
	{
		return ((Eigen::Vector3d(x, y, z) - centre).cwiseProduct(spacing)).norm();
	}
}

TEST_F(InteractiveSegmentationPrediction, ModelProbabilityBecomesNarrowBandSeeds)
{
	TwoBlobs::Volume v = TwoBlobs::make(32, 32, 32);
	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	v.labelFrame().at(3, 3, 3) = 7;
	// Without the machine-learning plug-in nothing happens.
	EXPECT_FALSE(algorithm.isPredictionAvailable());
	EXPECT_FALSE(algorithm.initFromPrediction("model.cfg", 2, 3, 0.5f));
	EXPECT_EQ(v.labelFrame().at(3, 3, 3), 7);

	registerModel();
	EXPECT_TRUE(algorithm.isPredictionAvailable());
	// A prediction without any object keeps the seeds.
	EXPECT_FALSE(algorithm.initFromPrediction("empty", 2, 3, 0.5f));
	EXPECT_EQ(v.labelFrame().at(3, 3, 3), 7);

	Testing::FakePredictionModel::radius = 8.0;
	ASSERT_TRUE(algorithm.initFromPrediction("model.cfg", 2, 3, 0.5f));
	const Eigen::Vector3d c = Eigen::Vector3d::Constant(15.5);
	int wrong = 0, background = 0;
	for (int z = 0; z < 32; ++z)
		for (int y = 0; y < 32; ++y)
			for (int x = 0; x < 32; ++x)
			{
				const double r = seedsDistance(c, x, y, z, Eigen::Vector3d::Ones());
				const uint8_t value = v.labelFrame().at(x, y, z);
				// Object seeds two voxels inside the predicted ball, background three beyond it.
				if (r < 8.0 - 2.0 - 1.0)
					wrong += value != 1;
				else if (r > 8.0 - 2.0 + 0.6 && r < 8.0 + 3.0 - 0.6)
					wrong += value != 0;
				if (value == 2)
				{
					++background;
					wrong += r < 8.0 + 3.0 - 0.6;
				}
			}
	EXPECT_GT(background, 500);
	EXPECT_EQ(wrong, 0);
}

TEST(InteractiveSegmentationSeeds, NarrowBandReachesTheLastRowColumnAndSlice)
{
	TwoBlobs::Volume v = TwoBlobs::make(10, 10, 6);
	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	// An object in the far corner of the frame.
	auto map = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(10, 10, 6)));
	for (int z = 2; z < 6; ++z)
		for (int y = 5; y < 10; ++y)
			for (int x = 5; x < 10; ++x)
				map->at(x, y, z) = 1;
	SharedImageSet mapSet(std::shared_ptr<MemImage>(std::move(map)));
	ASSERT_TRUE(algorithm.convertBinaryMapToNarrowBandLabels(&mapSet, 1, 1));
	const TypedImage<uint8_t>& labels = v.labelFrame();
	EXPECT_EQ(labels.at(9, 9, 5), 1);	 // the frame border does not erode the object
	EXPECT_EQ(labels.at(7, 7, 4), 1);	 // eroded object
	EXPECT_EQ(labels.at(9, 3, 5), 2);	 // last column and slice, outside the grown map
	EXPECT_EQ(labels.at(3, 9, 0), 2);	 // last row
	EXPECT_EQ(labels.at(4, 9, 5), 0);	 // the band next to the object
	EXPECT_EQ(labels.at(0, 0, 0), 0);	 // beyond the box of the grown map (plus one)
}

TEST(InteractiveSegmentationSeeds, BallMeshGivesSeedsInsideAndOutsideAndABand)
{
	// A ball of radius 10 mm as a surface, on an image of spacing 0.5 mm.
	const Eigen::Vector3d spacing = Eigen::Vector3d::Constant(0.5);
	TwoBlobs::Volume v = TwoBlobs::make(64, 64, 64, 1.0, spacing);
	auto field = TypedImage<float>::create(Eigen::Vector3i(48, 48, 48));
	field->setSpacing(Eigen::Vector3d::Constant(0.5), true);
	for (int z = 0; z < 48; ++z)
		for (int y = 0; y < 48; ++y)
			for (int x = 0; x < 48; ++x)
				field->at(x, y, z) = float(10.0 - (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(23.5)).norm() * 0.5);
	SharedImage fieldFrame(std::shared_ptr<MemImage>(std::move(field)));
	std::unique_ptr<Mesh> ball = MarchingCubes::computeIsosurface(fieldFrame, 0.0);
	ASSERT_TRUE(ball && !ball->empty());

	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	EXPECT_FALSE(algorithm.initFromSegmentation(nullptr, 4.0));
	// Width 4 mm: raster spacing c = 1 mm, seeds at least e = 2 mm inside and outside the
	// surface, less the raster's rounding (at most a quarter voxel), and within one voxel more.
	ASSERT_TRUE(algorithm.initFromSegmentation(ball.get(), 4.0));
	const Eigen::Vector3d centre = Eigen::Vector3d::Constant(31.5);
	int wrong = 0, band = 0, background = 0;
	for (int z = 0; z < 64; ++z)
		for (int y = 0; y < 64; ++y)
			for (int x = 0; x < 64; ++x)
			{
				const double r = seedsDistance(centre, x, y, z, spacing);
				const uint8_t value = v.labelFrame().at(x, y, z);
				if (r < 10.0 - 2.0 - 2.0)
					wrong += value != 1;
				else if (r > 10.0 - 2.0 + 0.25 && r < 10.0 + 2.0 - 0.25)
				{
					wrong += value != 0;
					++band;
				}
				if (value == 2)
				{
					++background;
					wrong += r < 11.75;
				}
			}
	EXPECT_GT(band, 1000);
	EXPECT_GT(background, 1000);
	EXPECT_EQ(wrong, 0);
}

TEST(InteractiveSegmentationSeeds, ClosedContourIn2D)
{
	TwoBlobs::Volume v = TwoBlobs::make(40, 40, 1);
	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	algorithm.setCurrentObjectLabel(3, 0);
	SharedImage& frame = *v.labels->get(0);
	// A circle of radius 10 pixels around (20, 20), in world coordinates.
	std::vector<Eigen::Vector3d> square;
	for (int k = 0; k < 32; ++k)
	{
		const double a = k * 2.0 * M_PI / 32.0;
		square.push_back(v.image->get(0)->pixelToWorld(Eigen::Vector3d(20 + 10 * std::cos(a), 20 + 10 * std::sin(a), 0)));
	}
	algorithm.convertContourToLabels2D({square[0]}, &frame, 4.0);
	EXPECT_EQ(v.labelFrame().at(20, 20), 0);

	algorithm.convertContourToLabels2D(square, &frame, 4.0);
	EXPECT_EQ(v.labelFrame().at(20, 20), 3);
	EXPECT_EQ(v.labelFrame().at(15, 20), 3);
	EXPECT_EQ(v.labelFrame().at(2, 2), 4);
	EXPECT_EQ(v.labelFrame().at(38, 20), 4);
	EXPECT_EQ(v.labelFrame().at(20, 10), 0);
	EXPECT_EQ(v.labelFrame().at(10, 20), 0);

	// Width 0: no unlabelled band at all.
	algorithm.convertContourToLabels2D(square, &frame, 0.0);
	const uint8_t* p = v.labelFrame().pointer();
	EXPECT_EQ(std::count(p, p + 1600, uint8_t(0)), 0);

	// A label frame of another size is left alone.
	SharedImage other(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 20, 20, 1))));
	algorithm.convertContourToLabels2D(square, &other, 4.0);
	const auto* o = static_cast<const TypedImage<uint8_t>*>(other.mem());
	EXPECT_EQ(std::count(o->pointer(), o->pointer() + 400, uint8_t(0)), 400);
}

TEST(InteractiveSegmentationSeeds, DiameterIn3D)
{
	TwoBlobs::Volume v = TwoBlobs::make(40, 40, 40);
	InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
	SharedImage& frame = *v.labels->get(0);
	const SharedImage& image = *v.image->get(0);
	auto world = [&](double x, double y, double z) { return image.pixelToWorld(Eigen::Vector3d(x, y, z)); };
	const TypedImage<uint8_t>& labels = v.labelFrame();

	// A diameter of 10 voxels along x through (20, 20, 20): r = 5, half-extent 7 voxels.
	algorithm.convertDiameterToLabels3D({world(15, 20, 20), world(25, 20, 20)}, &frame);
	EXPECT_EQ(labels.at(20, 20, 20), 1);
	EXPECT_EQ(labels.at(23, 20, 20), 1);	 // on the spindle (|p|² = 9 ≤ 20)
	EXPECT_EQ(labels.at(20, 22, 20), 0);	 // beside it: 20·4 > 20
	EXPECT_EQ(labels.at(27, 20, 20), 2);	 // |d|² = 49 ≥ 35
	EXPECT_EQ(labels.at(27, 27, 27), 2);	 // box corner
	EXPECT_EQ(labels.at(28, 20, 20), 0);	 // beyond the box
	EXPECT_EQ(labels.at(20, 25, 20), 0);	 // 25 < 35: inside the sphere

	// Both points equal: only the centre voxel, as the object.
	algorithm.convertDiameterToLabels3D({world(20, 20, 20), world(20, 20, 20)}, &frame);
	const uint8_t* p = labels.pointer();
	EXPECT_EQ(std::count(p, p + labels.elementCount(), uint8_t(0)), long(labels.elementCount()) - 1);
	EXPECT_EQ(labels.at(20, 20, 20), 1);

	// Centred on the last column: offsets beyond the frame are dropped, not folded onto the
	// border voxel (where the farthest offset, a background one, would be written last).
	algorithm.convertDiameterToLabels3D({world(34, 20, 20), world(44, 20, 20)}, &frame);
	EXPECT_EQ(labels.at(39, 20, 20), 1);
	EXPECT_EQ(labels.at(32, 20, 20), 2);

	// Three points: nothing.
	algorithm.convertDiameterToLabels3D({world(0, 0, 0), world(1, 1, 1), world(2, 2, 2)}, &frame);
	EXPECT_EQ(labels.at(39, 20, 20), 1);
}
