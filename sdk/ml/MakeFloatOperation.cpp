/*
 * Makes float frames by applying createFloatAboutReference() to each frame through mapFrames().
 */
#include "sdk/ml/MakeFloatOperation.h"

#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"
#include "sdk/ml/FrameMapping.h"

namespace Quorvane::ML
{
	MakeFloatOperation::MakeFloatOperation()
		: Operation("MakeFloat")
	{
	}

	std::unique_ptr<SharedImageSet> MakeFloatOperation::process(std::unique_ptr<SharedImageSet> input)
	{
		// A null set passes through as null, so a failed clone needs no check by the caller.
		if (!input)
			return nullptr;
		return internal::mapFrames(*input, "ML." + name(), [](const MemImage& frame, int) -> std::unique_ptr<MemImage> {
			return ImageProcessing::createFloatAboutReference(frame);
		});
	}
}
