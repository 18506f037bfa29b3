/*
 * Sets up resampling between grids: `resampleOnto` passes the target grid to
 * ResampleToInputOperation as a component of the set, and `gridOfSize` builds a set that can serve
 * as such a target.
 */
#include "sdk/ml/GridResampling.h"

#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/ml/ReferenceImageDataComponent.h"
#include "sdk/ml/ResampleToInputOperation.h"

namespace Quorvane::ML
{
	std::unique_ptr<SharedImageSet> resampleOnto(const SharedImageSet& input, const SharedImageSet& reference,
												  Progress* progress)
	{
		// The reference is attached to a clone, so the caller's set gains no component; the clone
		// shares the frames.
		auto shared = input.clone(SharedImageSet::ShareFrames | SharedImageSet::NoComponents);
		if (!shared)
			return nullptr;
		shared->components().add(std::make_unique<ReferenceImageDataComponent>(&reference));
		return ResampleToInputOperation(progress).process(std::move(shared));
	}

	std::unique_ptr<SharedImageSet> gridOfSize(const SharedImageSet& input, const Eigen::Vector3i& size)
	{
		auto grid = std::make_unique<SharedImageSet>();
		for (int i = 0; i < input.size(); ++i)
		{
			const ImageDescriptor source = input.get(i)->descriptor();
			ImageDescriptor desc(PixelType::UByte, size, 1);
			const Eigen::Vector3d extent = source.extent();
			// An extent of 200 over 100 voxels gives a spacing of 2, so every entry of `size` must
			// be above zero.
			desc.setSpacing(extent.cwiseQuotient(size.cast<double>()), source.isMetric);
			auto frame = std::make_shared<SharedImage>(desc);
			grid->add(frame, input.matrix(i));
		}
		return grid;
	}
}
