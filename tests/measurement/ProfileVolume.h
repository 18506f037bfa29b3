#pragma once
// A row of voxels along x, 3 × 3 across, so that a line at y = z = 1 reads exactly the given values.

#include "sdk/lib/data/Data.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <memory>
#include <vector>

namespace Quorvane::Testing
{
	template <typename T>
	std::unique_ptr<SharedImageSet> profileVolume(const std::vector<T>& values)
	{
		auto mem = std::make_shared<TypedImage<T>>(Eigen::Vector3i(int(values.size()), 3, 3));
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 3; ++y)
				for (int x = 0; x < int(values.size()); ++x)
					mem->at(x, y, z) = values[size_t(x)];
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(mem));
		set->setModality(Data::CT);
		return set;
	}
}
