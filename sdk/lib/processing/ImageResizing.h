#pragma once
// Padding, cropping and downsampling of CPU images. Results keep the element type, channels,
// spacing (scaled by the factors when downsampled) and value mapping of the input; null when the
// arguments do not give a valid image or memory runs out.

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class MemImage;
	template <typename T>
	class TypedImage;

	namespace ImageProcessing
	{
		/// What the voxels added by `createPadded` hold.
		enum PaddingMode : int
		{
			/// The nearest border voxel.
			Clamp = 0,
			/// The voxels mirrored at the border (the border voxel itself is not repeated).
			Mirror = 1,
			/// The smallest stored value of the image: background for masks, air for CT.
			Minimum = 2,
			/// Stored 0.
			Zero = 3
		};

		/// `image` with `lower` voxels added before and `upper` after each axis. With
		/// `keepSpacing` false the result gets spacing 1 and the identity value mapping.
		std::unique_ptr<MemImage> createPadded(const MemImage& image, int mode, const Eigen::Vector3i& lower,
											   const Eigen::Vector3i& upper, bool keepSpacing = true);

		/// The block of `size` voxels of `image` starting at `offset`; an offset component of −1
		/// centres the block on that axis (the larger half of an odd difference comes after it).
		/// Null when the block does not lie inside the image.
		std::unique_ptr<MemImage> createCropped(const MemImage& image, const Eigen::Vector3i& size,
												const Eigen::Vector3i& offset);

		enum DownsampleReduction : int
		{
			/// The first voxel of each block.
			Subsample = 0,
			/// The mean of each block (partial blocks at the far border use the voxels they have).
			BlockMean = 1
		};

		/// `image` shrunk by integer factors (each at least 1) along x, y and z; the size is
		/// rounded up. With `keepSpacing` false the spacing grows by the factors.
		template <typename T>
		std::unique_ptr<TypedImage<T>> createDownsampled(const TypedImage<T>& image, int fx, int fy, int fz,
														 bool keepSpacing, int reduction = BlockMean);

		/// A one-channel grey image of `image`: its channel `channel`, or for −1 the combination of
		/// all channels by `weighting` (0: the mean; 1: luminance 0.299 R + 0.587 G + 0.114 B of the
		/// first three channels, the mean when there are fewer).
		template <typename T>
		std::unique_ptr<TypedImage<T>> createGrayscale(const TypedImage<T>& image, int channel = -1, int weighting = 0);

		/// Inverts `image` in place: with `binary`, non-zero becomes 0 and 0 becomes 1; otherwise
		/// every value v becomes min + max − v over the image's range.
		void computeInverted(MemImage& image, bool binary);
	}
}
