/*
 * Compares image information by value over all fields, and copies it while the receiver keeps its
 * own date.
 */
#include "sdk/lib/data/ImageInfoDataComponent.h"

namespace Quorvane
{
	bool ImageInfoDataComponent::operator==(const ImageInfoDataComponent& other) const
	{
		return fields() == other.fields();
	}

	void ImageInfoDataComponent::copyDescriptionFrom(const ImageInfoDataComponent& other)
	{
		const std::string ownDate = date;
		*this = other;
		date = ownDate;
	}
}
