#pragma once
// Connected components (face neighbours) of the non-zero or of the zero bytes of an 8-bit volume,
// kept as runs along x instead of a voxel label map. Masks of bodies and organs hold a few long
// runs per row, so this takes a fraction of the memory and time of a voxel labelling: rows are
// scanned in parallel and only the runs are joined.

#include "sdk/lib/processing/RowRuns.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Quorvane
{
	class RunLengthComponents
	{
	public:
		struct Component
		{
			uint64_t size = 0;
			/// Lowest and highest voxel index per axis.
			Eigen::Vector3i lower = Eigen::Vector3i::Constant(-1);
			Eigen::Vector3i upper = Eigen::Vector3i::Constant(-1);
		};

		/// Components of the voxels of `data` (one byte per voxel, x fastest) that are non-zero
		/// when `foreground`, else zero. Components are numbered in the scan order of their first
		/// voxels, as `ConnectivityAnalysis` numbers them. False (and no components) when the
		/// volume holds 2^32 runs or more.
		bool compute(const unsigned char* data, const Eigen::Vector3i& dims, bool foreground);

		const std::vector<Component>& components() const { return m_components; }
		/// Index of the largest component (the first in scan order among equals); -1 without any.
		int largest() const;

		/// Writes `value` into every voxel of each component k with `selected[k]` non-zero.
		void fill(unsigned char* data, const std::vector<unsigned char>& selected, unsigned char value) const;

	private:
		Eigen::Vector3i m_dims = Eigen::Vector3i::Zero();
		RowRuns m_rows;
		std::vector<uint32_t> m_runComponent;
		std::vector<Component> m_components;
	};
}
