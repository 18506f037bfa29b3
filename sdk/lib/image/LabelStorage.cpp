/*
 * Converts the frames of a set to plain byte labels, working on true values rather than stored
 * ones. labelFramesOf builds the new frames without touching the set, and storeAsLabels then swaps
 * them in. The first frame that cannot be converted ends the work with a reason in the error text.
 */
#include "sdk/lib/image/LabelStorage.h"

#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <fmt/format.h>

#include <cmath>

namespace Quorvane::LabelStorage
{
	namespace
	{
		/// A voxel's value as it is: the shortest text that reads back as it, in the precision it
		/// is held in (a float voxel of 1e-7 is "1e-07", not the double nearest that float), the
		/// same whatever the global locale.
		std::string refusedValueText(double value, const ImageDescriptor& desc)
		{
			// With a shift or scale the value was computed in double, so printing it as a float
			// could hide the digits that caused the refusal.
			const bool heldAsFloat = (desc.pixelType == PixelType::Float || desc.pixelType == PixelType::HFloat) &&
									 desc.shift == 0.0 && desc.scale == 1.0;
			return heldAsFloat ? fmt::format("{}", float(value)) : fmt::format("{}", value);
		}
	}

	std::optional<std::vector<std::shared_ptr<SharedImage>>> labelFramesOf(const SharedImageSet& set, std::string& error)
	{
		std::vector<std::shared_ptr<SharedImage>> frames;
		for (int i = 0; i < set.size(); ++i)
		{
			const MemImage* mem = set.mem(i);
			if (!mem)
			{
				error = "frame " + std::to_string(i) + " has no pixel data";
				return std::nullopt;
			}
			const ImageDescriptor desc = mem->descriptor();
			if (desc.channels != 1)
			{
				error = "frame " + std::to_string(i) + " has " + std::to_string(desc.channels) + " channels";
				return std::nullopt;
			}
			if (desc.pixelType == PixelType::UByte && desc.shift == 0.0 && desc.scale == 1.0)
			{
				// The null keeps positions aligned with the set, which storeAsLabels relies on
				// when it replaces by index.
				frames.push_back(nullptr);
				continue;
			}
			ImageDescriptor labelDesc = desc;
			labelDesc.pixelType = PixelType::UByte;
			labelDesc.shift = 0.0;
			labelDesc.scale = 1.0;
			auto converted = MemImage::create(labelDesc);
			if (!converted)
			{
				error = "not enough memory to convert frame " + std::to_string(i);
				return std::nullopt;
			}
			for (size_t k = 0; k < mem->elementCount(); ++k)
			{
				const double v = desc.storageToOriginal(mem->valueAt(k));
				// The negated range test also catches NaN, which fails both comparisons. With
				// scale 2 and shift 0, a stored 6 becomes label 3, while 7 gives 3.5 and is
				// refused.
				if (!(v >= 0.0 && v <= 255.0) || v != std::floor(v))
				{
					error = fmt::format("value {} is not a label (an integer from 0 to 255)", refusedValueText(v, desc));
					return std::nullopt;
				}
				converted->setValueAt(k, v);
			}
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(converted)));
			// The matrix is not part of the descriptor, so it is carried over separately to keep
			// the frame's place in the world.
			frame->setMatrix(set.get(i)->matrix());
			frames.push_back(std::move(frame));
		}
		return frames;
	}

	bool storeAsLabels(SharedImageSet& set, std::string& error)
	{
		// All frames are converted before the first is replaced, so a failure leaves the set
		// unchanged.
		const auto frames = labelFramesOf(set, error);
		if (!frames)
			return false;
		for (int i = 0; i < int(frames->size()); ++i)
			if (const auto& frame = (*frames)[size_t(i)])
				set.replace(i, frame);
		return true;
	}
}
