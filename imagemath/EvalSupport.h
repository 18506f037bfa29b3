#pragma once
// Rules of the CPU evaluation shared by the nodes: the element grid an evaluation walks, the
// conversions of the cast nodes and the conversion of a result into a stored element.

#include <Eigen/Core>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace Quorvane::Threading
{
	class ThreadPool;
}

namespace Quorvane::ImageMath::internal
{
	/// The grid of elements an evaluation walks, or that one operand is read over: width, height,
	/// slices and channels. Element (x, y, z, c) has the linear index ((z·H + y)·W + x)·C + c.
	struct EvalLayout
	{
		int width = 0;
		int height = 0;
		int slices = 0;
		int channels = 0;

		bool operator==(const EvalLayout&) const = default;
		/// Whether every voxel of `other` lies inside this grid.
		bool covers(const EvalLayout& other) const
		{
			return width >= other.width && height >= other.height && slices >= other.slices;
		}
		bool sameVoxels(const EvalLayout& other) const
		{
			return width == other.width && height == other.height && slices == other.slices;
		}
		EvalLayout withChannels(int count) const { return {width, height, slices, count}; }
	};

	/// Whether X is a coordinates leaf, which yields a value for every channel index (specialised
	/// in Coordinates.h).
	template <typename X> inline constexpr bool isCoordinatesLeaf = false;

	/// Truncation toward zero into a 64-bit integer, saturating; NaN gives 0.
	inline int64_t truncateSaturated(double value)
	{
		if (std::isnan(value))
			return 0;
		if (value <= -9223372036854775808.0)
			return std::numeric_limits<int64_t>::min();
		if (value >= 9223372036854775808.0)
			return std::numeric_limits<int64_t>::max();
		return int64_t(value);
	}

	/// The value of a cast node to element type T: floating types round to nearest; integer types
	/// truncate toward zero and then keep what an element of T stores: a signed 32-bit integer
	/// saturated at its limits whose low 8 or 16 bits the narrower types keep (two's complement),
	/// unsigned 32-bit saturated in its own range. NaN gives 0.
	template <typename T, typename V> T castValue(V value)
	{
		if constexpr (std::is_floating_point_v<T>)
			return T(value);
		else
		{
			const int64_t t = std::is_integral_v<V> ? int64_t(value) : truncateSaturated(double(value));
			if constexpr (std::is_same_v<T, uint32_t>)
				return uint32_t(t < 0 ? 0 : (t > int64_t(UINT32_MAX) ? int64_t(UINT32_MAX) : t));
			else
			{
				constexpr int64_t lo = std::numeric_limits<int32_t>::lowest(), hi = std::numeric_limits<int32_t>::max();
				const int32_t saturated = int32_t(t < lo ? lo : (t > hi ? hi : t));
				return T(std::make_unsigned_t<T>(uint32_t(saturated)));
			}
		}
	}

	/// Rounding to nearest with halves away from zero, saturating at the limits; NaN gives 0.
	template <typename I> I roundSaturated(double value)
	{
		if (std::isnan(value))
			return 0;
		const double r = std::round(value);
		if (r <= double(std::numeric_limits<I>::lowest()))
			return std::numeric_limits<I>::lowest();
		if (r >= double(std::numeric_limits<I>::max()))
			return std::numeric_limits<I>::max();
		return I(r);
	}

	/// A result converted to a stored element of type T: integers up to 16 bits are rounded into
	/// a saturated signed 32-bit integer whose low bits they keep (two's complement), unsigned
	/// 32-bit integers are rounded and saturated in their own range, floats rounded to nearest.
	template <typename T> T storedElement(double value)
	{
		if constexpr (std::is_same_v<T, uint32_t>)
			return roundSaturated<uint32_t>(value);
		else if constexpr (std::is_integral_v<T>)
			return T(std::make_unsigned_t<T>(uint32_t(roundSaturated<int32_t>(value))));
		else
			return T(value);
	}

	/// Keeps, channel by channel, the entry of `candidates` whose value (fourth component) is
	/// larger than that of `best`; on equal values (and for NaN candidates) `best` stays.
	void vec4argmax(std::vector<Eigen::Vector4d>& best, const std::vector<Eigen::Vector4d>& candidates);

	/// Queues a copy of `task` on `pool`, made (one worker per hardware thread) when empty. An
	/// exception leaving the task is caught on the worker and logged as an error.
	void dispatchThread(const std::function<void()>& task, std::unique_ptr<Threading::ThreadPool>& pool);
} // namespace Quorvane::ImageMath::internal
