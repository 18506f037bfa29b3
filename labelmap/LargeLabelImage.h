#pragma once
// New unsigned 8-bit label images whose buffers, when large, are backed by huge pages: the first
// writes into a fresh buffer of many megabytes then take a few page faults instead of one per
// 4 KiB page, which dominates the cost of a copy or a fill of a whole volume.

#include "sdk/lib/image/TypedImage.h"

#include <cstdint>
#include <memory>

namespace Quorvane::Seg
{
	/// Uninitialised; null (with an error in the log) when the descriptor is invalid or memory runs out.
	std::unique_ptr<TypedImage<std::uint8_t>> createLargeLabelImage(const ImageDescriptor& descriptor);
	/// A copy of `image` (geometry and values).
	std::unique_ptr<TypedImage<std::uint8_t>> cloneLargeLabelImage(const TypedImage<std::uint8_t>& image);
}
