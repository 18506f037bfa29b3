#include "sdk/gl/ThumbnailManager.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <cstring>

namespace Quorvane
{
	ThumbnailManager& ThumbnailManager::instance()
	{
		static ThumbnailManager manager;
		return manager;
	}

	std::unique_ptr<MemImage> ThumbnailManager::renderThumbnail(const SharedImageSet& set, int size,
																const Eigen::Vector4f& background)
	{
		// Beyond this a "thumbnail" is a mistake and would allocate without bound.
		constexpr int maxSize = 4096;
		if (set.empty() || size <= 0 || size > maxSize)
			return nullptr;
		GlSliceView view(size, size);
		// The view only reads the set; display components may be attached to it on first use.
		view.setImageData(const_cast<SharedImageSet*>(&set), 2);
		view.setBackgroundColor(background.cast<double>());
		const QImage image = view.renderImage();
		if (image.isNull())
		{
			QV_LOG(Log::Warning, "GL.ThumbnailManager", "Could not render a thumbnail");
			return nullptr;
		}
		auto result = TypedImage<std::uint8_t>::create(Eigen::Vector3i(size, size, 1), 4);
		if (!result)
			return nullptr;
		for (int y = 0; y < size; ++y)
			std::memcpy(result->pointer() + std::size_t(y) * std::size_t(size) * 4, image.constScanLine(y), std::size_t(size) * 4);
		return result;
	}
}
