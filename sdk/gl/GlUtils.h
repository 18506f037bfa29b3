#pragma once
// Conversions between the value domains of an image: original (true) values, stored values
// (stored = (true + shift) × scale) and the normalised values that shaders read from the image's
// texture (stored × GlImage::textureValueScale: v / 255 for unsigned 8 bit, v / 65535 for
// unsigned 16 bit, the stored value itself for the other types).

#include "sdk/lib/image/ImageDescriptor.h"

#include <utility>

namespace Quorvane::GlUtils
{
	double storageToNormalized(const ImageDescriptor& descriptor, double stored);
	double normalizedToStorage(const ImageDescriptor& descriptor, double normalized);
	double originalToNormalized(const ImageDescriptor& descriptor, double original);
	double normalizedToOriginal(const ImageDescriptor& descriptor, double normalized);
	/// Window and level in original values turned into (window, level) in normalised values.
	std::pair<double, double> windowLevelOriginalToNormalized(const ImageDescriptor& descriptor, double window,
															  double level);
}
