/*
 * Labels components in two scans over the voxels. The first gives each non-zero voxel a
 * provisional label taken from its already visited neighbours and records in a union-find table
 * which labels turn out to belong together. The second replaces each label by the final number of
 * its root and gathers the component records. The map is stored in the object only at the end, so
 * an early failure leaves both results empty.
 */
#include "sdk/lib/processing/ConnectivityAnalysis.h"
#include "sdk/lib/processing/UnionFind.h"

#include <limits>
#include <numeric>

namespace Quorvane
{
	namespace
	{
		// Neighbours already visited in scan order, as (dx, dy, dz).
		std::vector<Eigen::Vector3i> backwardNeighbours(int connectivity, bool volume)
		{
			std::vector<Eigen::Vector3i> result;
			for (int z = volume ? -1 : 0; z <= 0; ++z)
				for (int y = -1; y <= 1; ++y)
					for (int x = -1; x <= 1; ++x)
					{
						// Half of the neighbourhood is enough, because the other half looks back
						// at this voxel in its turn. In 3D this leaves 3 offsets for Faces, 9 for
						// Edges and 13 for Corners.
						const bool before = z < 0 || (z == 0 && (y < 0 || (y == 0 && x < 0)));
						const int order = std::abs(x) + std::abs(y) + std::abs(z);
						const int allowed = connectivity == ConnectivityAnalysis::Faces   ? 1
											: connectivity == ConnectivityAnalysis::Edges ? 2
																						  : 3;
						if (before && order <= allowed)
							result.emplace_back(x, y, z);
					}
			return result;
		}
	}

	bool ConnectivityAnalysis::compute(const MemImage& image, int connectivity, bool sameValue)
	{
		m_map.reset();
		m_components.clear();
		const Eigen::Vector3i dims = image.dimensions();
		const size_t count = image.descriptor().size();
		// Labels and final numbers are 32-bit and can reach the voxel count, as 0 is taken by the
		// background.
		if (count >= size_t(std::numeric_limits<uint32_t>::max()))
			return false;
		ImageDescriptor desc(PixelType::UInt, dims, 1);
		desc.setSpacing(image.spacing(), image.isMetric());
		auto map = TypedImage<uint32_t>::zeros(desc);
		if (!map)
			return false;

		const int channels = image.channels();
		// Label maps are read directly; other types through the generic accessor.
		const auto* bytes = image.type() == PixelType::UByte && channels == 1 ? static_cast<const std::uint8_t*>(image.pointer()) : nullptr;
		auto valueAt = [&](size_t voxel) { return bytes ? double(bytes[voxel]) : image.valueAt(voxel * size_t(channels)); };
		const auto neighbours = backwardNeighbours(connectivity, dims.z() > 1);
		// Provisional labels start at 1; parent[0] is unused.
		std::vector<uint32_t> parent(1, 0);
		uint32_t* labels = map->pointer();
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
				{
					const size_t i = (size_t(z) * dims.y() + y) * dims.x() + x;
					const double v = valueAt(i);
					// NaN differs from 0 and so counts as foreground.
					if (v == 0.0)
						continue;
					uint32_t label = 0;
					for (const auto& o : neighbours)
					{
						const int nx = x + o.x(), ny = y + o.y(), nz = z + o.z();
						// nz needs no upper check since dz is never positive, but dx and dy can be
						// +1.
						if (nx < 0 || ny < 0 || nz < 0 || nx >= dims.x() || ny >= dims.y())
							continue;
						const size_t n = (size_t(nz) * dims.y() + ny) * dims.x() + nx;
						if (!labels[n] || (sameValue && valueAt(n) != v))
							continue;
						const uint32_t root = UnionFind::root(parent, labels[n]);
						if (!label)
							label = root;
						else if (root != label)
						{
							// The lower root wins, so a root is the smallest label of its group:
							// when roots 2 and 5 meet, parent[5] becomes 2 and the scan goes on
							// with 2.
							const uint32_t low = std::min(root, label), high = std::max(root, label);
							parent[high] = low;
							label = low;
						}
					}
					if (!label)
					{
						label = uint32_t(parent.size());
						parent.push_back(label);
					}
					labels[i] = label;
				}

		// Final numbering follows the first voxel of each component in scan order.
		std::vector<uint32_t> final(parent.size(), 0);
		// Merging leaves gaps in the labels, which `final` closes: roots met in the order 1, 4
		// become 1, 2.
		for (size_t i = 0; i < count; ++i)
		{
			if (!labels[i])
				continue;
			const uint32_t root = UnionFind::root(parent, labels[i]);
			if (!final[root])
			{
				final[root] = uint32_t(m_components.size() + 1);
				Component c;
				c.value = valueAt(i);
				// Undoes the flat index: with dims 4 x 3 x 2, voxel 17 is x = 1, y = 4 % 3 = 1, z
				// = 1.
				c.firstVoxel = Eigen::Vector3i(int(i % size_t(dims.x())), int((i / size_t(dims.x())) % size_t(dims.y())),
											   int(i / (size_t(dims.x()) * size_t(dims.y()))));
				m_components.push_back(c);
			}
			labels[i] = final[root];
			++m_components[labels[i] - 1].size;
		}
		m_map = std::move(map);
		return true;
	}
}
