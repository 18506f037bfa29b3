#include "graph/GraphBasedSegmentation.h"

#include "sdk/core/Log.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
	// A segmentation whose probability is 1 inside a ball (a disk when d is 1) of `radius`
	// around the frame's centre and 0 outside, on a frame with the given matrix.
	struct Result
	{
		std::unique_ptr<SharedImageSet> image = std::make_unique<SharedImageSet>();
		std::unique_ptr<SharedImageSet> labels = std::make_unique<SharedImageSet>();
		std::unique_ptr<GraphBasedSegmentation> seg;

		Result(int w, int h, int d, const Eigen::Vector3d& spacing, double radius,
			   const Eigen::Matrix4d& matrix = Eigen::Matrix4d::Identity())
		{
			seg = std::make_unique<GraphBasedSegmentation>(image.get(), labels.get(), nullptr);
			ImageDescriptor desc(PixelType::Float, w, h, d);
			desc.setSpacing(spacing, true);
			auto p = TypedImage<float>::zeros(desc);
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						const Eigen::Vector3d q((x - (w - 1) / 2.0) * spacing.x(), (y - (h - 1) / 2.0) * spacing.y(),
												(z - (d - 1) / 2.0) * spacing.z());
						p->at(x, y, z) = q.norm() <= radius ? 1.f : 0.f;
					}
			seg->probabilitySet = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(p)));
			seg->probabilitySet->setMatrix(matrix);
		}
	};

	Eigen::Matrix4d tiltedMatrix()
	{
		return (Eigen::Translation3d(3, -4, 25) * Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitX()) *
				Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()))
			.matrix();
	}
}

TEST(GraphBasedSegmentationExport, ContoursOfADiskLieOnItsCircleInWorldCoordinates)
{
	struct Case
	{
		double smoothness;
		double resolution;
		double tolerance; // half a voxel of the traced grid
	};
	for (const Case c : {Case{0.0, 0.0, 0.5 * 0.8}, Case{9.0, 2.0, 0.5 * 1.6}})
	{
		const Eigen::Matrix4d matrix = tiltedMatrix();
		Result r(50, 50, 1, Eigen::Vector3d(0.8, 0.8, 2.0), 12.0, matrix);
		const auto contours = r.seg->extractSegmentation2D(c.smoothness, c.resolution, true);
		ASSERT_EQ(contours.size(), 1u) << c.smoothness;
		const auto& contour = contours.front();
		const double e = c.resolution > 0 ? c.resolution : 0.8;
		const Eigen::Vector3d centre = (matrix.inverse() * Eigen::Vector4d(0, 0, 0, 1)).head<3>();
		// The traced outline is a little longer than the circle.
		EXPECT_NEAR(double(contour.size()), 2 * M_PI * 12.0 / e, 0.1 * 2 * M_PI * 12.0 / e);
		EXPECT_TRUE(contour.front().isApprox(contour.back(), 1e-9));
		for (size_t i = 0; i < contour.size(); ++i)
		{
			const Eigen::Vector3d image = (matrix * contour[i].homogeneous()).head<3>();
			EXPECT_NEAR(image.z(), 0.0, 1e-9);
			EXPECT_NEAR((contour[i] - centre).norm(), 12.0, c.tolerance);
			if (i > 0)
			{
				// Samples are evenly spaced along the traced curve, whose small steps make the
				// chords a little shorter.
				const double chord = (contour[i] - contour[i - 1]).norm();
				EXPECT_GT(chord, 0.8 * e);
				EXPECT_LT(chord, 1.05 * e);
			}
		}
	}
}

TEST(GraphBasedSegmentationExport, BorderClosingAndTinyContours)
{
	// Probability 1 everywhere: only closing the border gives a contour.
	Result full(10, 10, 1, Eigen::Vector3d::Ones(), 100.0);
	EXPECT_EQ(full.seg->extractSegmentation2D(0.0, 1.0, false).size(), 0u);
	EXPECT_EQ(full.seg->extractSegmentation2D(0.0, 1.0, true).size(), 1u);

	// A single voxel traces a diamond of side √0.5; the spline through its corners is a little
	// over 3 units round. At a resolution of 5 it still keeps three distinct points on that curve
	// besides its repeated start; at 10 it is shorter than half the resolution and dropped.
	Result dot(9, 9, 1, Eigen::Vector3d::Ones(), 0.1);
	EXPECT_EQ(dot.seg->extractSegmentation2D(0.0, 1.0, true).size(), 1u);
	const auto coarse = dot.seg->extractSegmentation2D(0.0, 5.0, true);
	ASSERT_EQ(coarse.size(), 1u);
	ASSERT_EQ(coarse.front().size(), 4u);
	EXPECT_TRUE(coarse.front().front().isApprox(coarse.front().back(), 1e-9));
	for (size_t i = 0; i < 3; ++i)
	{
		EXPECT_LT(coarse.front()[i].head<2>().norm(), 0.75) << i;
		EXPECT_GT((coarse.front()[i] - coarse.front()[(i + 1) % 3]).norm(), 0.3) << i;
	}
	EXPECT_EQ(dot.seg->extractSegmentation2D(0.0, 10.0, true).size(), 0u);
}

TEST(GraphBasedSegmentationExport, WithoutAUsableResultNothingIsExported)
{
	Result none(10, 10, 1, Eigen::Vector3d::Ones(), 3.0);
	none.seg->probabilitySet.reset();
	{
		Log::Capture capture(Log::Error);
		EXPECT_TRUE(none.seg->extractSegmentation2D(1.0, 0.0, true).empty());
		EXPECT_TRUE(capture.contains("No segmentation available", Log::Error));
	}

	Result flat(10, 10, 1, Eigen::Vector3d(0.0, 1.0, 1.0), 3.0);
	Log::Capture capture(Log::Error);
	EXPECT_TRUE(flat.seg->extractSegmentation2D(1.0, 0.0, true).empty());
	EXPECT_TRUE(capture.contains("spacing is not positive", Log::Error));
}

TEST(GraphBasedSegmentationExport, ExactlyHalfCountsAsOutside)
{
	Result r(8, 8, 1, Eigen::Vector3d::Ones(), 2.0);
	auto* p = static_cast<TypedImage<float>*>(r.seg->probabilitySet->mem(0));
	std::replace(p->pointer(), p->pointer() + p->elementCount(), 1.f, 0.5f);
	EXPECT_TRUE(r.seg->extractSegmentation2D(0.0, 1.0, true).empty());
	// The algorithm's probability is left as it was.
	EXPECT_EQ(p->range(), Eigen::Vector2d(0.0, 0.5));
}

TEST(GraphBasedSegmentationExport, MeshOfABallIsClosedAndOnItsSphereInWorldCoordinates)
{
	const Eigen::Matrix4d matrix = tiltedMatrix();
	Result r(30, 30, 24, Eigen::Vector3d(1.0, 1.0, 1.25), 9.0, matrix);
	std::unique_ptr<Mesh> mesh = r.seg->extractSegmentation3D(0.0, 0.0, true);
	ASSERT_TRUE(mesh);
	EXPECT_TRUE(mesh->isClosed());
	ASSERT_TRUE(mesh->hasNormals());
	const Eigen::Vector3d centre = (matrix.inverse() * Eigen::Vector4d(0, 0, 0, 1)).head<3>();
	// Resampled to isotropic voxels of the mean size ∛1.25 ≈ 1.077.
	const double halfVoxel = 0.5 * std::cbrt(1.25);
	for (int i = 0; i < mesh->numberOfVertices(); ++i)
	{
		const Eigen::Vector3d offset = mesh->vertex(i).cast<double>() - centre;
		EXPECT_NEAR(offset.norm(), 9.0, halfVoxel) << i;
		EXPECT_GT(offset.normalized().dot(mesh->normals()[size_t(i)].cast<double>()), 0.8) << i;
	}
	EXPECT_NEAR(mesh->volume(), 4.0 / 3.0 * M_PI * 729.0, 0.06 * 4.0 / 3.0 * M_PI * 729.0);
}

TEST(GraphBasedSegmentationExport, MeshSmoothingAndMissingResults)
{
	Result r(20, 20, 20, Eigen::Vector3d::Ones(), 6.0);
	std::unique_ptr<Mesh> rough = r.seg->extractSegmentation3D(0.0, 0.0, true);
	Log::Capture log(Log::Info);
	std::unique_ptr<Mesh> smooth = r.seg->extractSegmentation3D(25.0, 100.0, true);
	ASSERT_TRUE(rough);
	ASSERT_TRUE(smooth);
	// Smoothness 25 coarsens the grid by 4.67, the mesh is coarsened towards edges of 100 and
	// smoothed twice: far fewer triangles, still a closed surface around the ball's centre.
	EXPECT_TRUE(log.contains("Target resolution: 4.66667 x 4.66667 x 4.66667", Log::Info));
	EXPECT_LT(smooth->numberOfFaces(), rough->numberOfFaces() / 4);
	EXPECT_TRUE(smooth->isClosed());
	EXPECT_GT(smooth->volume(), 0.0);

	// Probability 1 everywhere: the surface exists only when closed at the border.
	Result full(8, 8, 8, Eigen::Vector3d::Ones(), 100.0);
	EXPECT_FALSE(full.seg->extractSegmentation3D(0.0, 0.0, false));
	EXPECT_TRUE(full.seg->extractSegmentation3D(0.0, 0.0, true));

	r.seg->probabilitySet.reset();
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(r.seg->extractSegmentation3D(0.0, 0.0, true));
	EXPECT_TRUE(capture.contains("No segmentation available", Log::Error));
}

TEST(GraphBasedSegmentationExport, MeshEdgesFollowTheExportResolution)
{
	// Spacing 1 and smoothness 0: the grid stays, and the marching-cubes edges count as 1 long.
	Result r(30, 30, 30, Eigen::Vector3d::Ones(), 10.0);
	std::unique_ptr<Mesh> same = r.seg->extractSegmentation3D(0.0, 1.0, true);
	ASSERT_TRUE(same);
	const int faces = same->numberOfFaces();
	const double sphere = 4.0 / 3.0 * M_PI * 1000.0;
	auto meanEdge = [](const Mesh& mesh)
	{
		double sum = 0.0;
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 0; k < 3; ++k)
				sum += (mesh.vertex(f[k]) - mesh.vertex(f[(k + 1) % 3])).cast<double>().norm();
		return sum / (3.0 * mesh.numberOfFaces());
	};

	// Finer resolutions: one halving per step, each step four triangles for one.
	struct Case
	{
		double resolution;
		int factor;
	};
	for (const Case c : {Case{0.0, 1}, Case{0.5, 4}, Case{0.3, 16}, Case{0.25, 16}})
	{
		std::unique_ptr<Mesh> fine = r.seg->extractSegmentation3D(0.0, c.resolution, true);
		ASSERT_TRUE(fine);
		EXPECT_EQ(fine->numberOfFaces(), c.factor * faces) << c.resolution;
		EXPECT_TRUE(fine->isClosed());
		EXPECT_TRUE(fine->hasNormals());
		EXPECT_NEAR(fine->volume(), sphere, 0.06 * sphere);
	}

	// A coarser resolution: edges collapse towards it, the surface stays closed around the ball.
	std::unique_ptr<Mesh> coarse = r.seg->extractSegmentation3D(0.0, 3.0, true);
	ASSERT_TRUE(coarse);
	EXPECT_LT(coarse->numberOfFaces(), faces / 4);
	EXPECT_TRUE(coarse->isClosed());
	EXPECT_TRUE(coarse->hasNormals());
	EXPECT_NEAR(meanEdge(*coarse), 3.0, 0.6);
	EXPECT_NEAR(coarse->volume(), sphere, 0.08 * sphere);
	for (const Eigen::Vector3f& v : coarse->vertices())
		EXPECT_NEAR(v.norm(), 10.0, 1.0);

	// A resolution the mesh cannot be refined to is refused rather than exhausting memory.
	Log::Capture capture(Log::Error);
	EXPECT_FALSE(r.seg->extractSegmentation3D(0.0, 1e-6, true));
	EXPECT_TRUE(capture.contains("is too fine for a mesh of", Log::Error));
}
