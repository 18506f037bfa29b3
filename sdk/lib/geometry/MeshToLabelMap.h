#pragma once
// Rasterisation of a closed surface mesh into a label volume on an axis-aligned grid that covers
// the mesh with a margin. A voxel is inside when its centre lies strictly inside the surface: a
// ray from it along +x crosses the surface an odd number of times (a centre on the surface is
// outside).

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class Mesh;
	class SharedImage;

	namespace MeshToLabelMap
	{
		/// An unsigned 8-bit frame of isotropic `spacing` centred on the mesh's bounds and covering
		/// them plus `margin` voxels on every side, `inside` within the surface and `outside` elsewhere, with the
		/// matrix that places it in the mesh's world. Null for an empty mesh, a spacing that is
		/// not positive and finite, or a grid too large to allocate.
		std::unique_ptr<SharedImage> rasterize(const Mesh& mesh, double spacing, int margin, uint8_t inside,
											   uint8_t outside);
	}
}
