/*
 * Compares images by their descriptors alone, turning the caller's switches into the ignore flags
 * of ImageDescriptor::isApprox.
 */
#include "sdk/lib/image/Image.h"

namespace Quorvane
{
	Image::Image(const ImageDescriptor& descriptor)
		: m_desc(descriptor)
	{
	}

	Image::~Image() = default;

	bool Image::compatible(const Image& other, bool checkSpacing, bool checkChannels, bool checkMetric) const
	{
		// Pixel type, shift and scale are left out in every case, so a byte mask can match a float
		// image.
		int flags = ImageDescriptor::IgnorePixelType | ImageDescriptor::IgnoreValueMapping;
		if (!checkSpacing)
			flags |= ImageDescriptor::IgnoreSpacing;
		if (!checkChannels)
			flags |= ImageDescriptor::IgnoreChannels;
		if (!checkMetric)
			flags |= ImageDescriptor::IgnoreMetric;
		return m_desc.isApprox(other.m_desc, flags);
	}

	bool Image::compatible(const Image* a, const Image* b, bool checkSpacing, bool checkChannels, bool checkMetric)
	{
		return a && b && a->compatible(*b, checkSpacing, checkChannels, checkMetric);
	}
}
