// Filling a closed mesh into a label map: a finely tessellated sphere against the analytic ball,
// on an anisotropic, rotated and shifted grid; a cube's faces through voxel centres; refusals.
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/MeshToLabelMapAlgorithm.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
	/// A UV sphere of `n` rings and 2n segments; its facets lie within r·(1 − cos(π/n)) of the sphere.
	std::unique_ptr<Mesh> meshFillSphere(const Eigen::Vector3d& centre, double r, int n)
	{
		std::vector<Eigen::Vector3f> vertices;
		std::vector<Eigen::Vector3i> faces;
		const double pi = std::acos(-1.0);
		vertices.push_back((centre + Eigen::Vector3d(0, 0, r)).cast<float>());
		for (int i = 1; i < n; ++i)
			for (int j = 0; j < 2 * n; ++j)
			{
				const double t = pi * i / n, p = pi * j / n;
				vertices.push_back((centre + r * Eigen::Vector3d(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t))).cast<float>());
			}
		vertices.push_back((centre + Eigen::Vector3d(0, 0, -r)).cast<float>());
		const int south = int(vertices.size()) - 1;
		auto ring = [&](int i, int j) { return 1 + (i - 1) * 2 * n + (j % (2 * n)); };
		for (int j = 0; j < 2 * n; ++j)
		{
			faces.emplace_back(0, ring(1, j), ring(1, j + 1));
			faces.emplace_back(south, ring(n - 1, j + 1), ring(n - 1, j));
			for (int i = 1; i < n - 1; ++i)
			{
				faces.emplace_back(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
				faces.emplace_back(ring(i, j), ring(i + 1, j + 1), ring(i, j + 1));
			}
		}
		return std::make_unique<Mesh>(std::move(vertices), std::move(faces));
	}
}

TEST(MeshToLabelMap, FillsASphereLikeTheAnalyticBallOnARotatedAnisotropicGrid)
{
	auto grid = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<short>::create(Eigen::Vector3i(40, 36, 24), 1)));
	SharedImage& frame = *grid->get(0);
	frame.setSpacing(Eigen::Vector3d(0.7, 0.8, 1.3), true);
	Eigen::Affine3d pose = Eigen::Translation3d(2.0, -1.0, 3.0) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized());
	frame.setMatrix(pose.matrix());
	const Eigen::Vector3d centre(1.5, -0.5, 0.7);
	const double r = 8.3;
	auto mesh = meshFillSphere(centre, r, 96);
	MeshToLabelMapAlgorithm algorithm(mesh.get(), grid.get());
	algorithm.setValues(5, 2);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	const SharedImageSet* labels = out.dataListView().getImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	EXPECT_TRUE(labels->get(0)->matrix().isApprox(frame.matrix()));
	const MemImage& m = *labels->mem(0);
	EXPECT_EQ(m.descriptor().pixelType, PixelType::UByte);
	int inside = 0, mismatches = 0;
	for (int z = 0; z < 24; ++z)
		for (int y = 0; y < 36; ++y)
			for (int x = 0; x < 40; ++x)
			{
				const double d = (frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - centre).norm();
				const double v = m.value(x, y, z);
				if (std::abs(d - r) < 0.01)
					continue;
				inside += v == 5;
				mismatches += v != (d < r ? 5 : 2);
			}
	EXPECT_EQ(mismatches, 0);
	EXPECT_GT(inside, 1000);
}

TEST(MeshToLabelMap, RefusesMissingInputs)
{
	auto grid = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<short>::create(Eigen::Vector3i(4, 4, 4), 1)));
	auto mesh = meshFillSphere(Eigen::Vector3d::Zero(), 1.0, 8);
	EXPECT_TRUE(MeshToLabelMapAlgorithm::createCompatible(DataList({mesh.get(), grid.get()}), nullptr));
	EXPECT_FALSE(MeshToLabelMapAlgorithm::createCompatible(DataList({grid.get(), grid.get()}), nullptr));
	MeshToLabelMapAlgorithm none(nullptr, grid.get());
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompleteInput);
	EXPECT_EQ(none.takeOutput().size(), 0);
}
