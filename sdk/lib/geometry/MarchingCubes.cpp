#include "sdk/lib/geometry/MarchingCubes.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImage.h"

#include <Eigen/LU>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Quorvane::MarchingCubes
{
	namespace
	{
		// Corner c of a cube sits at offset (c & 1, (c >> 1) & 1, (c >> 2) & 1).
		// Edge 4·a + k runs along axis a; k holds the two other coordinate bits, lower axis first.
		struct Edge
		{
			int axis;
			int from; ///< corner at the lower end
			int to;
		};

		std::array<Edge, 12> makeEdges()
		{
			std::array<Edge, 12> edges{};
			for (int axis = 0; axis < 3; ++axis)
			{
				const int u = axis == 0 ? 1 : 0;
				const int v = axis == 2 ? 1 : 2;
				for (int k = 0; k < 4; ++k)
				{
					const int from = ((k & 1) << u) | (((k >> 1) & 1) << v);
					edges[size_t(4 * axis + k)] = {axis, from, from | (1 << axis)};
				}
			}
			return edges;
		}

		const std::array<Edge, 12>& cubeEdges()
		{
			static const std::array<Edge, 12> edges = makeEdges();
			return edges;
		}

		int edgeBetween(int a, int b)
		{
			const auto& edges = cubeEdges();
			for (int e = 0; e < 12; ++e)
				if ((edges[size_t(e)].from == a && edges[size_t(e)].to == b) ||
					(edges[size_t(e)].from == b && edges[size_t(e)].to == a))
					return e;
			return -1;
		}

		Eigen::Vector3d cornerPosition(int c) { return Eigen::Vector3d(c & 1, (c >> 1) & 1, (c >> 2) & 1); }

		Eigen::Vector3d edgeMidpoint(int e)
		{
			const Edge& edge = cubeEdges()[size_t(e)];
			return 0.5 * (cornerPosition(edge.from) + cornerPosition(edge.to));
		}

		/// Whether two cube edges lie on a common cube face.
		bool shareFace(int a, int b)
		{
			const Edge& ea = cubeEdges()[size_t(a)];
			const Edge& eb = cubeEdges()[size_t(b)];
			for (int axis = 0; axis < 3; ++axis)
				for (int side = 0; side < 2; ++side)
				{
					auto onFace = [&](const Edge& e)
					{ return ((e.from >> axis) & 1) == side && ((e.to >> axis) & 1) == side; };
					if (onFace(ea) && onFace(eb))
						return true;
				}
			return false;
		}

		/// Triangles of a loop of edge vertices, in loop order. No inner diagonal joins two
		/// vertices of one cube face: the neighbouring cube may join the same two vertices, and the
		/// edge would then carry four triangles.
		std::vector<std::array<int, 3>> triangulateLoop(const std::vector<int>& loop)
		{
			const int n = int(loop.size());
			auto allowed = [&](int i, int j)
			{ return j - i == 1 || (i == 0 && j == n - 1) || !shareFace(loop[size_t(i)], loop[size_t(j)]); };
			// split[i][j]: apex k of the triangle on side (i, j) in a valid triangulation of the
			// sub-polygon i..j, or -1 when there is none.
			std::vector<std::vector<int>> split(size_t(n), std::vector<int>(size_t(n), -1));
			std::vector<std::vector<bool>> valid(size_t(n), std::vector<bool>(size_t(n), false));
			for (int i = 0; i + 1 < n; ++i)
				valid[size_t(i)][size_t(i + 1)] = true;
			for (int length = 2; length < n; ++length)
				for (int i = 0; i + length < n; ++i)
				{
					const int j = i + length;
					if (!allowed(i, j))
						continue;
					for (int k = i + 1; k < j && split[size_t(i)][size_t(j)] < 0; ++k)
						if (valid[size_t(i)][size_t(k)] && valid[size_t(k)][size_t(j)])
							split[size_t(i)][size_t(j)] = k;
					valid[size_t(i)][size_t(j)] = split[size_t(i)][size_t(j)] >= 0;
				}
			std::vector<std::array<int, 3>> triangles;
			if (!valid[0][size_t(n - 1)])
			{
				for (int i = 1; i + 1 < n; ++i)
					triangles.push_back({loop[0], loop[size_t(i)], loop[size_t(i + 1)]});
				return triangles;
			}
			std::vector<std::pair<int, int>> pending = {{0, n - 1}};
			while (!pending.empty())
			{
				const auto [i, j] = pending.back();
				pending.pop_back();
				if (j - i < 2)
					continue;
				const int k = split[size_t(i)][size_t(j)];
				triangles.push_back({loop[size_t(i)], loop[size_t(k)], loop[size_t(j)]});
				pending.push_back({i, k});
				pending.push_back({k, j});
			}
			return triangles;
		}

		/// Triangles (as cube edge triples) of every corner configuration; bit c of the case is
		/// set when corner c is inside.
		using CaseTable = std::array<std::vector<std::array<std::int8_t, 3>>, 256>;

		CaseTable makeCaseTable()
		{
			CaseTable table;
			for (int config = 1; config < 255; ++config)
			{
				// On every cube face, contour segments between crossed edges, directed so that the
				// inside corners lie on their left seen from outside the cube. These segments join
				// into closed loops on the cube's surface.
				std::array<int, 12> next;
				next.fill(-1);
				for (int axis = 0; axis < 3; ++axis)
				{
					const int u = axis == 0 ? 1 : 0;
					const int v = axis == 2 ? 1 : 2;
					for (int side = 0; side < 2; ++side)
					{
						Eigen::Vector3d normal = Eigen::Vector3d::Zero();
						normal[axis] = side ? 1.0 : -1.0;
						const int base = side << axis;
						const std::array<int, 4> ring = {base, base | (1 << u), base | (1 << u) | (1 << v), base | (1 << v)};
						std::array<bool, 4> inside;
						for (int i = 0; i < 4; ++i)
							inside[size_t(i)] = (config >> ring[size_t(i)]) & 1;
						auto addSegment = [&](int edgeA, int edgeB, int insideCorner)
						{
							const Eigen::Vector3d a = edgeMidpoint(edgeA);
							const Eigen::Vector3d b = edgeMidpoint(edgeB);
							const bool leftIsInside = normal.cross(b - a).dot(cornerPosition(insideCorner) - a) > 0.0;
							if (leftIsInside)
								next[size_t(edgeA)] = edgeB;
							else
								next[size_t(edgeB)] = edgeA;
						};
						const int insideCount = inside[0] + inside[1] + inside[2] + inside[3];
						const bool diagonal = insideCount == 2 && inside[0] == inside[2];
						if (insideCount == 0 || insideCount == 4)
							continue;
						if (diagonal)
						{
							// Ambiguous face: cut off each inside corner on its own.
							for (int i = 0; i < 4; ++i)
								if (inside[size_t(i)])
									addSegment(edgeBetween(ring[size_t((i + 3) % 4)], ring[size_t(i)]),
											   edgeBetween(ring[size_t(i)], ring[size_t((i + 1) % 4)]), ring[size_t(i)]);
							continue;
						}
						std::array<int, 2> crossed{};
						int found = 0;
						int insideCorner = 0;
						for (int i = 0; i < 4; ++i)
						{
							if (inside[size_t(i)])
								insideCorner = ring[size_t(i)];
							if (inside[size_t(i)] != inside[size_t((i + 1) % 4)])
								crossed[size_t(found++)] = edgeBetween(ring[size_t(i)], ring[size_t((i + 1) % 4)]);
						}
						addSegment(crossed[0], crossed[1], insideCorner);
					}
				}
				// Each loop runs along the boundary of the inside part of the cube surface, so its
				// fan has inward normals: emit it reversed.
				std::array<bool, 12> used{};
				for (int start = 0; start < 12; ++start)
				{
					if (next[size_t(start)] < 0 || used[size_t(start)])
						continue;
					std::vector<int> loop;
					for (int e = start; !used[size_t(e)]; e = next[size_t(e)])
					{
						used[size_t(e)] = true;
						loop.push_back(e);
					}
					for (const auto& t : triangulateLoop(loop))
						table[size_t(config)].push_back({std::int8_t(t[0]), std::int8_t(t[2]), std::int8_t(t[1])});
				}
			}
			return table;
		}

		/// Never destroyed: a sweep on another thread may still read it while the process ends.
		const CaseTable& caseTable()
		{
			static const CaseTable* table = new CaseTable(makeCaseTable());
			return *table;
		}

		/// Where the surface crosses an edge, as a fraction from its lower end. A crossing that
		/// the values cannot place (masked voxels, NaN) goes to the middle; crossings keep off the
		/// corners so that no two vertices coincide.
		double crossing(double a, double b, double iso)
		{
			double t = (iso - a) / (b - a);
			if (!(t >= 0.0 && t <= 1.0))
				t = 0.5;
			constexpr double margin = 1e-4;
			return std::clamp(t, margin, 1.0 - margin);
		}

		/// One slab of whole cube layers, swept on its own. Its vertices come in the order of a
		/// single sweep over the image; those of its first plane belong to the slab before it (all
		/// but the first slab recompute that plane), so its faces number them first.
		struct Slab
		{
			/// The vertices the slab makes.
			std::vector<Eigen::Vector3f> vertices;
			/// Corner ids: below `borrowed` the first plane's vertices in order, then `vertices`.
			std::vector<Eigen::Vector3i> faces;
			int borrowed = 0;
			/// Index in `vertices` of the first vertex of the slab's last plane.
			int lastPlaneStart = 0;
		};

		template <typename T>
		class Extractor
		{
		public:
			Extractor(const TypedImage<T>& image, const TypedImage<std::uint8_t>* mask, double iso, bool above,
					  const Eigen::Matrix3d& linear, const Eigen::Vector3d& offset)
				: m_image(image)
				, m_mask(mask)
				, m_iso(iso)
				, m_above(above)
				, m_linear(linear)
				, m_offset(offset)
				, m_w(image.width())
				, m_h(image.height())
				, m_d(image.slices())
			{
				if constexpr (std::is_integral_v<T>)
				{
					// v > iso ⇔ v > ⌊iso⌋ and v < iso ⇔ v < ⌈iso⌉ for integers: integer comparisons
					// with a bound in T's range, or a constant answer.
					using Limits = std::numeric_limits<T>;
					const double bound = above ? std::floor(iso) : std::ceil(iso);
					if (std::isnan(iso) || (above ? bound >= double(Limits::max()) : bound <= double(Limits::lowest())))
						m_constant = 0;
					else if (above ? bound < double(Limits::lowest()) : bound > double(Limits::max()))
						m_constant = 1;
					else
						m_bound = T(bound);
				}
			}

			/// Slabs in parallel (one slab inside another parallel region), then joined in order:
			/// the mesh is the same as that of one sweep.
			void run(Mesh& mesh, Progress* progress) const
			{
				// Thin slabs would spend their time recomputing their first plane.
				constexpr int minimumLayers = 8;
				const int layers = m_d - 1;
				const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
				const int count = threads > 1 ? std::clamp(layers / minimumLayers, 1, 2 * threads) : 1;
				std::vector<Slab> slabs(static_cast<size_t>(count));
				Progress::Task task(progress, layers, "Extracting the surface...");
				ParallelExceptions exceptions;
#pragma omp parallel for schedule(dynamic) num_threads(threads) if (count > 1)
				for (int s = 0; s < count; ++s)
					exceptions.run([&] { sweep(slabs[size_t(s)], layers * s / count, layers * (s + 1) / count, s > 0, task); });
				exceptions.rethrow();
				join(slabs, mesh);
			}

		private:
			/// Per-plane flags and edge vertex ids of a sweep.
			struct Planes
			{
				std::vector<std::uint8_t> inside[2];
				/// Per row: 0 all outside, 1 all inside, −1 mixed. Uniform rows are skipped.
				std::vector<std::int8_t> rowState[2];
				std::vector<int> xVertex[2];
				std::vector<int> yVertex[2];
				std::vector<int> zVertex;
				int nextId = 0;
			};

			/// Cube layers first..last − 1, that is planes first..last.
			void sweep(Slab& slab, int first, int last, bool borrowFirstPlane, Progress::Task& task) const
			{
				const size_t plane = size_t(m_w) * size_t(m_h);
				Planes p;
				for (int i = 0; i < 2; ++i)
				{
					p.inside[i].resize(plane);
					p.rowState[i].resize(size_t(m_h));
					p.xVertex[i].resize(plane);
					p.yVertex[i].resize(plane);
				}
				p.zVertex.resize(plane);
				const CaseTable& table = caseTable();
				const bool flip = m_linear.determinant() < 0.0;

				preparePlane(p, slab, first, first & 1, !borrowFirstPlane);
				slab.borrowed = borrowFirstPlane ? p.nextId : 0;
				for (int z = first; z < last; ++z)
				{
					const int lo = z & 1;
					const int hi = lo ^ 1;
					if (z + 1 == last)
						slab.lastPlaneStart = int(slab.vertices.size());
					preparePlane(p, slab, z + 1, hi, true);
					for (int y = 0; y < m_h; ++y)
					{
						const size_t row = size_t(y) * size_t(m_w);
						if (std::memcmp(p.inside[lo].data() + row, p.inside[hi].data() + row, size_t(m_w)) == 0)
						{
							std::fill_n(p.zVertex.begin() + std::ptrdiff_t(row), m_w, -1);
							continue;
						}
						for (int x = 0; x < m_w; ++x)
						{
							const size_t i = row + size_t(x);
							p.zVertex[i] = p.inside[lo][i] != p.inside[hi][i] ? addVertex(p, slab, x, y, z, 2) : -1;
						}
					}
					for (int y = 0; y + 1 < m_h; ++y)
					{
						const std::int8_t state = p.rowState[lo][size_t(y)];
						if (state >= 0 && p.rowState[lo][size_t(y) + 1] == state && p.rowState[hi][size_t(y)] == state &&
							p.rowState[hi][size_t(y) + 1] == state)
							continue;
						const size_t row = size_t(y) * size_t(m_w);
						const size_t up = row + size_t(m_w);
						for (int x = 0; x + 1 < m_w; ++x)
						{
							const size_t i = row + size_t(x);
							const size_t j = up + size_t(x);
							const std::vector<std::uint8_t>& a = p.inside[lo];
							const std::vector<std::uint8_t>& b = p.inside[hi];
							const int config = a[i] | (a[i + 1] << 1) | (a[j] << 2) | (a[j + 1] << 3) | (b[i] << 4) |
											   (b[i + 1] << 5) | (b[j] << 6) | (b[j + 1] << 7);
							if (config == 0 || config == 255)
								continue;
							const std::array<int, 12> ids = {
								p.xVertex[lo][i], p.xVertex[lo][j], p.xVertex[hi][i], p.xVertex[hi][j],
								p.yVertex[lo][i], p.yVertex[lo][i + 1], p.yVertex[hi][i], p.yVertex[hi][i + 1],
								p.zVertex[i], p.zVertex[i + 1], p.zVertex[j], p.zVertex[j + 1]};
							for (const auto& t : table[size_t(config)])
							{
								const int v0 = ids[size_t(t[0])];
								const int v1 = ids[size_t(t[1])];
								const int v2 = ids[size_t(t[2])];
								slab.faces.emplace_back(v0, flip ? v2 : v1, flip ? v1 : v2);
							}
						}
					}
					task.incrementStep();
				}
			}

			/// Inside flags and the x and y edge vertices of plane z; the positions of the
			/// vertices are kept only when `keep` (the plane is the slab's own).
			void preparePlane(Planes& p, Slab& slab, int z, int slot, bool keep) const
			{
				std::vector<std::uint8_t>& inside = p.inside[slot];
				const size_t channels = size_t(m_image.channels());
				for (int y = 0; y < m_h; ++y)
				{
					const T* values = m_image.pointer() + m_image.index(0, y, z);
					std::uint8_t* flags = inside.data() + size_t(y) * size_t(m_w);
					classify(values, channels, flags);
					if (m_mask)
					{
						const std::uint8_t* mask = m_mask->pointer() + m_mask->index(0, y, z);
						const size_t maskChannels = size_t(m_mask->channels());
						for (int x = 0; x < m_w; ++x)
							flags[x] &= mask[size_t(x) * maskChannels] != 0;
					}
					const bool uniform = !std::memchr(flags, flags[0] ^ 1, size_t(m_w));
					p.rowState[slot][size_t(y)] = uniform ? std::int8_t(flags[0]) : std::int8_t(-1);
				}
				std::vector<int>& xs = p.xVertex[slot];
				std::vector<int>& ys = p.yVertex[slot];
				const std::vector<std::int8_t>& rows = p.rowState[slot];
				for (int y = 0; y < m_h; ++y)
				{
					const size_t row = size_t(y) * size_t(m_w);
					// A uniform row has no crossing along x, nor along y when the next row is the same.
					const std::int8_t state = rows[size_t(y)];
					if (state >= 0 && (y + 1 == m_h || rows[size_t(y) + 1] == state))
					{
						std::fill_n(xs.begin() + std::ptrdiff_t(row), m_w, -1);
						std::fill_n(ys.begin() + std::ptrdiff_t(row), m_w, -1);
						continue;
					}
					for (int x = 0; x < m_w; ++x)
					{
						const size_t i = row + size_t(x);
						xs[i] = x + 1 < m_w && inside[i] != inside[i + 1] ? (keep ? addVertex(p, slab, x, y, z, 0) : p.nextId++) : -1;
						ys[i] = y + 1 < m_h && inside[i] != inside[i + size_t(m_w)] ? (keep ? addVertex(p, slab, x, y, z, 1) : p.nextId++) : -1;
					}
				}
			}

			/// Whether each value of a row (`stride` elements apart) is inside.
			void classify(const T* values, size_t stride, std::uint8_t* flags) const
			{
				if constexpr (std::is_integral_v<T>)
				{
					if (m_constant >= 0)
						std::fill_n(flags, m_w, std::uint8_t(m_constant));
					else if (m_above)
						for (int x = 0; x < m_w; ++x)
							flags[x] = values[size_t(x) * stride] > m_bound;
					else
						for (int x = 0; x < m_w; ++x)
							flags[x] = values[size_t(x) * stride] < m_bound;
				}
				else if (m_above)
					for (int x = 0; x < m_w; ++x)
						flags[x] = double(values[size_t(x) * stride]) > m_iso;
				else
					for (int x = 0; x < m_w; ++x)
						flags[x] = double(values[size_t(x) * stride]) < m_iso;
			}

			double valueAt(int x, int y, int z) const { return double(m_image.pointer()[m_image.index(x, y, z)]); }

			int addVertex(Planes& p, Slab& slab, int x, int y, int z, int axis) const
			{
				Eigen::Vector3d position(x, y, z);
				Eigen::Vector3i q(x, y, z);
				q[axis] += 1;
				position[axis] += crossing(valueAt(x, y, z), valueAt(q[0], q[1], q[2]), m_iso);
				slab.vertices.push_back((m_linear * position + m_offset).cast<float>());
				return p.nextId++;
			}

			/// The slabs' vertices one after the other, their faces renumbered.
			static void join(std::vector<Slab>& slabs, Mesh& mesh)
			{
				std::vector<size_t> vertexStart(slabs.size() + 1, 0), faceStart(slabs.size() + 1, 0);
				for (size_t s = 0; s < slabs.size(); ++s)
				{
					vertexStart[s + 1] = vertexStart[s] + slabs[s].vertices.size();
					faceStart[s + 1] = faceStart[s] + slabs[s].faces.size();
				}
				std::vector<Eigen::Vector3f> vertices(vertexStart.back());
				std::vector<Eigen::Vector3i> faces(faceStart.back());
#pragma omp parallel for schedule(static) if (slabs.size() > 1 && !omp_in_parallel())
				for (long long s = 0; s < (long long)slabs.size(); ++s)
				{
					const Slab& slab = slabs[size_t(s)];
					std::copy(slab.vertices.begin(), slab.vertices.end(), vertices.begin() + std::ptrdiff_t(vertexStart[size_t(s)]));
					const int own = int(vertexStart[size_t(s)]) - slab.borrowed;
					const int before = s > 0 ? int(vertexStart[size_t(s) - 1]) + slabs[size_t(s) - 1].lastPlaneStart : 0;
					auto global = [&](int id) { return id < slab.borrowed ? before + id : own + id; };
					Eigen::Vector3i* out = faces.data() + faceStart[size_t(s)];
					for (const Eigen::Vector3i& f : slab.faces)
						*out++ = Eigen::Vector3i(global(f[0]), global(f[1]), global(f[2]));
				}
				mesh.setGeometry(std::move(vertices), std::move(faces));
			}

			const TypedImage<T>& m_image;
			const TypedImage<std::uint8_t>* m_mask;
			double m_iso;
			bool m_above;
			Eigen::Matrix3d m_linear;
			Eigen::Vector3d m_offset;
			int m_w, m_h, m_d;
			/// For integer types: the bound of the comparisons, or 0 or 1 when every value is
			/// outside or inside.
			T m_bound = T(0);
			int m_constant = -1;
		};
	}

	template <typename T>
	std::unique_ptr<Mesh> computeIsosurface(const TypedImage<T>* image, const Eigen::Matrix4d* worldMatrix,
											double isoValue, bool thresholdAbove, const TypedImage<std::uint8_t>* mask,
											Progress* progress)
	{
		if (!image)
		{
			QV_LOG(Log::Error, "MarchingCubes", "No image to extract an iso-surface from.");
			return nullptr;
		}
		if (mask && mask->dimensions() != image->dimensions())
		{
			QV_LOG(Log::Error, "MarchingCubes", "The mask does not have the dimensions of the image.");
			return nullptr;
		}
		const Eigen::Vector3d spacing = image->spacing();
		Eigen::Matrix3d linear = spacing.asDiagonal();
		Eigen::Vector3d offset = Eigen::Vector3d::Zero();
		if (worldMatrix)
		{
			Eigen::Matrix4d toWorld;
			bool invertible = false;
			worldMatrix->computeInverseWithCheck(toWorld, invertible);
			if (!invertible)
			{
				QV_LOG(Log::Error, "MarchingCubes", "The image matrix cannot be inverted.");
				return nullptr;
			}
			const Eigen::Vector3i dims = image->dimensions();
			const Eigen::Vector3d centre = (dims.cast<double>() - Eigen::Vector3d::Ones()) * 0.5;
			const Eigen::Matrix3d r = toWorld.topLeftCorner<3, 3>();
			linear = r * linear;
			offset = toWorld.topRightCorner<3, 1>() - r * centre.cwiseProduct(spacing);
		}
		auto mesh = std::make_unique<Mesh>();
		if (image->width() >= 2 && image->height() >= 2 && image->slices() >= 2)
			Extractor<T>(*image, mask, isoValue, thresholdAbove, linear, offset).run(*mesh, progress);
		return mesh;
	}

	std::unique_ptr<Mesh> computeIsosurface(const SharedImage& frame, double isoValue, bool thresholdAbove,
											const TypedImage<std::uint8_t>* mask)
	{
		const MemImage* mem = frame.mem();
		if (!mem)
		{
			QV_LOG(Log::Error, "MarchingCubes", "The frame has no CPU image.");
			return nullptr;
		}
		std::unique_ptr<Mesh> mesh;
		const Eigen::Matrix4d matrix = frame.matrix();
		Utils::typeSwitch(mem->type(), [&]<typename T>()
						  { mesh = computeIsosurface<T>(static_cast<const TypedImage<T>*>(mem), &matrix, isoValue,
														thresholdAbove, mask); });
		return mesh;
	}

#define QV_INSTANTIATE_MARCHING_CUBES(T)                                                                              \
	template std::unique_ptr<Mesh> computeIsosurface<T>(const TypedImage<T>*, const Eigen::Matrix4d*, double, bool, \
														const TypedImage<std::uint8_t>*, Progress*);
	QV_INSTANTIATE_MARCHING_CUBES(std::int8_t)
	QV_INSTANTIATE_MARCHING_CUBES(std::uint8_t)
	QV_INSTANTIATE_MARCHING_CUBES(std::int16_t)
	QV_INSTANTIATE_MARCHING_CUBES(std::uint16_t)
	QV_INSTANTIATE_MARCHING_CUBES(std::int32_t)
	QV_INSTANTIATE_MARCHING_CUBES(std::uint32_t)
	QV_INSTANTIATE_MARCHING_CUBES(float)
	QV_INSTANTIATE_MARCHING_CUBES(double)
#undef QV_INSTANTIATE_MARCHING_CUBES
}
