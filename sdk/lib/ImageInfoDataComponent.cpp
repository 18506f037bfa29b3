/*
 * Copies everything from another component except the date, which is saved and restored around the
 * assignment.
 */
#include "sdk/lib/ImageInfoDataComponent.h"

namespace Quorvane
{
	void ImageInfoDataComponent::copyDescriptionFrom(const ImageInfoDataComponent& other)
	{
		const std::string ownDate = date;
		*this = other;
		date = ownDate;
	}
}
