#pragma once
// Thresholds and windows given in true values, as tests on stored values. A negative value scale
// runs the stored values the other way round: the side of a threshold and the ends of a window
// turn round with it.

#include "sdk/lib/image/ImageDescriptor.h"

#include <utility>

namespace Quorvane
{
	/// A threshold on stored values: the stored value of a true threshold and the side of it
	/// that holds the true values on the asked side.
	struct StoredThreshold
	{
		double value;
		/// Whether the wanted values lie at or above `value` (else at or below it).
		bool above;
	};

	/// The stored test of "true value above (or below) `original`".
	inline StoredThreshold storedThreshold(const ImageDescriptor& desc, double original, bool above)
	{
		return {desc.originalToStorage(original), desc.scale < 0.0 ? !above : above};
	}

	/// The stored interval of the true values `low` … `high`, its lower end first.
	inline std::pair<double, double> storedRange(const ImageDescriptor& desc, double low, double high)
	{
		const double a = desc.originalToStorage(low), b = desc.originalToStorage(high);
		return desc.scale < 0.0 ? std::pair{b, a} : std::pair{a, b};
	}
}
