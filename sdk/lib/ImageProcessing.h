#pragma once
// Image conversions.

#include <memory>

namespace Quorvane
{
	class MemImage;
	template <typename T>
	class TypedImage;

	namespace ImageProcessing
	{
		enum FloatNormalization : int
		{
			/// The stored values as they are; shift and scale are carried over.
			KeepStoredValues = 0,
			/// The true values (stored / scale - shift); shift 0 and scale 1.
			TrueValues = 1,
			/// The true values mapped linearly from their range onto 0 .. 1 (a constant image gives
			/// 0); shift 0 and scale 1.
			UnitRange = 2
		};

		/// A float copy of `image` with its geometry (dimensions, channels, spacing); null when
		/// the memory cannot be had.
		std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, int normalization = KeepStoredValues);
	}
}
