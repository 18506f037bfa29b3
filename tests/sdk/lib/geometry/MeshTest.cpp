/*
 * Checks mesh measures, vertex normals, cleanup and smoothing on shapes whose results are known
 * beforehand. The cube cases take a fresh mesh from unitCube() and damage it in a controlled way,
 * so the expected counts follow from its 8 corners and 12 triangles. The sphere case has no exact
 * reference and compares the mesh with itself before and after smoothing. The cleaning functions
 * change the mesh in place and return how many elements they removed, so later checks in a case
 * depend on the earlier calls.
 */
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/geometry/MeshProcessing.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Unit cube [0, 1]³ with outward-wound triangles.
	Mesh unitCube(const Eigen::Vector3f& offset = Eigen::Vector3f::Zero())
	{
		std::vector<Eigen::Vector3f> v;
		// The bits of i are the x, y and z coordinates: i = 6 is binary 110 and gives (0, 1, 1).
		// The face table below relies on this numbering.
		for (int i = 0; i < 8; ++i)
			v.push_back(Eigen::Vector3f(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)) + offset);
		std::vector<Eigen::Vector3i> f = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
										  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
		return Mesh(v, f);
	}
}

TEST(Mesh, CubeMeasuresAndClosedness)
{
	// The offset keeps every corner exact in float, so the measures must not depend on where the
	// cube lies.
	Mesh cube = unitCube(Eigen::Vector3f(1000.0f, -500.0f, 250.0f));
	EXPECT_EQ(cube.kind(), Data::MESH);
	EXPECT_TRUE(cube.isClosed());
	EXPECT_NEAR(cube.volume(), 1.0, 1e-9);
	EXPECT_NEAR(cube.area(), 6.0, 1e-9);

	// One face turned over: still watertight, no longer consistently oriented.
	Mesh flipped = unitCube();
	std::vector<Eigen::Vector3i> faces = flipped.faces();
	std::swap(faces[0][1], faces[0][2]);
	flipped.setGeometry(flipped.vertices(), faces);
	EXPECT_FALSE(flipped.isClosed());

	// One face missing: open.
	faces = unitCube().faces();
	faces.pop_back();
	Mesh open(unitCube().vertices(), faces);
	EXPECT_FALSE(open.isClosed());
	EXPECT_FALSE(Mesh().isClosed());
	// The cube has vertices 0 to 7, so index 8 is just past the end and the face is refused.
	EXPECT_FALSE(open.addFace(Eigen::Vector3i(0, 1, 8)));
}

TEST(Mesh, VertexNormalsPointOutwardForEveryWeighting)
{
	for (int weighting : {Mesh::Uniform, Mesh::Area, Mesh::Angle, Mesh::SineOverEdgeLengths})
	{
		Mesh cube = unitCube();
		cube.computeVertexNormals(weighting);
		ASSERT_TRUE(cube.hasNormals());
		const Eigen::Vector3f centre(0.5f, 0.5f, 0.5f);
		for (int i = 0; i < cube.numberOfVertices(); ++i)
		{
			EXPECT_NEAR(cube.normals()[size_t(i)].norm(), 1.0f, 1e-5f);
			// The cube is convex, so centre to corner is an outward direction. A positive dot
			// product rules out flipped normals without fixing the exact direction, which may
			// differ between weightings.
			EXPECT_GT(cube.normals()[size_t(i)].dot(cube.vertex(i) - centre), 0.0f) << weighting;
		}
	}
}

TEST(MeshProcessing, MergingSplitVerticesRestoresAClosedMesh)
{
	// Every face with its own three vertices (triangle soup), as a writer without indices gives.
	Mesh cube = unitCube();
	std::vector<Eigen::Vector3f> soup;
	std::vector<Eigen::Vector3i> faces;
	for (const Eigen::Vector3i& f : cube.faces())
	{
		const int base = int(soup.size());
		for (int k = 0; k < 3; ++k)
			soup.push_back(cube.vertex(f[k]) + Eigen::Vector3f::Constant(k == 1 ? 1e-4f : 0.0f));
		faces.emplace_back(base, base + 1, base + 2);
	}
	Mesh exact(soup, faces);
	EXPECT_FALSE(exact.isClosed());
	// With tolerance 0 only identical positions merge. Corner 0 is never the middle vertex of a
	// face, so it alone has no nudged copy: 8 + 7 = 15 positions remain of 36.
	EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(exact, 0.0), 36 - 15); // 8 corners, 7 of them also nudged
	EXPECT_FALSE(exact.isClosed()); // the nudged copies are distinct positions
	Mesh near(soup, faces);
	// The nudge moves a point by about 1.7e-4, below the tolerance of 1e-3, while the corners are
	// 1 apart. Both copies of a corner therefore merge, but different corners do not.
	EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(near, 1e-3), 36 - 8);
	EXPECT_TRUE(near.isClosed());
	EXPECT_NEAR(near.volume(), 1.0, 1e-3);
}

TEST(MeshProcessing, CleaningComponentsAndStatistics)
{
	Mesh a = unitCube();
	Mesh b = unitCube(Eigen::Vector3f(3.0f, 0.0f, 0.0f));
	std::vector<Eigen::Vector3f> v = a.vertices();
	v.insert(v.end(), b.vertices().begin(), b.vertices().end());
	v.push_back(Eigen::Vector3f(9.0f, 9.0f, 9.0f)); // unused
	std::vector<Eigen::Vector3i> f = a.faces();
	for (const Eigen::Vector3i& face : b.faces())
		f.push_back(face + Eigen::Vector3i::Constant(8));
	f.emplace_back(0, 0, 1); // degenerate
	Mesh both(v, f);
	EXPECT_EQ(MeshProcessing::Cleaning::removeDegenerateFaces(both), 1);
	EXPECT_EQ(MeshProcessing::Cleaning::removeUnusedVertices(both), 1);
	const MeshProcessing::Statistics s = MeshProcessing::statistics(both);
	EXPECT_EQ(s.vertices, 16);
	EXPECT_EQ(s.faces, 24);
	EXPECT_EQ(s.components, 2);
	EXPECT_TRUE(s.closed);
	EXPECT_NEAR(s.volume, 2.0, 1e-9);
	EXPECT_NEAR(s.area, 12.0, 1e-9);
	// The second cube ends at x = 3 + 1 = 4. The stray vertex at 9 would show up here if it had
	// stayed.
	EXPECT_NEAR(s.bounds.max().x(), 4.0, 1e-9);
}

TEST(MeshProcessing, SmoothingKeepsASphereClosedAndItsVolume)
{
	// A voxelised sphere is stair-stepped; smoothing flattens the steps without shrinking it.
	const int radius = 12;
	// The centre 14.5 and radius 12 fill voxels 3 to 26 along an axis, which leaves three empty
	// layers on each side, so the image border does not cut the surface open.
	TypedImage<uint8_t> image(Eigen::Vector3i(30, 30, 30));
	for (int z = 0; z < 30; ++z)
		for (int y = 0; y < 30; ++y)
			for (int x = 0; x < 30; ++x)
				image.at(x, y, z) = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(14.5)).norm() <= radius;
	auto mesh = MarchingCubes::computeIsosurface(&image, nullptr, 0.5, true, nullptr);
	ASSERT_TRUE(mesh);
	const double volume = mesh->volume();
	const double area = mesh->area();
	// Normals are computed before smoothing so that the later check shows they are still present
	// afterwards.
	mesh->computeVertexNormals();
	MeshProcessing::smooth(*mesh, 10);
	EXPECT_TRUE(mesh->isClosed());
	EXPECT_TRUE(mesh->hasNormals());
	EXPECT_NEAR(mesh->volume(), volume, 0.02 * volume);
	EXPECT_LT(mesh->area(), area);
}
