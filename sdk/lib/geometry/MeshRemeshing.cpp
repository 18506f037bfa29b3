// Coarsening by edge collapse and refinement by Loop subdivision (MeshProcessing::Remeshing).
#include "sdk/lib/geometry/MeshProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numbers>
#include <queue>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Quorvane::MeshProcessing::Remeshing
{
	namespace
	{
		// Puts the smaller index in the upper half, so both directions of an edge share one key.
		std::uint64_t edgeKey(int a, int b)
		{
			if (a > b)
				std::swap(a, b);
			return std::uint64_t(std::uint32_t(a)) << 32 | std::uint32_t(b);
		}

		/// The triangle soup of a mesh with vertex-to-face lists, edited in place by collapses
		/// and flips; removed faces and vertices are flagged and dropped at the end.
		class CollapseMesh
		{
		public:
			CollapseMesh(const Mesh& mesh, const SimplifySettings& settings, const std::vector<int>& fixedVertices)
				: m_settings(settings)
			{
				// Positions are kept in double while editing, so that repeated midpoints do not
				// pile up float rounding.
				for (const Eigen::Vector3f& v : mesh.vertices())
					m_positions.push_back(v.cast<double>());
				m_faces = mesh.faces();
				const size_t n = m_positions.size();
				m_faceAlive.assign(m_faces.size(), 1);
				m_vertexFaces.resize(n);
				m_alive.assign(n, 1);
				m_pinned.assign(n, 0);
				m_frozen.assign(n, 0);
				m_border.assign(n, 0);
				m_version.assign(n, 0);
				for (size_t f = 0; f < m_faces.size(); ++f)
					for (int k = 0; k < 3; ++k)
						m_vertexFaces[size_t(m_faces[f][k])].push_back(int(f));
				// Needs the vertex-to-face lists filled above, and must run before the border
				// flags are copied into the pins below.
				classifyVertices();
				for (int v : fixedVertices)
					if (v >= 0 && size_t(v) < n)
						m_pinned[size_t(v)] = 1;
				if (settings.keepBorder)
					for (size_t v = 0; v < n; ++v)
						m_pinned[v] |= m_border[v];
			}

			// Each pass queues the short edges by length and collapses them until the queue is
			// empty. Collapses feed new edges into the same queue, so a chain of short edges can
			// shrink within one pass.
			int collapseShortEdges()
			{
				// With a target of 1.0, edges under 0.8 are queued; with a maximum of 1.0,
				// collapse() refuses to leave one above 1.333.
				const double shortest = 0.8 * m_settings.targetEdgeLength;
				int total = 0;
				// An edge refused once may become collapsible after its neighbourhood changed:
				// a few passes pick those up.
				for (int pass = 0; pass < 10; ++pass)
				{
					using Entry = std::tuple<double, int, int, int, int>;
					// std::greater puts the shortest edge on top, and equal lengths are ordered by
					// vertex index, which keeps the result repeatable.
					std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
					auto push = [&](int a, int b)
					{
						const double length = (m_positions[size_t(a)] - m_positions[size_t(b)]).norm();
						if (length < shortest)
							queue.emplace(length, a, b, m_version[size_t(a)], m_version[size_t(b)]);
					};
					std::unordered_set<std::uint64_t> seen;
					for (size_t f = 0; f < m_faces.size(); ++f)
						if (m_faceAlive[f])
							for (int k = 0; k < 3; ++k)
							{
								const int a = m_faces[f][k], b = m_faces[f][(k + 1) % 3];
								if (seen.insert(edgeKey(a, b)).second)
									push(std::min(a, b), std::max(a, b));
							}
					int collapsed = 0;
					while (!queue.empty())
					{
						const auto [length, a, b, va, vb] = queue.top();
						queue.pop();
						// Entries are not removed from the queue when the mesh changes, so
						// outdated ones are dropped here. The alive flags are needed as well,
						// because a collapse raises the version of the kept vertex only.
						if (!m_alive[size_t(a)] || !m_alive[size_t(b)] || m_version[size_t(a)] != va ||
							m_version[size_t(b)] != vb)
							continue;
						const int kept = collapse(a, b);
						if (kept < 0)
							continue;
						++collapsed;
						// The raised version has just invalidated all queued edges of the kept
						// vertex, so those still short enough are queued again with their new
						// length.
						for (int n : neighbours(kept))
							push(kept, n);
					}
					total += collapsed;
					if (collapsed == 0)
						break;
				}
				return total;
			}

			void equalizeValences()
			{
				for (int pass = 0; pass < 5; ++pass)
				{
					int flips = 0;
					// The corners are read anew for each k, since a flip rewrites the face being
					// visited.
					for (size_t f = 0; f < m_faces.size(); ++f)
						for (int k = 0; k < 3 && m_faceAlive[f]; ++k)
							flips += flip(m_faces[f][k], m_faces[f][(k + 1) % 3]);
					if (flips == 0)
						break;
				}
			}

			// Writes the living faces with vertices renumbered in order of first use. Vertices on
			// no living face disappear, including any that were unused from the start.
			void writeTo(Mesh& mesh) const
			{
				// Has to be read before setGeometry(), which drops the normals.
				const bool hadNormals = mesh.hasNormals();
				std::vector<int> index(m_positions.size(), -1);
				std::vector<Eigen::Vector3f> vertices;
				std::vector<Eigen::Vector3i> faces;
				for (size_t f = 0; f < m_faces.size(); ++f)
				{
					if (!m_faceAlive[f])
						continue;
					Eigen::Vector3i face;
					for (int k = 0; k < 3; ++k)
					{
						int& i = index[size_t(m_faces[f][k])];
						if (i < 0)
						{
							i = int(vertices.size());
							vertices.push_back(m_positions[size_t(m_faces[f][k])].cast<float>());
						}
						face[k] = i;
					}
					faces.push_back(face);
				}
				mesh.setGeometry(std::move(vertices), std::move(faces));
				if (hadNormals)
					mesh.computeVertexNormals();
			}

		private:
			/// Border vertices lie on an edge of one face. Vertices on an edge of more than two
			/// faces, on an edge used twice in the same direction, or whose faces form more than
			/// one fan are not manifold: they are never touched.
			void classifyVertices()
			{
				std::unordered_map<std::uint64_t, int> edgeCount;
				std::unordered_map<std::uint64_t, int> directed;
				for (const Eigen::Vector3i& f : m_faces)
					for (int k = 0; k < 3; ++k)
					{
						const int a = f[k], b = f[(k + 1) % 3];
						++edgeCount[edgeKey(a, b)];
						// In a consistently wound mesh the two faces of an edge run along it in
						// opposite directions, so a second use of the same direction freezes both
						// ends.
						if (++directed[std::uint64_t(std::uint32_t(a)) << 32 | std::uint32_t(b)] > 1)
							m_frozen[size_t(a)] = m_frozen[size_t(b)] = 1;
					}
				for (const auto& [key, count] : edgeCount)
				{
					const auto a = size_t(key >> 32), b = size_t(key & 0xffffffffu);
					if (count == 1)
						m_border[a] = m_border[b] = 1;
					else if (count > 2)
						m_frozen[a] = m_frozen[b] = 1;
				}
				// Edge counts miss two cones that touch at their tips: each edge has two faces,
				// but the tip has two fans. Vertices already frozen skip this pairwise search.
				for (size_t v = 0; v < m_positions.size(); ++v)
					if (!m_frozen[v] && fanCount(int(v)) > 1)
						m_frozen[v] = 1;
			}

			/// Number of edge-connected fans of faces around v.
			int fanCount(int v) const
			{
				const auto& faces = m_vertexFaces[size_t(v)];
				std::vector<int> parent(faces.size());
				for (size_t i = 0; i < parent.size(); ++i)
					parent[i] = int(i);
				auto find = [&](int i)
				{
					while (parent[size_t(i)] != i)
						i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
					return i;
				};
				for (size_t i = 0; i < faces.size(); ++i)
					for (size_t j = i + 1; j < faces.size(); ++j)
					{
						int shared = 0;
						for (int p = 0; p < 3; ++p)
							for (int q = 0; q < 3; ++q)
								shared += m_faces[size_t(faces[i])][p] == m_faces[size_t(faces[j])][q];
						// Both faces contain v, so a second common corner means that they share an
						// edge at v and belong to the same fan.
						if (shared >= 2)
							parent[size_t(find(int(i)))] = find(int(j));
					}
				int fans = 0;
				for (size_t i = 0; i < faces.size(); ++i)
					fans += find(int(i)) == int(i);
				return fans;
			}

			// Gives two faces for an inner edge, one for a border edge and none when a and b are
			// not connected.
			std::vector<int> edgeFaces(int a, int b) const
			{
				std::vector<int> result;
				for (int f : m_vertexFaces[size_t(a)])
					if (m_faceAlive[size_t(f)] && (m_faces[size_t(f)].array() == b).any())
						result.push_back(f);
				return result;
			}

			std::vector<int> neighbours(int v) const
			{
				std::vector<int> result;
				for (int f : m_vertexFaces[size_t(v)])
					if (m_faceAlive[size_t(f)])
						for (int k = 0; k < 3; ++k)
							if (m_faces[size_t(f)][k] != v)
								result.push_back(m_faces[size_t(f)][k]);
				// The order matters beyond removing duplicates: callers pass the list to
				// set_intersection and binary_search, which need it sorted.
				std::sort(result.begin(), result.end());
				result.erase(std::unique(result.begin(), result.end()), result.end());
				return result;
			}

			int third(int f, int a, int b) const
			{
				for (int k = 0; k < 3; ++k)
					if (m_faces[size_t(f)][k] != a && m_faces[size_t(f)][k] != b)
						return m_faces[size_t(f)][k];
				return -1;
			}

			/// Area-weighted normal of a triangle, with vertex `moved` placed at `to`.
			Eigen::Vector3d normal(const Eigen::Vector3i& f, int moved, const Eigen::Vector3d& to) const
			{
				auto p = [&](int k) { return f[k] == moved ? to : m_positions[size_t(f[k])]; };
				// The length of this vector is twice the triangle's area.
				return (p(1) - p(0)).cross(p(2) - p(0));
			}
			Eigen::Vector3d normal(const Eigen::Vector3i& f) const { return normal(f, -1, Eigen::Vector3d::Zero()); }

			/// Whether moving `moved` to `to` keeps every face around it (except those in `dropped`)
			/// within the allowed turn of its normal.
			bool normalsKept(int moved, const Eigen::Vector3d& to, const std::vector<int>& dropped, double minCos) const
			{
				for (int f : m_vertexFaces[size_t(moved)])
				{
					if (!m_faceAlive[size_t(f)] || std::find(dropped.begin(), dropped.end(), f) != dropped.end())
						continue;
					const Eigen::Vector3i& face = m_faces[size_t(f)];
					const Eigen::Vector3d before = normal(face, moved, m_positions[size_t(moved)]);
					const Eigen::Vector3d after = normal(face, moved, to);
					// A face that was degenerate already has no direction to keep.
					const double scale = before.norm();
					if (scale == 0.0)
						continue;
					// Refuses a face that shrinks to almost nothing or turns too far. Both lengths
					// are multiplied in instead of divided out; at a limit of 60° the dot product
					// must reach half their product.
					if (after.norm() <= 1e-12 * scale || before.dot(after) < minCos * scale * after.norm())
						return false;
				}
				return true;
			}

			/// Collapses edge (a, b) into one vertex when that keeps the mesh manifold and within
			/// the settings; returns the vertex kept, or −1 when refused.
			int collapse(int a, int b)
			{
				if (m_frozen[size_t(a)] || m_frozen[size_t(b)] || (m_pinned[size_t(a)] && m_pinned[size_t(b)]))
					return -1;
				const std::vector<int> shared = edgeFaces(a, b);
				const bool borderEdge = shared.size() == 1 && m_border[size_t(a)] && m_border[size_t(b)];
				// Allows an inner edge with exactly two faces or a true border edge with one.
				if (shared.size() != 2 && !borderEdge)
					return -1;
				// An inner edge between two border vertices would pinch the surface.
				if (!borderEdge && m_border[size_t(a)] && m_border[size_t(b)])
					return -1;
				std::vector<int> opposite;
				for (int f : shared)
					opposite.push_back(third(f, a, b));
				std::sort(opposite.begin(), opposite.end());
				// Two faces with the same third corner lie back to back, and removing both would
				// tear the surface there.
				if (std::adjacent_find(opposite.begin(), opposite.end()) != opposite.end())
					return -1;
				const std::vector<int> na = neighbours(a), nb = neighbours(b);
				std::vector<int> common;
				std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
				// The ends may share only the corners opposite the edge. With a further common
				// neighbour, the two edges to it would fall together after the collapse, leaving
				// one edge with too many faces.
				if (common != opposite)
					return -1;
				// Each opposite corner loses one neighbour. An inner one must keep at least three
				// and a border one two, or its remaining faces would fold onto each other.
				for (int o : opposite)
					if (neighbours(o).size() <= (m_border[size_t(o)] ? 2u : 3u))
						return -1;
				// Counts the neighbours of the merged vertex; the 2 stands for a and b, which are
				// in each other's lists. Two inner ends with six neighbours each, two of them
				// shared, give 6 + 6 − 2 − 2 = 8.
				if (na.size() + nb.size() - common.size() - 2 < (borderEdge ? 2u : 3u))
					return -1;

				// The kept vertex: a pinned one, or the one on the border; else the midpoint.
				int keep = a, drop = b;
				if (m_pinned[size_t(b)] || (m_border[size_t(b)] && !m_border[size_t(a)]))
					std::swap(keep, drop);
				const bool fixedPlace = m_pinned[size_t(keep)] || (m_border[size_t(keep)] && !m_border[size_t(drop)]);
				const Eigen::Vector3d target =
					fixedPlace ? m_positions[size_t(keep)] : 0.5 * (m_positions[size_t(a)] + m_positions[size_t(b)]);

				const double longest = 4.0 / 3.0 * m_settings.maxEdgeLength;
				// Measures from the final place to the neighbours of both ends, since all of those
				// edges will start at the kept vertex.
				for (const std::vector<int>* list : {&na, &nb})
					for (int n : *list)
						if (n != a && n != b && (target - m_positions[size_t(n)]).norm() > longest)
							return -1;
				const double deviation = std::min(m_settings.maxNormalDeviation, 90.0);
				// From 90° upwards, including the infinite default, the limit becomes a tiny
				// positive cosine, so a face that turns by a right angle or more is still refused.
				// A limit of 60° gives 0.5.
				const double minCos = deviation >= 90.0 ? 1e-12 : std::cos(deviation * std::numbers::pi / 180.0);
				// Both ends are tested because both may move to the midpoint; the shared faces are
				// left out, as they vanish.
				if (!normalsKept(a, target, shared, minCos) || !normalsKept(b, target, shared, minCos))
					return -1;

				// Changes begin here. Every refusal has to come before this point, because nothing
				// below can be undone.
				for (int f : shared)
					m_faceAlive[size_t(f)] = 0;
				for (int f : m_vertexFaces[size_t(drop)])
				{
					if (!m_faceAlive[size_t(f)])
						continue;
					for (int k = 0; k < 3; ++k)
						if (m_faces[size_t(f)][k] == drop)
							m_faces[size_t(f)][k] = keep;
					m_vertexFaces[size_t(keep)].push_back(f);
				}
				auto& list = m_vertexFaces[size_t(keep)];
				// Only this list is cleared of removed faces. The lists of the opposite corners
				// still hold them, which is why loops over m_vertexFaces test m_faceAlive.
				list.erase(std::remove_if(list.begin(), list.end(), [&](int f) { return !m_faceAlive[size_t(f)]; }),
						   list.end());
				std::sort(list.begin(), list.end());
				list.erase(std::unique(list.begin(), list.end()), list.end());
				m_vertexFaces[size_t(drop)].clear();
				m_alive[size_t(drop)] = 0;
				m_positions[size_t(keep)] = target;
				// Raised even when the vertex kept its place, because its set of edges has
				// changed.
				++m_version[size_t(keep)];
				return keep;
			}

			int valenceDeviation(int v, int change) const
			{
				const int target = m_border[size_t(v)] ? 4 : 6;
				// `change` is the number of neighbours a planned flip would add or take away. An
				// inner vertex with seven neighbours and a change of −1 deviates by 0.
				return std::abs(int(neighbours(v).size()) + change - target);
			}

			/// Flips inner edge (a, b) to the other diagonal of its two faces when that brings the
			/// valences closer to their targets without folding the surface.
			bool flip(int a, int b)
			{
				// The ends must be inner vertices, while the opposite corners c and d may lie on
				// the border.
				if (m_frozen[size_t(a)] || m_frozen[size_t(b)] || m_border[size_t(a)] || m_border[size_t(b)])
					return false;
				const std::vector<int> shared = edgeFaces(a, b);
				if (shared.size() != 2)
					return false;
				// f1 holds the directed edge a → b, f2 the edge b → a.
				int f1 = shared[0], f2 = shared[1];
				auto hasDirected = [&](int f, int from, int to)
				{
					const Eigen::Vector3i& face = m_faces[size_t(f)];
					for (int k = 0; k < 3; ++k)
						if (face[k] == from && face[(k + 1) % 3] == to)
							return true;
					return false;
				};
				if (!hasDirected(f1, a, b))
					std::swap(f1, f2);
				// Refuses faces whose windings disagree, because the new triangles are built on
				// opposite directions of the edge.
				if (!hasDirected(f1, a, b) || !hasDirected(f2, b, a))
					return false;
				const int c = third(f1, a, b), d = third(f2, a, b);
				if (c == d || m_frozen[size_t(c)] || m_frozen[size_t(d)])
					return false;
				const std::vector<int> nc = neighbours(c);
				// If c and d are already connected, the flip would create that edge a second time.
				if (std::binary_search(nc.begin(), nc.end(), d))
					return false;
				// Both ends lose a neighbour and must keep at least three.
				if (neighbours(a).size() <= 3 || neighbours(b).size() <= 3)
					return false;
				// With seven neighbours at a and b and five at c and d, all inner, the sum drops
				// from 4 to 0.
				const int before = valenceDeviation(a, 0) + valenceDeviation(b, 0) + valenceDeviation(c, 0) +
								   valenceDeviation(d, 0);
				const int after = valenceDeviation(a, -1) + valenceDeviation(b, -1) + valenceDeviation(c, 1) +
								  valenceDeviation(d, 1);
				// Demanding a strict gain stops an edge from flipping back and forth between
				// equally good states.
				if (after >= before)
					return false;
				// The faces start as (a, b, c) and (b, a, d). The new ones keep the direction of
				// the four outer edges, so the winding still matches the surrounding faces.
				const Eigen::Vector3i g1(c, a, d), g2(d, b, c);
				const Eigen::Vector3d n1 = normal(m_faces[size_t(f1)]), n2 = normal(m_faces[size_t(f2)]);
				const Eigen::Vector3d m1 = normal(g1), m2 = normal(g2);
				const Eigen::Vector3d average = n1 + n2;
				// Each new face must point to the same side as the sum of the old normals; on a
				// non-convex pair of faces one of them would turn over.
				if (m1.dot(average) <= 0.0 || m2.dot(average) <= 0.0 || m1.norm() == 0.0 || m2.norm() == 0.0)
					return false;
				m_faces[size_t(f1)] = g1;
				m_faces[size_t(f2)] = g2;
				auto removeFrom = [&](int v, int f)
				{
					auto& list = m_vertexFaces[size_t(v)];
					list.erase(std::remove(list.begin(), list.end(), f), list.end());
				};
				// The first face trades b for d and the second a for c, so exactly these four
				// lists change.
				removeFrom(b, f1);
				removeFrom(a, f2);
				m_vertexFaces[size_t(d)].push_back(f1);
				m_vertexFaces[size_t(c)].push_back(f2);
				return true;
			}

			// Held by reference, so the settings must outlive this object.
			const SimplifySettings& m_settings;
			std::vector<Eigen::Vector3d> m_positions;
			std::vector<Eigen::Vector3i> m_faces;
			std::vector<char> m_faceAlive;
			// Faces around each vertex; entries may refer to faces already removed.
			std::vector<std::vector<int>> m_vertexFaces;
			std::vector<char> m_alive;
			/// Keeps its place and is not removed (fixed, or a kept border).
			std::vector<char> m_pinned;
			/// Not manifold here: no collapse or flip touches it.
			std::vector<char> m_frozen;
			// Determined once from the input mesh, by edges that have a single face.
			std::vector<char> m_border;
			/// Raised whenever a vertex moves, so queued edges of its old place are skipped.
			std::vector<int> m_version;
		};

		/// One round of Loop subdivision.
		void loopStep(Mesh& mesh)
		{
			// Refers to the mesh's own faces, so the mesh must not change until setGeometry() at
			// the end. All new points are computed from the old positions.
			const auto& faces = mesh.faces();
			const size_t n = mesh.vertices().size();
			std::vector<Eigen::Vector3d> positions(n);
			for (size_t v = 0; v < n; ++v)
				positions[v] = mesh.vertices()[v].cast<double>();

			struct Edge
			{
				int a = 0, b = 0;
				int faces = 0;
				Eigen::Vector3d oppositeSum = Eigen::Vector3d::Zero();
			};
			std::unordered_map<std::uint64_t, int> edgeIndex;
			edgeIndex.reserve(faces.size() * 2);
			std::vector<Edge> edges;
			std::vector<Eigen::Vector3i> faceEdges(faces.size());
			for (size_t f = 0; f < faces.size(); ++f)
				for (int k = 0; k < 3; ++k)
				{
					const int a = faces[f][k], b = faces[f][(k + 1) % 3], c = faces[f][(k + 2) % 3];
					auto [it, added] = edgeIndex.emplace(edgeKey(a, b), int(edges.size()));
					if (added)
						edges.push_back({a, b});
					// Taken only after the push_back, which may move the edges in memory.
					Edge& e = edges[size_t(it->second)];
					++e.faces;
					// For an inner edge this collects the two corners facing it, which the edge
					// rule below needs.
					e.oppositeSum += positions[size_t(c)];
					faceEdges[f][k] = it->second;
				}

			// Per vertex: the sum and count of its neighbours, and of its border neighbours.
			std::vector<Eigen::Vector3d> ringSum(n, Eigen::Vector3d::Zero()), borderSum(n, Eigen::Vector3d::Zero());
			std::vector<int> ring(n, 0), borderEdges(n, 0), creases(n, 0);
			for (const Edge& e : edges)
			{
				for (auto [v, w] : {std::pair{e.a, e.b}, std::pair{e.b, e.a}})
				{
					ringSum[size_t(v)] += positions[size_t(w)];
					++ring[size_t(v)];
					if (e.faces == 1)
					{
						borderSum[size_t(v)] += positions[size_t(w)];
						++borderEdges[size_t(v)];
					}
					else if (e.faces > 2)
						++creases[size_t(v)];
				}
			}

			std::vector<Eigen::Vector3f> vertices(n + edges.size());
			for (size_t v = 0; v < n; ++v)
			{
				Eigen::Vector3d p = positions[v];
				// Inner vertices follow the Loop rule and vertices with two border edges the
				// border rule. All others keep their place, such as those on an edge of three
				// faces or on no face.
				if (creases[v] == 0 && borderEdges[v] == 0 && ring[v] >= 3)
				{
					const double k = ring[v];
					const double c = 3.0 / 8.0 + 0.25 * std::cos(2.0 * std::numbers::pi / k);
					// For six neighbours c is 0.5 and beta 0.375 / 6 = 0.0625, so the vertex keeps
					// 0.625 of its own position. The weights add up to 1 for any count.
					const double beta = (5.0 / 8.0 - c * c) / k;
					p = (1.0 - k * beta) * p + beta * ringSum[v];
				}
				else if (creases[v] == 0 && borderEdges[v] == 2)
					p = 0.75 * p + 0.125 * borderSum[v];
				vertices[v] = p.cast<float>();
			}
			for (size_t i = 0; i < edges.size(); ++i)
			{
				const Edge& e = edges[i];
				const Eigen::Vector3d ab = positions[size_t(e.a)] + positions[size_t(e.b)];
				// An inner edge weighs its ends by 3/8 and the two facing corners by 1/8, which
				// adds up to 1. Any other edge takes its midpoint.
				const Eigen::Vector3d p = e.faces == 2 ? Eigen::Vector3d(0.375 * ab + 0.125 * e.oppositeSum)
													   : Eigen::Vector3d(0.5 * ab);
				// Edge points follow the n old vertices, so edge i becomes vertex n + i. Both
				// faces of an edge refer to the same point, which leaves no gap between them.
				vertices[n + i] = p.cast<float>();
			}

			std::vector<Eigen::Vector3i> refined;
			refined.reserve(faces.size() * 4);
			for (size_t f = 0; f < faces.size(); ++f)
			{
				const Eigen::Vector3i& t = faces[f];
				// Edge k runs from corner k to corner k + 1.
				const int m0 = int(n) + faceEdges[f][0], m1 = int(n) + faceEdges[f][1], m2 = int(n) + faceEdges[f][2];
				// Three corner triangles and the middle one, all wound like the original face.
				refined.emplace_back(t[0], m0, m2);
				refined.emplace_back(m0, t[1], m1);
				refined.emplace_back(m2, m1, t[2]);
				refined.emplace_back(m0, m1, m2);
			}
			mesh.setGeometry(std::move(vertices), std::move(refined));
		}
	}

	int simplify(Mesh& mesh, const SimplifySettings& settings, const std::vector<int>& fixedVertices)
	{
		// The negated comparisons also turn away NaN lengths, which a plain test for <= 0 would
		// let through.
		if (mesh.empty() || !(settings.targetEdgeLength > 0.0) || !(settings.maxEdgeLength > 0.0))
			return 0;
		CollapseMesh work(mesh, settings, fixedVertices);
		const int collapses = work.collapseShortEdges();
		if (settings.equalizeValences)
			work.equalizeValences();
		// With valence equalising requested, the mesh is rewritten even without a collapse, so
		// vertex indices may change although 0 is returned.
		if (collapses > 0 || settings.equalizeValences)
			work.writeTo(mesh);
		return collapses;
	}

	bool subdivide(Mesh& mesh, int steps)
	{
		if (steps <= 0 || mesh.empty())
			return true;
		// Calculated in double so that a large step count cannot overflow. From 1000 faces, 8
		// steps give 65,536,000 and pass, while 9 steps exceed the limit of 67,108,864.
		if (double(mesh.numberOfFaces()) * std::pow(4.0, steps) > double(maxSubdividedFaces))
			return false;
		const bool hadNormals = mesh.hasNormals();
		for (int s = 0; s < steps; ++s)
			loopStep(mesh);
		// Once after the last round is enough, because each round replaces all vertices and drops
		// the normals.
		if (hadNormals)
			mesh.computeVertexNormals();
		return true;
	}
}
