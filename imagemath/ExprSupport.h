#pragma once
// Rules shared by the image-math nodes: the element types that have typed forms, the device
// strategy of an image leaf, the merge of operand descriptors and the value type of a node.

#include "sdk/lib/image/ImageDescriptor.h"

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace Quorvane::ImageMath::internal
{
	/// The eight element types of typed leaves and of the typed conversion.
	template <typename T>
	inline constexpr bool isElementType =
	    std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
	    std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t> ||
	    std::is_same_v<T, float> || std::is_same_v<T, double>;

	/// Device strategy of a leaf over an image with this descriptor: either device, unless the
	/// element type has no GPU texture format here (int, unsigned int, double) or the image has
	/// more than four channels.
	int leafDeviceStrategy(const ImageDescriptor& descriptor);

	/// Descriptor of a constant: one voxel, one channel, spacing 1, no value mapping.
	ImageDescriptor scalarDescriptor(PixelType type);

	/// Merge of the operand descriptors of an inner node: the descriptor with the most pixels
	/// (the first of equals) with the largest channel count among them. Constants (one voxel)
	/// therefore never shrink an image operand. Empty input gives an empty descriptor.
	ImageDescriptor combineImageDescriptors(std::span<const ImageDescriptor> descriptors);

	/// Value type of a binary node over operands of value types A and B: unsigned 8-bit for
	/// logical operations, void (known only at run time) when an operand has a run-time type,
	/// otherwise the type the functor yields on A and B.
	template <typename Op, typename A, typename B, typename = void> struct BinaryValue
	{
		using type = void;
	};

	template <typename Op, typename A, typename B>
	struct BinaryValue<Op, A, B, std::enable_if_t<!std::is_void_v<A> && !std::is_void_v<B>>>
	{
		using type = decltype(std::declval<const Op&>()(std::declval<A>(), std::declval<B>()));
	};

	template <typename Op, typename A, typename B>
	using BinaryValueT = std::conditional_t<Op::booleanResult, uint8_t, typename BinaryValue<Op, A, B>::type>;
} // namespace Quorvane::ImageMath::internal
