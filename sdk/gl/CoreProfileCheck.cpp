#include "sdk/gl/CoreProfileCheck.h"

#include <cstdio>

namespace Quorvane::GL
{
	bool offersCoreProfile(const ContextOffer& offer)
	{
		// The shading language version is "<major>.<minor>" with a two-digit minor number, then
		// anything the driver adds.
		int major = 0, minor = 0;
		if (std::sscanf(offer.shadingLanguage.c_str(), "%d.%d", &major, &minor) != 2)
			return false;
		return offer.coreProfile && offer.major * 10 + offer.minor >= 45 && major * 100 + minor >= 450;
	}
}
