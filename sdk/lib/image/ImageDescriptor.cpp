/*
 * Derives sizes from an image's dimensions, channels and element type, and compares descriptors
 * exactly or within a tolerance. The sizes build on each other, from size through elementCount to
 * byteSize, and 0 stands for both empty and overflowing. That 0 carries through each later
 * product, so isValid needs to look only at the last one.
 */
#include "sdk/lib/image/ImageDescriptor.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace Quorvane
{
	namespace
	{
		bool approxEqual(double a, double b)
		{
			// The 1.0 keeps the limit from shrinking below 1e-6 for small values: 1000 and
			// 1000.0005 are equal (limit 1e-3), and so are 0 and 5e-7.
			return std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)});
		}

		// Multiplies with an overflow check; 0 on overflow.
		size_t checkedProduct(std::initializer_list<size_t> factors)
		{
			size_t result = 1;
			for (size_t f : factors)
			{
				// Tested by division before multiplying, because size_t wraps silently; a zero
				// factor is let through and makes the product 0.
				if (f != 0 && result > std::numeric_limits<size_t>::max() / f)
					return 0;
				result *= f;
			}
			return result;
		}
	}

	ImageDescriptor::ImageDescriptor(PixelType type, const Eigen::Vector3i& dims, int numChannels)
		: pixelType(type)
		, channels(numChannels)
		, width(dims.x())
		, height(dims.y())
		, slices(dims.z())
	{
	}

	ImageDescriptor::ImageDescriptor(PixelType type, int w, int h, int s, int numChannels)
		: pixelType(type)
		, channels(numChannels)
		, width(w)
		, height(h)
		, slices(s)
	{
	}

	int ImageDescriptor::dimension() const
	{
		if (width <= 0 || height <= 0 || slices <= 0)
			return 0;
		// Slices decide first, so 1 x 1 x 5 is three-dimensional.
		if (slices > 1)
			return 3;
		return height > 1 ? 2 : 1;
	}

	void ImageDescriptor::setDimensions(const Eigen::Vector3i& dims, int newChannels)
	{
		width = dims.x();
		height = dims.y();
		slices = dims.z();
		// Zero or a negative count, such as the default -1, keeps the present channels.
		if (newChannels > 0)
			channels = newChannels;
	}

	void ImageDescriptor::setSpacing(const Eigen::Vector3d& newSpacing, bool metric)
	{
		spacing = newSpacing;
		isMetric = metric;
	}

	size_t ImageDescriptor::size() const
	{
		if (width <= 0 || height <= 0 || slices <= 0)
			return 0;
		return checkedProduct({size_t(width), size_t(height), size_t(slices)});
	}

	size_t ImageDescriptor::elementCount() const
	{
		if (channels <= 0)
			return 0;
		return checkedProduct({size(), size_t(channels)});
	}

	size_t ImageDescriptor::byteSize() const
	{
		return checkedProduct({elementCount(), typeSize()});
	}

	bool ImageDescriptor::isValid() const
	{
		// A positive byte size already implies positive dimensions and channels and no overflow.
		return Utils::isValidPixelType(pixelType) && byteSize() > 0;
	}

	Eigen::Vector3d ImageDescriptor::extent() const
	{
		return dimensions().cast<double>().cwiseProduct(spacing);
	}

	std::string ImageDescriptor::toString() const
	{
		return fmt::format("{} x {} x {}, {} channel(s) of {}", width, height, slices, channels,
						   Utils::pixelTypeName(pixelType));
	}

	bool ImageDescriptor::isApprox(const ImageDescriptor& other, int flags) const
	{
		if (dimensions() != other.dimensions())
			return false;
		if (!(flags & IgnorePixelType) && pixelType != other.pixelType)
			return false;
		if (!(flags & IgnoreChannels) && channels != other.channels)
			return false;
		if (!(flags & IgnoreMetric) && isMetric != other.isMetric)
			return false;
		if (!(flags & IgnoreSpacing))
			for (int i = 0; i < 3; ++i)
				if (!approxEqual(spacing[i], other.spacing[i]))
					return false;
		if (!(flags & IgnoreValueMapping) && (!approxEqual(shift, other.shift) || !approxEqual(scale, other.scale)))
			return false;
		return true;
	}

	bool ImageDescriptor::operator==(const ImageDescriptor& other) const
	{
		// No tolerance here: spacings that differ in the last bit make descriptors unequal, though
		// isApprox accepts them.
		return pixelType == other.pixelType && channels == other.channels && dimensions() == other.dimensions() &&
			   spacing == other.spacing && isMetric == other.isMetric && shift == other.shift && scale == other.scale;
	}
}
