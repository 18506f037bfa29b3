#include "host/LabelMapInput.h"

#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <fmt/format.h>

#include <cmath>

namespace Quorvane::Host
{
	bool makeLabelMap(SharedImageSet& set, std::string& error)
	{
		if (set.empty())
		{
			error = "it holds no image";
			return false;
		}
		for (int i = 0; i < set.size(); ++i)
		{
			MemImage* mem = set.mem(i);
			if (!mem)
			{
				error = "frame " + std::to_string(i) + " has no pixel data";
				return false;
			}
			ImageDescriptor desc = mem->descriptor();
			if (desc.channels != 1)
			{
				error = "frame " + std::to_string(i) + " has " + std::to_string(desc.channels) + " channels";
				return false;
			}
			if (desc.pixelType == PixelType::UByte && desc.shift == 0.0 && desc.scale == 1.0)
				continue;
			ImageDescriptor labelDesc = desc;
			labelDesc.pixelType = PixelType::UByte;
			labelDesc.shift = 0.0;
			labelDesc.scale = 1.0;
			auto converted = MemImage::create(labelDesc);
			if (!converted)
			{
				error = "not enough memory to convert frame " + std::to_string(i);
				return false;
			}
			for (size_t k = 0; k < mem->elementCount(); ++k)
			{
				const double v = desc.storageToOriginal(mem->valueAt(k));
				if (!(v >= 0.0 && v <= 255.0) || v != std::floor(v))
				{
					// The toolkit sets the user's locale; the message reads the same in every one.
					error = fmt::format("value {:f} is not a label (an integer from 0 to 255)", v);
					return false;
				}
				converted->setValueAt(k, v);
			}
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(converted)));
			frame->setMatrix(set.get(i)->matrix());
			set.replace(i, frame);
		}
		set.setModality(Data::LABEL);
		return true;
	}
}
