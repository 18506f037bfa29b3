// Seeds from a surface mesh: a UV sphere rasterised at the raster spacing c and turned into
// object seeds (1) inside and background seeds (2) outside, with an unlabelled band of about e
// raster voxels on each side of the surface. Swept over raster/label spacing ratios from 1 to 3
// (the raster is never finer than the image's coarsest axis), isotropic and anisotropic label
// grids, grids centred on the sphere, shifted by fractions of a voxel and rotated.
#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/UvSphereMesh.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Quorvane;

namespace
{
	struct MeshSeedsGrid
	{
		std::unique_ptr<SharedImageSet> image, labels;
	};

	/// An image and an empty label map of `dims` and `spacing`, placed in the world by `pose`.
	MeshSeedsGrid meshSeedsGrid(const Eigen::Vector3i& dims, const Eigen::Vector3d& spacing, const Eigen::Matrix4d& pose)
	{
		auto image = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, dims));
		image->setSpacing(spacing, true);
		auto labels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, dims));
		labels->setSpacing(spacing, true);
		MeshSeedsGrid grid{std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image))),
						   std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)))};
		grid.labels->setModality(Data::LABEL);
		grid.image->setMatrix(pose);
		grid.labels->setMatrix(pose);
		return grid;
	}
}

TEST(InteractiveSegmentationMeshSeeds, SeedsLieInsideAndOutsideTheSphereWithABandOfERasterVoxelsOnEachSide)
{
	struct Pose
	{
		const char* name;
		Eigen::Matrix4d matrix;
		bool symmetric;
	};
	const Eigen::Affine3d shifted(Eigen::Translation3d(0.37, -0.21, 0.44));
	const Eigen::Affine3d rotated(Eigen::Translation3d(-0.3, 0.15, 0.6) *
								  Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, -2.0, 0.5).normalized()));
	const Pose poses[] = {{"centred on a voxel", Eigen::Matrix4d::Identity(), true},
						  {"shifted", shifted.matrix(), false},
						  {"rotated and shifted", rotated.matrix(), false}};
	// Raster spacing c = max(width / 4, coarsest spacing), e = round(width / 2c): the raster is
	// 1 to 3 times the label spacing along the axes, e is 1 where c is the coarsest spacing.
	struct Grid
	{
		Eigen::Vector3d spacing;
		double width;
	};
	const Grid grids[] = {{{1, 1, 1}, 2},		  {{1, 1, 1}, 4},		{{1, 1, 1}, 8},		  {{1, 1, 1}, 12},
						  {{0.5, 0.5, 0.5}, 4}, {{0.5, 0.5, 0.5}, 6}, {{0.6, 0.8, 1.5}, 3}, {{0.6, 0.8, 1.5}, 7.2},
						  {{0.7, 0.7, 2.1}, 8.4}};
	for (const Grid& g : grids)
		for (const Pose& pose : poses)
			{
				const Eigen::Vector3d spacing = g.spacing;
				const double width = g.width;
				const double c = std::max(width / 4.0, spacing.maxCoeff());
				const int e = int(std::trunc(width * 0.5 / c + 0.5));
				// Large enough that the object seeds keep a core.
				const double radius = std::max(12.0, 2.5 * (e + 1) * c);
				SCOPED_TRACE(std::string(pose.name) + ", spacing " + std::to_string(spacing.x()) + " x " + std::to_string(spacing.y()) +
							 " x " + std::to_string(spacing.z()) + ", width " + std::to_string(width) + " mm: raster " +
							 std::to_string(c) + " mm, e = " + std::to_string(e));
				const double reach = radius + (e + 3) * c;
				Eigen::Vector3i dims;
				for (int a = 0; a < 3; ++a)
					dims[a] = 2 * int(std::ceil(reach / spacing[a])) + 1;
				MeshSeedsGrid grid = meshSeedsGrid(dims, spacing, pose.matrix);
				InteractiveSegmentationAlgorithm algorithm(*grid.image, grid.labels.get(), nullptr);
				const auto sphere = TestSupport::uvSphereMesh(Eigen::Vector3d::Zero(), radius, 48);
				ASSERT_TRUE(algorithm.initFromSegmentation(sphere.get(), width));

				const SharedImage& frame = *grid.labels->get(0);
				const auto& labels = static_cast<const TypedImage<uint8_t>&>(*frame.mem());
				double nearestObject = 1e9, nearestBackground = 1e9;
				int objects = 0, backgrounds = 0, objectsOutside = 0, backgroundsInside = 0;
				Eigen::Vector3d objectSum = Eigen::Vector3d::Zero();
				for (int z = 0; z < dims.z(); ++z)
					for (int y = 0; y < dims.y(); ++y)
						for (int x = 0; x < dims.x(); ++x)
						{
							const uint8_t value = labels.at(x, y, z);
							const Eigen::Vector3d p = frame.pixelToWorld(Eigen::Vector3d(x, y, z));
							const double r = p.norm();
							if (value == 1)
							{
								++objects;
								objectSum += p;
								objectsOutside += r >= radius;
								nearestObject = std::min(nearestObject, radius - r);
							}
							else if (value == 2)
							{
								++backgrounds;
								backgroundsInside += r <= radius;
								nearestBackground = std::min(nearestBackground, r - radius);
							}
						}
				ASSERT_GT(objects, 0);
				ASSERT_GT(backgrounds, 0);
				EXPECT_EQ(objectsOutside, 0);
				EXPECT_EQ(backgroundsInside, 0);
				// About e raster voxels of unlabelled band on each side of the surface, alike inside
				// and outside: within the raster's own half voxel of it.
				EXPECT_GE(nearestObject, (e - 0.5) * c);
				EXPECT_GE(nearestBackground, (e - 0.5) * c);
				EXPECT_LE(nearestObject, (e + 1.0) * c);
				EXPECT_LE(nearestBackground, (e + 1.0) * c);
				EXPECT_LE(std::abs(nearestObject - nearestBackground), 0.75 * c);
				// The object seeds are centred on the sphere, up to the nearest raster voxel's
				// rounding (half a raster voxel per axis); on a grid centred on the sphere their
				// layout is its own mirror image along every axis.
				const Eigen::Vector3d centroid = objectSum / objects;
				EXPECT_LT(centroid.norm(), pose.symmetric ? 1e-6 : 0.5 * std::sqrt(3.0) * c) << centroid.transpose();
				if (pose.symmetric)
					for (int axis = 0; axis < 3; ++axis)
					{
						int asymmetric = 0;
						for (int z = 0; z < dims.z(); ++z)
							for (int y = 0; y < dims.y(); ++y)
								for (int x = 0; x < dims.x(); ++x)
								{
									Eigen::Vector3i m(x, y, z);
									m[axis] = dims[axis] - 1 - m[axis];
									asymmetric += labels.at(x, y, z) != labels.at(m.x(), m.y(), m.z());
								}
						EXPECT_EQ(asymmetric, 0) << "mirrored along axis " << axis;
					}
			}
}
