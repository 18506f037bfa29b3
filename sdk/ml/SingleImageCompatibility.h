#pragma once
// The compatibility hook shared by the model algorithms: they run on exactly one non-empty image set.

#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane::ML
{
	/// True when `data` is one non-empty image set; with `algorithm`, also constructs T on it there.
	template <typename T>
	bool createOnSingleImage(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		const SharedImageSet* image = data.getImage();
		if (!image || image->empty())
			return false;
		if (algorithm)
			*algorithm = new T(image);
		return true;
	}
}
