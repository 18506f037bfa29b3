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
			/// The true values mapped linearly from their finite range onto 0 .. 1 (a constant image
			/// gives 0; NaN stays NaN, infinities stay infinite); shift 0 and scale 1.
			UnitRange = 2
		};

		/// A float copy of `image` with its geometry (dimensions, channels, spacing); null when
		/// the memory cannot be had.
		std::unique_ptr<TypedImage<float>> createFloat(const MemImage& image, int normalization = KeepStoredValues);

		/// Options of `createThresholded`, combined as flags.
		enum ThresholdOptions : int
		{
			/// Elements at or above the threshold pass.
			KeepAbove = 0,
			/// Elements at or below the threshold pass instead.
			KeepBelow = 8,
			/// Elements whose value is 0 never pass.
			ExcludeZero = 32
		};

		/// An unsigned 8-bit mask of `image`'s grid (dimensions, channels, spacing): 1 where the
		/// stored element passes the threshold as the options say, 0 elsewhere (NaN never
		/// passes); null when the memory cannot be had.
		std::unique_ptr<TypedImage<unsigned char>> createThresholded(const MemImage& image, double threshold,
																	 int options = KeepAbove);

		/// Mirrors the image in place along one image axis (0 x, 1 y, 2 z); false for another axis.
		bool computeFlipped(MemImage& image, int axis);
	}
}
