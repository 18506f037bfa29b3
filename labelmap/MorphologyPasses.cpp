/*
 * Splits a dilation or erosion into successive square passes and writes each result back into the
 * image, so that the next pass builds on it.
 */
#include "labelmap/MorphologyPasses.h"

#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"

#include <algorithm>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr int largestPass = 5;
	}

	void morphologyInPasses(TypedImage<std::uint8_t>& image, bool dilate, int size)
	{
		for (int rest = size; rest > 0;)
		{
			// Square passes add up: sizes 5 and 2 in turn reach 7 pixels.
			const int step = std::min(rest, largestPass);
			auto result = MorphologicalOperationsAlgorithm::apply(
				image, dilate ? MorphologicalOperationsAlgorithm::Dilation : MorphologicalOperationsAlgorithm::Erosion, step,
				MorphologicalOperationsAlgorithm::Chebyshev);
			if (!result)
				return;
			std::copy_n(static_cast<const std::uint8_t*>(result->pointer()), image.elementCount(), image.pointer());
			rest -= step;
		}
	}
}
