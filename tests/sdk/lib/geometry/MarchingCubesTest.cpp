/*
 * Extracts isosurfaces from images with a known answer and checks volume, area, face counts and
 * vertex positions. Two checks carry most tests: isClosed() fails if neighbouring cubes leave a
 * gap, and the sign of volume() shows whether the triangles are wound outwards. The calls take an
 * image, an optional world-to-image matrix, the iso value, a flag for whether the inside lies
 * above it, and an optional mask; the SharedImage form uses the frame's own geometry. Unusable
 * input gives null, while an image without a crossing gives an empty mesh.
 */
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/image/SharedImage.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <omp.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace Quorvane;

namespace
{
	Eigen::Matrix4d rotatedTranslatedMatrix()
	{
		// Rotates first and then translates. Both parts are needed to notice a matrix that is
		// ignored or applied in the wrong direction.
		Eigen::Affine3d toWorld = Eigen::Translation3d(40.0, -25.0, 310.0) *
								  Eigen::AngleAxisd(0.4, Eigen::Vector3d(1.0, 2.0, -0.5).normalized());
		return toWorld.inverse().matrix(); // world-to-image
	}

	double worldDistance(const Eigen::Vector3f& v, const Eigen::Vector3d& centre)
	{
		// Widened to double before subtracting, so the centre is not rounded to float.
		return (v.cast<double>() - centre).norm();
	}
}

TEST(MarchingCubes, SingleVoxelGivesOctahedronScaledBySpacing)
{
	TypedImage<uint8_t> image(Eigen::Vector3i(3, 3, 3));
	image.fill(0);
	image.at(1, 1, 1) = 1;
	image.setSpacing(Eigen::Vector3d(1.0, 2.0, 3.0), true);
	auto mesh = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, nullptr);
	ASSERT_TRUE(mesh);
	// The surface crosses the six edges from the centre voxel to its neighbours, giving 6
	// vertices; each of the 8 surrounding cubes adds one triangle.
	EXPECT_EQ(mesh->numberOfVertices(), 6);
	EXPECT_EQ(mesh->numberOfFaces(), 8);
	EXPECT_TRUE(mesh->isClosed());
	// Octahedron of half-diagonals 0.5 voxel: volume 1/6 voxel, scaled by 1·2·3.
	EXPECT_NEAR(mesh->volume(), 1.0, 1e-3);
	// Without a matrix the first voxel centre is the origin: the centre voxel sits at the spacing.
	const Eigen::AlignedBox3d box = mesh->boundingBox();
	// The centre voxel sits at (1, 2, 3) and the crossings lie half a spacing away: 1 ± 0.5, 2 ± 1
	// and 3 ± 1.5.
	EXPECT_TRUE(box.min().isApprox(Eigen::Vector3d(0.5, 1.0, 1.5), 1e-3));
	EXPECT_TRUE(box.max().isApprox(Eigen::Vector3d(1.5, 3.0, 4.5), 1e-3));
}

TEST(MarchingCubes, SphereDistanceFieldInWorldCoordinates)
{
	// A sphere of radius 24 mm sampled on an anisotropic, rotated and translated grid.
	const double radius = 24.0;
	const Eigen::Vector3d spacing(0.9, 1.1, 1.3);
	const Eigen::Vector3i dims(64, 56, 48);
	SharedImage frame(std::make_shared<TypedImage<float>>(dims));
	frame.setSpacing(spacing, true);
	frame.setMatrix(rotatedTranslatedMatrix());
	// Worked out after spacing and matrix are set, as the conversion uses both. Along x the radius
	// is 24 / 0.9, about 26.7 voxels, so around 31 the sphere stays clear of the image border, as
	// it does along y and z.
	const Eigen::Vector3d centre = frame.pixelToWorld(Eigen::Vector3d(31.0, 27.0, 23.5));
	auto& image = static_cast<TypedImage<float>&>(*frame.mem());
	// The field is positive inside, zero on the sphere and negative outside, so the iso value 0
	// gives the sphere itself.
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				image.at(x, y, z) = float(radius - (frame.pixelToWorld(Eigen::Vector3d(x, y, z)) - centre).norm());

	auto mesh = MarchingCubes::computeIsosurface(frame, 0.0, true, nullptr);
	ASSERT_TRUE(mesh);
	EXPECT_TRUE(mesh->isClosed());
	const double expected = 4.0 / 3.0 * std::numbers::pi * radius * radius * radius;
	EXPECT_NEAR(mesh->volume(), expected, 0.01 * expected);
	EXPECT_NEAR(mesh->area(), 4.0 * std::numbers::pi * radius * radius, 0.01 * 4.0 * std::numbers::pi * radius * radius);
	// The volume alone could hide errors that cancel out, so each vertex must lie within half the
	// smallest spacing, 0.45 mm.
	for (const Eigen::Vector3f& v : mesh->vertices())
		ASSERT_NEAR(worldDistance(v, centre), radius, 0.5 * spacing.minCoeff());

	// Below the iso value the inside is the space around the sphere: the same surface, wound
	// the other way.
	auto inverse = MarchingCubes::computeIsosurface(frame, 0.0, false, nullptr);
	ASSERT_TRUE(inverse);
	EXPECT_TRUE(inverse->isClosed());
	// The inside now reaches the image border, yet no surface is built there, so the mesh stays
	// closed and its signed volume just changes sign.
	EXPECT_NEAR(inverse->volume(), -mesh->volume(), 1e-6 * expected);
}

TEST(MarchingCubes, BinarySphereIsClosedWithinHalfAVoxel)
{
	const int radius = 20;
	// Around the centre 22.5 the sphere spans 2.5 to 42.5, inside the index range 0 to 45.
	const Eigen::Vector3i dims(46, 46, 46);
	const Eigen::Vector3d spacing(0.7, 0.7, 1.6);
	TypedImage<uint8_t> image(dims);
	image.setSpacing(spacing, true);
	const Eigen::Vector3d centre(22.5, 22.5, 22.5);
	for (int z = 0; z < dims.z(); ++z)
		for (int y = 0; y < dims.y(); ++y)
			for (int x = 0; x < dims.x(); ++x)
				image.at(x, y, z) = (Eigen::Vector3d(x, y, z) - centre).norm() <= radius ? 1 : 0;
	auto mesh = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, nullptr);
	ASSERT_TRUE(mesh);
	EXPECT_TRUE(mesh->isClosed());
	const Eigen::Vector3d centreMm = centre.cwiseProduct(spacing);
	const double voxelVolume = spacing.prod();
	const double expected = 4.0 / 3.0 * std::numbers::pi * std::pow(radius, 3) * voxelVolume;
	EXPECT_NEAR(mesh->volume(), expected, 0.01 * expected);
	for (const Eigen::Vector3f& v : mesh->vertices())
	{
		// In voxel units the vertex lies within half a voxel of the radius.
		const Eigen::Vector3d voxel = (v.cast<double>() - centreMm).cwiseQuotient(spacing);
		ASSERT_NEAR(voxel.norm(), radius, 0.5);
	}
}

TEST(MarchingCubes, RandomVolumesAreClosedAndOutwardInEveryCase)
{
	// Noise reaches every corner configuration, ambiguous faces included.
	std::mt19937 random(7);
	std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
	for (bool above : {true, false})
	{
		TypedImage<float> image(Eigen::Vector3i(14, 13, 12));
		for (int z = 0; z < 12; ++z)
			for (int y = 0; y < 13; ++y)
				for (int x = 0; x < 14; ++x)
				{
					// The border is always outside: 0 when the inside is above 0.5, 1 when it is
					// below. The surface therefore never runs out of the image and has to close.
					const bool border = x == 0 || y == 0 || z == 0 || x == 13 || y == 12 || z == 11;
					image.at(x, y, z) = border ? (above ? 0.0f : 1.0f) : uniform(random);
				}
		auto mesh = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, above, nullptr);
		ASSERT_TRUE(mesh);
		// Guards against passing with a nearly empty mesh.
		EXPECT_GT(mesh->numberOfFaces(), 1000);
		EXPECT_TRUE(mesh->isClosed()) << "above " << above;
		// Positive for both directions, because here the inside is what the border encloses.
		EXPECT_GT(mesh->volume(), 0.0);
	}
}

TEST(MarchingCubes, EveryPairOfNeighbouringCubesJoinsWatertight)
{
	// All 4096 fillings of a 2 × 2 × 3 block of voxels (two cubes sharing a face) inside a zero
	// border: every case meets every case of its neighbour across the shared face.
	for (int bits = 1; bits < 4096; ++bits)
	{
		TypedImage<uint8_t> image(Eigen::Vector3i(4, 4, 5));
		image.fill(0);
		// Bits 0 and 1 of k give x and y, and k / 4 gives the layer: k = 7 sets voxel (2, 2, 2).
		// The outermost voxels stay 0.
		for (int k = 0; k < 12; ++k)
			image.at(1 + (k & 1), 1 + ((k >> 1) & 1), 1 + k / 4) = (bits >> k) & 1;
		auto mesh = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, nullptr);
		ASSERT_TRUE(mesh);
		ASSERT_TRUE(mesh->isClosed()) << "filling " << bits;
		ASSERT_GT(mesh->volume(), 0.0) << "filling " << bits;
	}
}

TEST(MarchingCubes, MirroredMatrixKeepsOutwardNormals)
{
	TypedImage<int16_t> image(Eigen::Vector3i(6, 6, 6));
	image.fill(0);
	for (int z = 1; z < 5; ++z)
		for (int y = 1; y < 5; ++y)
			for (int x = 1; x < 5; ++x)
				image.at(x, y, z) = 100;
	Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
	// Flipping one axis turns outward triangles inward unless their winding is reversed, which
	// would show as a negative volume.
	mirror(0, 0) = -1.0;
	auto mesh = MarchingCubes::computeIsosurface(&image, &mirror, 50.0, true, nullptr);
	ASSERT_TRUE(mesh);
	EXPECT_TRUE(mesh->isClosed());
	EXPECT_GT(mesh->volume(), 0.0);
}

TEST(MarchingCubes, MaskLimitsTheSurfaceAndMustMatchTheImage)
{
	TypedImage<uint8_t> image(Eigen::Vector3i(8, 8, 8));
	image.fill(0);
	for (int z = 1; z < 7; ++z)
		for (int y = 1; y < 7; ++y)
			for (int x = 1; x < 7; ++x)
				image.at(x, y, z) = 1;
	TypedImage<uint8_t> mask(Eigen::Vector3i(8, 8, 8));
	mask.fill(0);
	// Keeps x from 0 to 3, so of the cube's six voxel columns, 1 to 6, the first three remain.
	for (int z = 0; z < 8; ++z)
		for (int y = 0; y < 8; ++y)
			for (int x = 0; x < 4; ++x)
				mask.at(x, y, z) = 1;
	auto full = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, nullptr);
	auto half = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, &mask);
	ASSERT_TRUE(full && half);
	// Voxels outside the mask count as outside the surface, so the cut is capped and not left
	// open. It lies midway between columns 3 and 4, at x = 3.5.
	EXPECT_TRUE(half->isClosed());
	EXPECT_LT(half->volume(), 0.6 * full->volume());
	EXPECT_GT(half->volume(), 0.4 * full->volume());
	EXPECT_LT(half->boundingBox().max().x(), 4.0);

	// One layer short in z: a mask of another size is refused, not cropped.
	TypedImage<uint8_t> smaller(Eigen::Vector3i(8, 8, 7));
	EXPECT_FALSE(MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, &smaller));
}

TEST(MarchingCubes, FlatOrEmptyImagesGiveEmptyMeshesAndNullInputNothing)
{
	// Cubes need two layers of voxels, so a single slice has none, although its values are above
	// the iso value.
	TypedImage<double> flat(Eigen::Vector3i(5, 5, 1));
	flat.fill(1.0);
	auto mesh = MarchingCubes::computeIsosurface(&flat, nullptr, 0.5, true, nullptr);
	ASSERT_TRUE(mesh);
	EXPECT_TRUE(mesh->empty());
	EXPECT_FALSE(mesh->isClosed());
	// The pixel type is named because a null pointer gives nothing to deduce it from.
	EXPECT_FALSE(MarchingCubes::computeIsosurface<double>(nullptr, nullptr, 0.5, true, nullptr));
}

TEST(MarchingCubes, SlabsOnSeveralThreadsJoinIntoTheMeshOfOneSweep)
{
	// Noise with a masked corner over 69 cube layers: one sweep on one thread, slabs on four.
	// The joined mesh must be the same vertex for vertex and triangle for triangle.
	std::mt19937 random(11);
	std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
	TypedImage<float> image(Eigen::Vector3i(23, 17, 70));
	for (size_t i = 0; i < image.elementCount(); ++i)
		image.pointer()[i] = uniform(random);
	TypedImage<uint8_t> mask(Eigen::Vector3i(23, 17, 70));
	// Takes out the corner where x + y is at most 5: (2, 3) is out, (3, 3) is in.
	for (int z = 0; z < 70; ++z)
		for (int y = 0; y < 17; ++y)
			for (int x = 0; x < 23; ++x)
				mask.at(x, y, z) = x + y > 5 ? 1 : 0;
	const int threads = omp_get_max_threads();
	// The list type is written out because nullptr and &mask have different types and cannot be
	// deduced together.
	for (const TypedImage<uint8_t>* m : std::initializer_list<const TypedImage<uint8_t>*>{nullptr, &mask})
	{
		omp_set_num_threads(1);
		auto sweep = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, m);
		omp_set_num_threads(4);
		auto slabs = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, m);
		// The thread count is global to later tests, so it is put back before the assertion, which
		// may leave the test early.
		omp_set_num_threads(threads);
		ASSERT_TRUE(sweep && slabs);
		EXPECT_GT(sweep->numberOfFaces(), 10000);
		// Compares order as well as values, so slabs must be joined in sweep order with vertices
		// on their shared layer not doubled.
		EXPECT_EQ(slabs->vertices(), sweep->vertices());
		EXPECT_EQ(slabs->faces(), sweep->faces());
	}
}

namespace
{
	/// Faces of the surface of a 3³ image with `centre` in the middle and `other` around it;
	/// with `onlyCentre` a mask keeps everything but the centre outside.
	template <typename T>
	int centreFaces(double centre, double other, double iso, bool above, bool onlyCentre)
	{
		TypedImage<T> image(Eigen::Vector3i(3, 3, 3));
		image.fill(other);
		image.at(1, 1, 1) = T(centre);
		TypedImage<uint8_t> mask(Eigen::Vector3i(3, 3, 3));
		mask.fill(0);
		mask.at(1, 1, 1) = 1;
		auto mesh = MarchingCubes::computeIsosurface(&image, nullptr, iso, above, onlyCentre ? &mask : nullptr);
		// −1 matches no expected count, so a missing mesh is not mistaken for an empty one.
		return mesh ? mesh->numberOfFaces() : -1;
	}
}

TEST(MarchingCubes, IntegerImagesCompareWithTheIsoValueExactly)
{
	// 8 faces: the centre alone is inside; 0: nothing is, or everything.
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// Rounding the iso value up to 255 would lose the centre, as 255 is not above 255.
	EXPECT_EQ(centreFaces<uint8_t>(255, 254, 254.5, true, false), 8);
	EXPECT_EQ(centreFaces<uint8_t>(0, 1, 0.5, false, false), 8);
	// The iso value lies beyond the pixel type. Wrapped to 8 bits, 300 would become 44 and the
	// centre would wrongly be inside.
	EXPECT_EQ(centreFaces<uint8_t>(255, 0, 300, true, false), 0);
	// Every value is above −3, so the mask alone makes the centre stand out.
	EXPECT_EQ(centreFaces<uint8_t>(0, 0, -3, true, true), 8);
	EXPECT_EQ(centreFaces<uint8_t>(255, 255, 0, false, true), 0);
	// The pair catches both ways of rounding −2.5: down to −3, the centre here is no longer below;
	// up to −2, the centre of the next line is no longer above.
	EXPECT_EQ(centreFaces<int16_t>(-3, -2, -2.5, false, false), 8);
	EXPECT_EQ(centreFaces<int16_t>(-2, -3, -2.5, true, false), 8);
	// A value equal to the iso value is inside neither way.
	EXPECT_EQ(centreFaces<int16_t>(-2, -2, -2, true, true), 0);
	EXPECT_EQ(centreFaces<int16_t>(-2, -2, -2, false, true), 0);
	EXPECT_EQ(centreFaces<uint16_t>(65535, 0, 65535, true, false), 0);
	// The surroundings equal the iso value and so are not below it, which leaves the centre alone
	// inside.
	EXPECT_EQ(centreFaces<uint16_t>(0, 65535, 65535, false, false), 8);
	// An iso value of ±1e12 does not fit into 32 bits; all voxels are inside and the mask picks
	// out the centre.
	EXPECT_EQ(centreFaces<int32_t>(5, 5, -1e12, true, true), 8);
	EXPECT_EQ(centreFaces<int32_t>(5, 5, 1e12, false, true), 8);
	// Comparisons with NaN are false in both directions, so nothing is inside.
	EXPECT_EQ(centreFaces<uint32_t>(7, 0, nan, true, true), 0);
	EXPECT_EQ(centreFaces<uint32_t>(7, 0, nan, false, true), 0);
}
