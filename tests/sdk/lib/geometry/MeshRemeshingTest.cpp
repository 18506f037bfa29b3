// Loop subdivision and edge-collapse simplification, against hand-computed weights and analytic
// shapes.
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/geometry/MeshProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

using namespace Quorvane;
namespace Cleaning = Quorvane::MeshProcessing::Cleaning;
namespace Remeshing = Quorvane::MeshProcessing::Remeshing;

namespace
{
	// The regular octahedron with vertices at ±1 on the axes, outward-wound.
	Mesh octahedron()
	{
		std::vector<Eigen::Vector3f> v = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
		std::vector<Eigen::Vector3i> f = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
										  {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
		return Mesh(v, f);
	}

	// The regular icosahedron on the unit sphere, outward-wound.
	Mesh icosahedron()
	{
		const float t = float((1.0 + std::sqrt(5.0)) / 2.0);
		std::vector<Eigen::Vector3f> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
										  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
		for (auto& p : v)
			p.normalize();
		std::vector<Eigen::Vector3i> f = {{0, 11, 5}, {0, 5, 1},	{0, 1, 7},	 {0, 7, 10}, {0, 10, 11},
										  {1, 5, 9},  {5, 11, 4},	{11, 10, 2}, {10, 7, 6}, {7, 1, 8},
										  {3, 9, 4},  {3, 4, 2},	{3, 2, 6},	 {3, 6, 8},	 {3, 8, 9},
										  {4, 9, 5},  {2, 4, 11},	{6, 2, 10},	 {8, 6, 7},	 {9, 8, 1}};
		return Mesh(v, f);
	}

	// A finely meshed sphere of `radius`: the icosahedron split `levels` times at the edge
	// midpoints, every vertex pushed out onto the sphere.
	Mesh sphere(double radius, int levels)
	{
		const Mesh start = icosahedron();
		std::vector<Eigen::Vector3f> v = start.vertices();
		std::vector<Eigen::Vector3i> faces = start.faces();
		for (int l = 0; l < levels; ++l)
		{
			std::map<std::pair<int, int>, int> midpoints;
			auto midpoint = [&](int a, int b)
			{
				auto [it, added] = midpoints.emplace(std::minmax(a, b), int(v.size()));
				if (added)
					v.push_back((v[size_t(a)] + v[size_t(b)]).normalized());
				return it->second;
			};
			std::vector<Eigen::Vector3i> f;
			for (const Eigen::Vector3i& t : faces)
			{
				const int ab = midpoint(t[0], t[1]), bc = midpoint(t[1], t[2]), ca = midpoint(t[2], t[0]);
				f.insert(f.end(), {{t[0], ab, ca}, {ab, t[1], bc}, {ca, bc, t[2]}, {ab, bc, ca}});
			}
			faces = std::move(f);
		}
		for (auto& p : v)
			p = p.normalized() * float(radius);
		return Mesh(v, faces);
	}

	// A flat square [0, size]² in the plane z = 0, meshed with n × n cells of two triangles.
	Mesh square(double size, int n)
	{
		std::vector<Eigen::Vector3f> v;
		for (int y = 0; y <= n; ++y)
			for (int x = 0; x <= n; ++x)
				v.emplace_back(float(size * x / n), float(size * y / n), 0.f);
		std::vector<Eigen::Vector3i> f;
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const int a = y * (n + 1) + x;
				f.insert(f.end(), {{a, a + 1, a + n + 2}, {a, a + n + 2, a + n + 1}});
			}
		return Mesh(v, f);
	}

	// A cube of edge `size` whose six faces are each meshed with n × n cells.
	Mesh finelyMeshedCube(double size, int n)
	{
		std::vector<Eigen::Vector3f> v;
		std::vector<Eigen::Vector3i> f;
		const Eigen::Vector3f centre = Eigen::Vector3f::Constant(float(size / 2));
		// Each face: an origin corner and two edge directions whose cross product points outward.
		for (int axis = 0; axis < 3; ++axis)
			for (int side = 0; side < 2; ++side)
			{
				Eigen::Vector3f u = Eigen::Vector3f::Zero(), w = Eigen::Vector3f::Zero(), origin = Eigen::Vector3f::Zero();
				u[(axis + 1) % 3] = float(size);
				w[(axis + 2) % 3] = float(size);
				origin[axis] = side ? float(size) : 0.f;
				if (u.cross(w).dot(origin + 0.5f * (u + w) - centre) < 0.f)
					std::swap(u, w);
				const int base = int(v.size());
				for (int j = 0; j <= n; ++j)
					for (int i = 0; i <= n; ++i)
						v.push_back(origin + u * float(i) / float(n) + w * float(j) / float(n));
				for (int j = 0; j < n; ++j)
					for (int i = 0; i < n; ++i)
					{
						const int a = base + j * (n + 1) + i;
						f.insert(f.end(), {{a, a + 1, a + n + 2}, {a, a + n + 2, a + n + 1}});
					}
			}
		Mesh mesh(v, f);
		Cleaning::mergeCloseVertices(mesh, 1e-4 * size);
		return Mesh(mesh.vertices(), mesh.faces());
	}

	double meanEdgeLength(const Mesh& mesh)
	{
		double sum = 0.0;
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 0; k < 3; ++k)
				sum += (mesh.vertex(f[k]) - mesh.vertex(f[(k + 1) % 3])).cast<double>().norm();
		return sum / (3.0 * mesh.numberOfFaces());
	}

	int vertexIndex(const Mesh& mesh, const Eigen::Vector3f& p)
	{
		for (int i = 0; i < mesh.numberOfVertices(); ++i)
			if ((mesh.vertex(i) - p).norm() < 1e-6f)
				return i;
		return -1;
	}
}

TEST(MeshSubdivision, ClosedMeshesGetFourTimesTheFacesEachStepAndStayClosed)
{
	for (Mesh (*shape)() : {&octahedron, &icosahedron})
		for (int steps : {0, 1, 2, 3})
		{
			const Mesh start = shape();
			Mesh mesh = shape();
			ASSERT_TRUE(Remeshing::subdivide(mesh, steps));
			const int faces = start.numberOfFaces() * (1 << (2 * steps));
			EXPECT_EQ(mesh.numberOfFaces(), faces);
			// A closed surface of genus 0: V − E + F = 2 with E = 3F/2.
			EXPECT_EQ(mesh.numberOfVertices(), faces / 2 + 2);
			EXPECT_TRUE(mesh.isClosed()) << steps;
			EXPECT_GT(mesh.volume(), 0.0);
		}
}

TEST(MeshSubdivision, LoopWeightsOfTheOctahedron)
{
	Mesh mesh = octahedron();
	ASSERT_TRUE(Remeshing::subdivide(mesh, 1));
	// An old vertex of valence 4: β = (5/8 − (3/8 + cos(π/2)/4)²)/4 = 31/256, its neighbours sum to
	// zero, so it moves to (1 − 4β) · v = 0.515625 · v.
	EXPECT_GE(vertexIndex(mesh, {0.515625f, 0, 0}), 0);
	EXPECT_GE(vertexIndex(mesh, {0, 0, -0.515625f}), 0);
	// An edge point: 3/8 of its two ends plus 1/8 of the two opposite vertices (0, 0, ±1).
	EXPECT_GE(vertexIndex(mesh, {0.375f, 0.375f, 0}), 0);
	EXPECT_GE(vertexIndex(mesh, {0, -0.375f, 0.375f}), 0);
	// Four refinements of the icosahedron come close to the sphere they approximate.
	Mesh ball = icosahedron();
	ball.computeVertexNormals();
	ASSERT_TRUE(Remeshing::subdivide(ball, 4));
	EXPECT_TRUE(ball.hasNormals());
	double lo = 1e9, hi = 0.0;
	for (const Eigen::Vector3f& p : ball.vertices())
	{
		lo = std::min(lo, double(p.norm()));
		hi = std::max(hi, double(p.norm()));
	}
	EXPECT_LT((hi - lo) / hi, 0.03);
}

TEST(MeshSubdivision, OpenBordersFollowTheirCurveAndHugeResultsAreRefused)
{
	Mesh flat = square(4.0, 2);
	ASSERT_TRUE(Remeshing::subdivide(flat, 2));
	EXPECT_EQ(flat.numberOfFaces(), 8 * 16);
	for (const Eigen::Vector3f& p : flat.vertices())
	{
		EXPECT_EQ(p.z(), 0.f);
		EXPECT_GE(p.minCoeff(), 0.f);
		EXPECT_LE(p.maxCoeff(), 4.f);
	}
	// The border's midpoints stay on the border.
	EXPECT_GE(vertexIndex(flat, {2.f, 0.f, 0.f}), 0);
	EXPECT_GE(vertexIndex(flat, {0.f, 2.f, 0.f}), 0);

	Mesh big = icosahedron();
	EXPECT_FALSE(Remeshing::subdivide(big, 13));
	EXPECT_EQ(big.numberOfFaces(), 20);
}

TEST(MeshSimplification, SphereCoarsensToTheTargetEdgeLengthAndKeepsItsVolume)
{
	const double radius = 10.0;
	const double analytic = 4.0 / 3.0 * std::numbers::pi * radius * radius * radius;
	for (double target : {1.0, 2.0})
	{
		Mesh mesh = sphere(radius, 5); // 20480 faces, edges of about 0.34
		ASSERT_LT(meanEdgeLength(mesh), 0.4);
		mesh.computeVertexNormals();
		Remeshing::SimplifySettings settings;
		settings.targetEdgeLength = target;
		settings.maxEdgeLength = target;
		EXPECT_GT(Remeshing::simplify(mesh, settings), 0);
		EXPECT_TRUE(mesh.isClosed());
		EXPECT_TRUE(mesh.hasNormals());
		EXPECT_NEAR(meanEdgeLength(mesh), target, 0.2 * target);
		EXPECT_NEAR(mesh.volume(), analytic, 0.03 * analytic);
		// Every vertex still lies on the sphere, up to the sagitta of the collapsed chords.
		for (const Eigen::Vector3f& p : mesh.vertices())
			EXPECT_NEAR(p.norm(), radius, 0.05 * radius);
		// Each vertex of a closed surface has at least three neighbours.
		std::vector<int> faces(size_t(mesh.numberOfVertices()), 0);
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 0; k < 3; ++k)
				++faces[size_t(f[k])];
		EXPECT_GE(*std::min_element(faces.begin(), faces.end()), 3);
	}
}

TEST(MeshSimplification, ValenceEqualizationMakesMoreRegularVertices)
{
	auto regularShare = [](const Mesh& mesh)
	{
		std::vector<int> valence(size_t(mesh.numberOfVertices()), 0);
		for (const Eigen::Vector3i& f : mesh.faces())
			for (int k = 0; k < 3; ++k)
				++valence[size_t(f[k])];
		return double(std::count(valence.begin(), valence.end(), 6)) / double(valence.size());
	};
	Remeshing::SimplifySettings settings;
	settings.targetEdgeLength = settings.maxEdgeLength = 1.5;
	Mesh plain = sphere(10.0, 4);
	Remeshing::simplify(plain, settings);
	settings.equalizeValences = true;
	Mesh equalized = sphere(10.0, 4);
	Remeshing::simplify(equalized, settings);
	EXPECT_TRUE(equalized.isClosed());
	EXPECT_GT(regularShare(equalized), regularShare(plain));
}

TEST(MeshSimplification, FixedVerticesBordersAndSharpEdgesAreKept)
{
	// Collapses that would bend a face by more than 1° are refused: the cube keeps its shape.
	Mesh cube = finelyMeshedCube(10.0, 10);
	ASSERT_TRUE(cube.isClosed());
	Remeshing::SimplifySettings settings;
	settings.targetEdgeLength = settings.maxEdgeLength = 3.0;
	settings.maxNormalDeviation = 1.0;
	EXPECT_GT(Remeshing::simplify(cube, settings), 0);
	EXPECT_TRUE(cube.isClosed());
	EXPECT_NEAR(cube.volume(), 1000.0, 1e-3);
	EXPECT_TRUE(cube.boundingBox().isApprox(Eigen::AlignedBox3d(Eigen::Vector3d::Zero(), Eigen::Vector3d::Constant(10))));

	// Fixed vertices stay where they were.
	Mesh ball = sphere(10.0, 4);
	const std::vector<int> fixed = {0, 5, 100, 1000};
	std::vector<Eigen::Vector3f> places;
	for (int i : fixed)
		places.push_back(ball.vertex(i));
	settings = {};
	settings.targetEdgeLength = settings.maxEdgeLength = 4.0;
	Remeshing::simplify(ball, settings, fixed);
	for (const Eigen::Vector3f& p : places)
		EXPECT_GE(vertexIndex(ball, p), 0);

	// With keepBorder the whole outline of an open sheet stays, vertex for vertex.
	Mesh sheet = square(10.0, 20);
	settings.keepBorder = true;
	EXPECT_GT(Remeshing::simplify(sheet, settings), 0);
	EXPECT_LT(sheet.numberOfFaces(), 800);
	for (int i = 0; i <= 20; ++i)
		for (const Eigen::Vector3f& p : {Eigen::Vector3f(0.5f * i, 0.f, 0.f), Eigen::Vector3f(10.f, 0.5f * i, 0.f)})
			EXPECT_GE(vertexIndex(sheet, p), 0) << p.transpose();
	double area = 0.0;
	for (int f = 0; f < sheet.numberOfFaces(); ++f)
		area += sheet.faceNormal(f).z() > 0 ? 1.0 : -1.0;
	EXPECT_EQ(area, sheet.numberOfFaces()); // no face turned over
	EXPECT_NEAR(sheet.area(), 100.0, 1e-3);

	// A tetrahedron cannot lose an edge and stay a closed surface.
	Mesh tetrahedron({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}});
	settings = {};
	settings.targetEdgeLength = settings.maxEdgeLength = 100.0;
	EXPECT_EQ(Remeshing::simplify(tetrahedron, settings), 0);
	EXPECT_TRUE(tetrahedron.isClosed());
}
