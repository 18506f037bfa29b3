#include "interactive/LabelMapCompatibility.h"

#include "sdk/lib/ImageInfoDataComponent.h"
#include "sdk/lib/ImageProcessing.h"
#include "sdk/lib/SharedImageSet.h"
#include "sdk/lib/TypedImage.h"

#include <algorithm>
#include <ctime>
#include <new>

namespace Quorvane::Seg
{
	namespace
	{
		bool topDown(const SharedImageSet& set)
		{
			bool value = false;
			set.properties().param("topDown", value);
			return value;
		}

		std::string today()
		{
			const std::time_t now = std::time(nullptr);
			std::tm local{};
			localtime_r(&now, &local);
			char buffer[20] = {};
			std::strftime(buffer, sizeof(buffer), "%Y%m%d", &local);
			return buffer;
		}
	}

	int isCompatibleLabelMap(const SharedImageSet& image, const SharedImageSet& labels, bool relaxed)
	{
		if (!relaxed)
		{
			if (labels.modality() != Data::LABEL)
				return NotLabelModality;
			if (labels.size() != image.size())
				return FrameCountMismatch;
		}
		const int n = std::min(image.size(), labels.size());
		for (int i = 0; i < n; ++i)
		{
			const Image* label = labels.img(i);
			const Image* reference = image.img(i);
			if (!label || label->type() != PixelType::UByte)
				return NotUnsigned8Bit;
			if (label->channels() != 1)
				return NotOneChannel;
			if (!Image::compatible(reference, label, true, false, true))
				return GridMismatch;
			if (!relaxed && reference->spacing() != label->spacing())
				return SpacingMismatch;
		}
		return Compatible;
	}

	void ensureCompatibleLabelMap(const SharedImageSet& image, SharedImageSet& labels)
	{
		const bool referenceTopDown = topDown(image);
		if (referenceTopDown != topDown(labels))
		{
			const Image* focused = image.img(-1);
			if (image.modality() == Data::ULTRASOUND && focused && focused->slices() <= 1 && focused->height() >= 2)
			{
				for (int i = 0; i < labels.size(); ++i)
					if (MemImage* frame = labels.mem(i))
					{
						ImageProcessing::computeFlipped(*frame, 1);
						labels.get(i)->setDirtyMem();
					}
			}
			labels.properties().setParam("topDown", referenceTopDown);
		}

		while (labels.size() > image.size())
			labels.removeLast();
		for (int i = labels.size(); i < image.size(); ++i)
		{
			const Image* reference = image.img(i);
			ImageDescriptor desc(PixelType::UByte, reference->dimensions(), 1);
			desc.setSpacing(reference->spacing(), reference->isMetric());
			std::shared_ptr<MemImage> zeros = TypedImage<unsigned char>::zeros(desc);
			if (!zeros)
				throw std::bad_alloc();
			auto frame = std::make_shared<SharedImage>(std::move(zeros));
			labels.add(frame, image.matrix(i));
		}
		labels.setModality(Data::LABEL);
		for (int j = 0; j < labels.size(); ++j)
		{
			const Image* reference = image.img(j);
			labels.get(j)->setSpacing(reference->spacing(), reference->isMetric());
			labels.get(j)->setMatrix(image.matrix(j));
		}

		if (const auto* info = image.components().get<ImageInfoDataComponent>())
		{
			auto& target = labels.components().getOrCreate<ImageInfoDataComponent>();
			target.copyDescriptionFrom(*info);
			target.date = today();
		}
	}

	std::unique_ptr<SharedImageSet> createCompatibleLabelMap(const SharedImageSet& image)
	{
		auto labels = std::make_unique<SharedImageSet>();
		ensureCompatibleLabelMap(image, *labels);
		return labels;
	}

	Eigen::Vector3d getPixelCoordinatesAt(const SharedImage& frame, const Eigen::Vector3d& world)
	{
		return frame.worldToPixel(world) + Eigen::Vector3d::Constant(0.5);
	}

	std::optional<uint8_t> getValueAt(const SharedImage& frame, const Eigen::Vector3d& world)
	{
		const Eigen::Vector3d p = getPixelCoordinatesAt(frame, world);
		const auto* image = dynamic_cast<const TypedImage<unsigned char>*>(frame.mem());
		if (!image)
			return std::nullopt;
		// Truncation toward zero: −0.2 still reads pixel 0.
		const int x = int(p.x()), y = int(p.y()), z = int(p.z());
		if (x < 0 || y < 0 || z < 0 || x >= image->width() || y >= image->height() || z >= image->slices() ||
			image->channels() < 1)
			return std::nullopt;
		return image->at(x, y, z, 0);
	}
}
