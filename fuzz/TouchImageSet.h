#pragma once
// Reads every element of every frame, so that a size mismatch between descriptor and buffer
// shows up under the address sanitizer.

#include "sdk/lib/image/SharedImageSet.h"

namespace FuzzTouch
{
	inline void everyElement(const Quorvane::SharedImageSet& set)
	{
		for (int f = 0; f < set.size(); ++f)
			if (const Quorvane::MemImage* mem = set.mem(f))
			{
				double min = 0, max = 0;
				mem->getRange(min, max);
			}
	}
}
