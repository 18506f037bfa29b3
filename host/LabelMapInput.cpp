/*
 * Refuses an empty set, converts the pixel storage, and sets the LABEL modality only once that
 * conversion has succeeded.
 */
#include "host/LabelMapInput.h"

#include "sdk/lib/image/LabelStorage.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane::Host
{
	bool makeLabelMap(SharedImageSet& set, std::string& error)
	{
		if (set.empty())
		{
			error = "it holds no image";
			return false;
		}
		if (!LabelStorage::storeAsLabels(set, error))
			return false;
		set.setModality(Data::LABEL);
		return true;
	}
}
