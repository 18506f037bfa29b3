#pragma once
// Shared step of the per-frame operations: a set with the input's metadata and components whose
// frames are made one by one from the input's frames, each keeping its frame's matrix.

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <memory>
#include <string>

namespace Quorvane::ML::internal
{
	/// `make(const MemImage&, int frame)` returns the new CPU frame or null; null from any frame
	/// (or an input frame without CPU image) fails the whole set, logged under `category`.
	template <typename Make>
	std::unique_ptr<SharedImageSet> mapFrames(const SharedImageSet& input, const std::string& category, Make&& make)
	{
		auto output = input.clone(SharedImageSet::NoFrames);
		if (!output)
			return nullptr;
		for (int i = 0; i < input.size(); ++i)
		{
			const MemImage* source = input.mem(i);
			std::unique_ptr<MemImage> frame = source ? make(*source, i) : nullptr;
			if (!frame)
			{
				QV_LOG(Log::Error, category, "Cannot process frame " + std::to_string(i) + " of the input");
				return nullptr;
			}
			output->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(frame))), input.matrix(i));
		}
		return output;
	}
}
