// Every seed layout written while an object accepted before is in the label map: the layout
// replaces the current object's seeds with L and L + 1 and leaves the accepted object alone.
#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/Mesh.h"
#include "tests/interactive/FakePredictionModel.h"
#include "tests/interactive/TwoBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Quorvane;

namespace
{
	// A closed surface of a ball of `radius` voxels around the centre of an n³ grid of spacing 1.
	std::unique_ptr<Mesh> seedObjectsBall(int n, double radius)
	{
		auto field = TypedImage<float>::create(Eigen::Vector3i(n, n, n));
		const Eigen::Vector3d c = Eigen::Vector3d::Constant((n - 1) / 2.0);
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
					field->at(x, y, z) = float(radius - (Eigen::Vector3d(x, y, z) - c).norm());
		SharedImage frame(std::shared_ptr<MemImage>(std::move(field)));
		return MarchingCubes::computeIsosurface(frame, 0.0);
	}

	struct SeedObjectsCase
	{
		const char* tool;
		int slices;
		std::function<void(InteractiveSegmentationAlgorithm&, TwoBlobs::Volume&)> run;
	};
}

TEST(InteractiveSegmentationSeedObjects, LayoutsWriteTheCurrentObjectAndKeepAcceptedOnes)
{
	// The object in the middle of a 32 x 32 (x 32) frame; an accepted object 1 in the corner block
	// x, y (and z) < 6, where every layout puts background seeds; the current object label is 2.
	const std::vector<SeedObjectsCase> cases = {
		{"prediction", 32,
		 [](InteractiveSegmentationAlgorithm& a, TwoBlobs::Volume&)
		 {
			 Testing::FakePredictionModel::registerModel();
			 Testing::FakePredictionModel::radius = 8.0;
			 EXPECT_TRUE(a.initFromPrediction("model.cfg", 2, 3, 0.5f));
			 FactoryRegistry::get().clear();
		 }},
		{"surface", 32,
		 [](InteractiveSegmentationAlgorithm& a, TwoBlobs::Volume&)
		 {
			 std::unique_ptr<Mesh> ball = seedObjectsBall(32, 8.0);
			 ASSERT_TRUE(ball && !ball->empty());
			 EXPECT_TRUE(a.initFromSegmentation(ball.get(), 4.0));
		 }},
		{"diameter", 32,
		 [](InteractiveSegmentationAlgorithm& a, TwoBlobs::Volume& v)
		 {
			 const SharedImage& image = *v.image->get(0);
			 a.convertDiameterToLabels3D({image.pixelToWorld({8.0, 15.0, 15.0}), image.pixelToWorld({22.0, 15.0, 15.0})},
										 v.labels->get(0));
		 }},
		{"contour", 1,
		 [](InteractiveSegmentationAlgorithm& a, TwoBlobs::Volume& v)
		 {
			 std::vector<Eigen::Vector3d> circle;
			 for (int k = 0; k < 32; ++k)
			 {
				 const double t = k * 2.0 * M_PI / 32.0;
				 circle.push_back(v.image->get(0)->pixelToWorld({15.5 + 8 * std::cos(t), 15.5 + 8 * std::sin(t), 0.0}));
			 }
			 a.convertContourToLabels2D(circle, v.labels->get(0), 4.0);
		 }},
	};
	for (const SeedObjectsCase& c : cases)
	{
		SCOPED_TRACE(c.tool);
		TwoBlobs::Volume v = TwoBlobs::make(32, 32, c.slices);
		InteractiveSegmentationAlgorithm algorithm(*v.image, v.labels.get(), nullptr);
		TypedImage<uint8_t>& labels = v.labelFrame();
		const int corner = c.slices > 1 ? 6 : 1;
		size_t accepted = 0;
		for (int z = 0; z < corner; ++z)
			for (int y = 0; y < 6; ++y)
				for (int x = 0; x < 6; ++x, ++accepted)
					labels.at(x, y, z) = 1;
		// Old seeds of the current object and a tentative mark, all outside the new layout's
		// seeds: the layout replaces them.
		labels.at(31, 31, c.slices - 1) = 2;
		labels.at(30, 31, c.slices - 1) = 3;
		labels.at(29, 31, c.slices - 1) = 255;
		algorithm.setCurrentObjectLabel(2, 0);

		c.run(algorithm, v);
		const uint8_t* p = labels.pointer();
		const size_t n = labels.elementCount();
		EXPECT_EQ(size_t(std::count(p, p + n, uint8_t(1))), accepted);
		for (int z = 0; z < corner; ++z)
			EXPECT_EQ(labels.at(5, 5, z), 1) << z;
		EXPECT_EQ(labels.at(15, 15, c.slices / 2), 2);
		EXPECT_GT(std::count(p, p + n, uint8_t(3)), 100);
		EXPECT_EQ(std::count(p, p + n, uint8_t(255)), 0);
		EXPECT_EQ(labels.at(31, 31, c.slices - 1), labels.at(29, 31, c.slices - 1));
		EXPECT_TRUE(std::all_of(p, p + n, [](uint8_t v) { return v <= 3; }));
	}
	Testing::FakePredictionModel::radius = 6.0;
}
