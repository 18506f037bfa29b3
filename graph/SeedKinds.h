#pragma once
// How a stored label value reads as a seed of the random walker: the object label L, its
// background L + 1, or no seed at all. The label map's scale and shift apply as to every value.

#include <array>
#include <cmath>
#include <cstdint>

namespace Quorvane
{
	enum class SeedKind : uint8_t
	{
		Unknown,
		Object,
		Background
	};

	/// The seed kind of each stored unsigned 8-bit value of a label map of this scale and shift,
	/// for the object label `objectLabel`.
	inline std::array<SeedKind, 256> seedKindsOfStoredValues(double scale, double shift, int objectLabel)
	{
		std::array<SeedKind, 256> kinds{};
		for (int v = 0; v < 256; ++v)
		{
			const int t = int(std::trunc(double(v) / scale - shift + 0.5));
			kinds[size_t(v)] = t == objectLabel ? SeedKind::Object
			                                    : (t == objectLabel + 1 ? SeedKind::Background : SeedKind::Unknown);
		}
		return kinds;
	}
} // namespace Quorvane
