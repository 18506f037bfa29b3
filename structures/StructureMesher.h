#pragma once
// The two steps of meshing one label value: a binary mask of the value (cheap, on the caller's
// thread) and the surface of that mask (the expensive part, safe on any thread since it reads
// only the mask).

#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class MemImage;
}

namespace Quorvane::Seg::StructureMesher
{
	/// 1 where an element of `image` equals `value`, 0 elsewhere, on the image's grid; null when
	/// the memory cannot be had.
	std::unique_ptr<TypedImage<std::uint8_t>> createMask(const MemImage& image, int value);

	/// The surface at 0.5 of the mask, smoothed once, placed by the world-to-image `matrix`;
	/// null when the meshing fails (memory that runs out included, logged as an error) or gives
	/// no surface. Never throws.
	std::unique_ptr<Mesh> meshFromMask(std::shared_ptr<TypedImage<std::uint8_t>> mask, const Eigen::Matrix4d& matrix);
}
