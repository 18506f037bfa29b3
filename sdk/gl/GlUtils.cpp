/*
 * Converts values and display windows between an image's domains, going through the stored value
 * in both directions.
 */
#include "sdk/gl/GlUtils.h"

#include "sdk/gl/GlImage.h"

#include <cmath>

namespace Quorvane::GlUtils
{
	double storageToNormalized(const ImageDescriptor& descriptor, double stored)
	{
		return stored * GlImage::textureValueScale(descriptor.pixelType);
	}

	double normalizedToStorage(const ImageDescriptor& descriptor, double normalized)
	{
		return normalized / GlImage::textureValueScale(descriptor.pixelType);
	}

	double originalToNormalized(const ImageDescriptor& descriptor, double original)
	{
		return storageToNormalized(descriptor, descriptor.originalToStorage(original));
	}

	double normalizedToOriginal(const ImageDescriptor& descriptor, double normalized)
	{
		return descriptor.storageToOriginal(normalizedToStorage(descriptor, normalized));
	}

	std::pair<double, double> windowLevelOriginalToNormalized(const ImageDescriptor& descriptor, double window,
															  double level)
	{
		// A window is a width, so the shift drops out and the scale's sign is ignored. For
		// unsigned 16 bit with scale 2 and shift 10, window 100 becomes 200 / 65535 and level 50
		// becomes 120 / 65535.
		const double factor = std::abs(descriptor.scale) * GlImage::textureValueScale(descriptor.pixelType);
		return {window * factor, originalToNormalized(descriptor, level)};
	}
}
