#pragma once
// Connected components of the non-zero voxels of channel 0 of an image: voxels that touch by the
// chosen neighbourhood (and, optionally, hold the same value) form one component.

#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane
{
	class ConnectivityAnalysis
	{
	public:
		/// Which neighbours touch: 4 in 2D / 6 in 3D, 8 / 18, or 8 / 26.
		enum Connectivity : int
		{
			Faces = 0,
			Edges = 1,
			Corners = 2
		};

		struct Component
		{
			uint64_t size = 0;
			/// Stored value of the component's first voxel.
			double value = 0.0;
			/// First voxel of the component in x, y, z scan order.
			Eigen::Vector3i firstVoxel = Eigen::Vector3i::Zero();
		};

		/// Labels the components of `image`; with `sameValue` neighbours of different non-zero
		/// values stay apart. False (and nothing kept) when the map's memory cannot be had or the
		/// image holds 2^32 voxels or more.
		bool compute(const MemImage& image, int connectivity = Faces, bool sameValue = false);

		/// 0 on background, k + 1 on voxels of component k.
		const TypedImage<uint32_t>* componentMap() const { return m_map.get(); }
		/// Components in the order of their first voxels.
		const std::vector<Component>& components() const { return m_components; }

	private:
		std::unique_ptr<TypedImage<uint32_t>> m_map;
		std::vector<Component> m_components;
	};
}
