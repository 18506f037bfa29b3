/*
 * Builds CPU images whose element type is known only at run time: the descriptor is checked first,
 * then a type switch picks the TypedImage instance, and failure comes back as null. The base class
 * keeps the data pointer together with the callback that frees it.
 */
#include "sdk/lib/image/MemImage.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	namespace
	{
		std::unique_ptr<MemImage> make(const ImageDescriptor& descriptor, bool zero)
		{
			if (!descriptor.isValid())
			{
				QV_LOG(Log::Error, "MemImage", "Cannot create an image of invalid size or type: " + descriptor.toString());
				return nullptr;
			}
			std::unique_ptr<MemImage> result;
			// One lambda body is compiled per element type; a half-float descriptor gets the float
			// instance.
			Utils::typeSwitch(descriptor.pixelType, [&]<typename T>() {
				result = zero ? TypedImage<T>::zeros(descriptor) : TypedImage<T>::create(descriptor);
			});
			return result;
		}
	}

	MemImage::MemImage(const ImageDescriptor& descriptor, void* data, Release release)
		: Image(descriptor)
		, m_data(data)
		, m_release(std::move(release))
	{
	}

	MemImage::~MemImage()
	{
		// An empty callback marks borrowed memory, which has to outlive the image.
		if (m_release)
			m_release(m_data);
	}

	std::unique_ptr<MemImage> MemImage::create(const ImageDescriptor& descriptor)
	{
		return make(descriptor, false);
	}

	std::unique_ptr<MemImage> MemImage::zeros(const ImageDescriptor& descriptor)
	{
		return make(descriptor, true);
	}

	std::unique_ptr<MemImage> MemImage::wrap(const ImageDescriptor& descriptor, void* data, Release release)
	{
		if (!descriptor.isValid() || !data)
		{
			QV_LOG(Log::Error, "MemImage", "Cannot wrap memory as an image of " + descriptor.toString());
			// Adopted memory is given back on failure too, so the caller must not free it after
			// either outcome.
			if (data && release)
				release(data);
			return nullptr;
		}
		std::unique_ptr<MemImage> result;
		Utils::typeSwitch(descriptor.pixelType, [&]<typename T>() {
			result = std::make_unique<TypedImage<T>>(descriptor, static_cast<T*>(data), std::move(release));
		});
		return result;
	}

	Eigen::Vector2d MemImage::range(int channel) const
	{
		Eigen::Vector2d r;
		getRange(r[0], r[1], channel);
		return r;
	}
}
