#pragma once
// Passes over the vertices or faces of a mesh report their progress in blocks of elements, so
// that a long pass moves a bar in many small steps whatever the size of the mesh.

#include <algorithm>
#include <cstddef>

namespace Quorvane::MeshWork
{
	constexpr size_t blockSize = 2048;

	/// The steps of a pass over `count` elements: one per block, at least one.
	inline int blocks(size_t count) { return int(std::max<size_t>(1, (count + blockSize - 1) / blockSize)); }

	/// Whether element `i` begins a block after the first, that is, a block ends before it.
	inline bool endsBlock(size_t i) { return i > 0 && i % blockSize == 0; }
}
