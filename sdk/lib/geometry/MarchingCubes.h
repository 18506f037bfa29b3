#pragma once
// Iso-surfaces of 3D images as closed triangle meshes.
//
// A voxel is inside when its value is above the iso value (or below it, with thresholdAbove
// false) and the mask, when given, is non-zero there. Each cube of eight neighbouring voxel
// centres gets its patch from a case table built so that neighbouring cubes agree on every
// shared face (on a face whose inside corners are diagonal, the inside corners are kept apart),
// and vertices on shared edges are shared. The surface of every inside region that does not
// touch the image border is therefore closed, and triangles are wound with outward normals.
// Regions touching the border are open there; pad the image to close them.

#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class Progress;
	class SharedImage;

	namespace MarchingCubes
	{
		/// The iso-surface of channel 0 of `image`.
		/// Vertex positions: with `worldMatrix` null, pixel position ⊙ spacing (the first voxel
		/// centre at the origin); with the frame's world-to-image matrix M (SharedImage::matrix()),
		/// world coordinates M⁻¹ · ((pixel − (d − 1)/2) ⊙ spacing), the convention of SharedImage.
		/// `mask` (optional) must have the image's width, height and depth.
		/// Null, with an error in the log, for a null image, a mask of another size, or a
		/// singular matrix; an empty mesh when the surface is empty or the image is flat.
		/// `progress` (may be null) gets a step per layer of cubes swept.
		template <typename T>
		std::unique_ptr<Mesh> computeIsosurface(const TypedImage<T>* image, const Eigen::Matrix4d* worldMatrix,
												double isoValue, bool thresholdAbove = true,
												const TypedImage<std::uint8_t>* mask = nullptr,
												Progress* progress = nullptr);

		/// The iso-surface of a frame's CPU image in world coordinates, any element type.
		std::unique_ptr<Mesh> computeIsosurface(const SharedImage& frame, double isoValue, bool thresholdAbove = true,
												const TypedImage<std::uint8_t>* mask = nullptr);
	}
}
