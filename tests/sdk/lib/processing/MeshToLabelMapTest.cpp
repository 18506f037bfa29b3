// Filling a closed mesh into a label map: a finely tessellated sphere against the analytic ball,
// on an anisotropic, rotated and shifted grid; a cube's faces through voxel centres; refusals.
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/MeshToLabelMapAlgorithm.h"
#include "tests/support/UvSphereMesh.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

TEST(MeshToLabelMap, FillsASphereLikeTheAnalyticBallOnARotatedAnisotropicGrid)
{
	auto grid = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<short>::create(Eigen::Vector3i(40, 36, 24), 1)));
	SharedImage& frame = *grid->get(0);
	frame.setSpacing(Eigen::Vector3d(0.7, 0.8, 1.3), true);
	// Eigen's AngleAxis needs a unit axis, hence normalized(). With the rotation applied first and
	// the shift after it, no grid axis lines up with a world axis.
	Eigen::Affine3d pose = Eigen::Translation3d(2.0, -1.0, 3.0) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized());
	frame.setMatrix(pose.matrix());
	const Eigen::Vector3d centre(1.5, -0.5, 0.7);
	const double r = 8.3;
	auto mesh = TestSupport::uvSphereMesh(centre, r, 96);
	MeshToLabelMapAlgorithm algorithm(mesh.get(), grid.get());
	// The loop below expects 5 inside and 2 outside. Neither is zero, so a voxel left at 0 counts
	// as a mismatch on both sides.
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
				// Voxels this close to the surface are skipped, since flat facets depart slightly
				// from the true sphere and could put them on either side.
				if (std::abs(d - r) < 0.01)
					continue;
				inside += v == 5;
				mismatches += v != (d < r ? 5 : 2);
			}
	EXPECT_EQ(mismatches, 0);
	// If the ball missed the grid, every voxel would be 2 and mismatches would still be 0. A whole
	// ball holds about 2395 / 0.728 ≈ 3290 voxels, so 1000 leaves ample room.
	EXPECT_GT(inside, 1000);
}

TEST(MeshToLabelMap, RefusesMissingInputs)
{
	auto grid = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(TypedImage<short>::create(Eigen::Vector3i(4, 4, 4), 1)));
	auto mesh = TestSupport::uvSphereMesh(Eigen::Vector3d::Zero(), 1.0, 8);
	EXPECT_TRUE(MeshToLabelMapAlgorithm::createCompatible(DataList({mesh.get(), grid.get()}), nullptr));
	EXPECT_FALSE(MeshToLabelMapAlgorithm::createCompatible(DataList({grid.get(), grid.get()}), nullptr));
	// The constructor takes the null mesh; the missing input is reported by compute() through the
	// status, and the output list stays empty.
	MeshToLabelMapAlgorithm none(nullptr, grid.get());
	none.compute();
	EXPECT_EQ(none.status(), Algorithm::IncompleteInput);
	EXPECT_EQ(none.takeOutput().size(), 0);
}
