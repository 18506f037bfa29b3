#pragma once
// The compatibility hook of the vessel algorithms: they run on the first frame of exactly one
// non-empty volume.

#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	/// True when `data` is one non-empty volume; with `algorithm`, also constructs T on its first frame.
	template <typename T>
	bool createOnSingleVolume(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::VOLUME);
		if (!set || set->empty())
			return false;
		if (algorithm)
			*algorithm = new T(set->get(0));
		return true;
	}
}
