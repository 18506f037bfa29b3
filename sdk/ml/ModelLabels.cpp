/*
 * Picks the ArgMaxOperation for an output set by the channel count of its first frame; an empty
 * set goes to the default one.
 */
#include "sdk/ml/ModelLabels.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/ml/ArgMaxOperation.h"

namespace Quorvane::ML
{
	std::unique_ptr<SharedImageSet> labelsOfModelOutput(std::unique_ptr<SharedImageSet> output)
	{
		if (!output)
			return nullptr;
		const bool probability = !output->empty() && output->get(0)->descriptor().channels == 1;
		if (probability)
			return ArgMaxOperation({1}, 0.5).process(std::move(output));
		return ArgMaxOperation().process(std::move(output));
	}
}
