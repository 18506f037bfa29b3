#pragma once
// Geometry and element type of one image: element type, channel count, dimensions, spacing and
// the value mapping between stored and true ("original") values:
//     stored = (true + shift) × scale        true = stored / scale − shift

#include "sdk/lib/image/PixelType.h"

#include <Eigen/Core>

#include <cstddef>
#include <string>

namespace Quorvane
{
	struct ImageDescriptor
	{
		/// Flags of `isApprox`: what the comparison leaves out. Dimensions are always compared.
		enum CompareFlags : int
		{
			CompareAll = 0,
			IgnorePixelType = 1,
			IgnoreChannels = 2,
			IgnoreMetric = 4,
			IgnoreValueMapping = 32,
			IgnoreSpacing = 64
		};

		PixelType pixelType = PixelType::Unknown;
		int channels = 1;
		int width = 0;
		int height = 0;
		int slices = 0;
		/// Pixel size along x, y and z.
		Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
		/// Whether the spacing is in millimetres (true) or an arbitrary unit.
		bool isMetric = false;
		double shift = 0.0;
		double scale = 1.0;

		ImageDescriptor() = default;
		ImageDescriptor(PixelType type, const Eigen::Vector3i& dimensions, int channels = 1);
		ImageDescriptor(PixelType type, int width, int height, int slices = 1, int channels = 1);

		/// Bytes per element of the CPU buffer.
		size_t typeSize() const { return Utils::pixelTypeSize(pixelType); }
		/// 3 when there is more than one slice, else 2 when more than one row, else 1; 0 when empty.
		int dimension() const;
		Eigen::Vector3i dimensions() const { return {width, height, slices}; }
		/// Sets width, height and slices, and the channel count when `newChannels` is positive.
		void setDimensions(const Eigen::Vector3i& dimensions, int newChannels = -1);
		void setSpacing(const Eigen::Vector3d& newSpacing, bool metric);
		/// Pixels per channel: width × height × slices.
		size_t size() const;
		/// Elements of the buffer: pixels × channels.
		size_t elementCount() const;
		/// Bytes of the CPU buffer; 0 for an invalid descriptor or one whose size overflows.
		size_t byteSize() const;
		/// Whether the element type is known, every dimension and the channel count positive and
		/// the byte size representable.
		bool isValid() const;
		/// Physical extent: dimensions × spacing.
		Eigen::Vector3d extent() const;
		/// "W x H x S, C channel(s) of <type>", for messages.
		std::string toString() const;

		/// True value of a stored value.
		double storageToOriginal(double stored) const { return stored / scale - shift; }
		/// Stored value of a true value.
		double originalToStorage(double original) const { return (original + shift) * scale; }

		/// Equal dimensions, and the other fields unless `flags` leaves them out; spacing, shift and
		/// scale within a relative tolerance of 1e-6.
		bool isApprox(const ImageDescriptor& other, int flags = CompareAll) const;
		bool operator==(const ImageDescriptor& other) const;
		bool operator!=(const ImageDescriptor& other) const { return !(*this == other); }
	};
}
