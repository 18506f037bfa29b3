#include "sdk/gl/CoreProfileCheck.h"

#include <cstdio>

namespace Quorvane::GL
{
	namespace
	{
		/// "<major>.<minor>" at the start of `text`, then anything the driver adds, as major * 100
		/// + minor; -1 when `text` does not start so.
		int leadingVersion(const std::string& text)
		{
			int major = 0, minor = 0;
			if (std::sscanf(text.c_str(), "%d.%d", &major, &minor) != 2 || major < 0 || minor < 0)
				return -1;
			return major * 100 + minor;
		}
	}

	bool offersCoreProfile(const ContextOffer& offer)
	{
		// The OpenGL version's minor number is one digit ("4.5"), the shading language's two ("4.50").
		return offer.coreProfile && leadingVersion(offer.version) >= 405 && leadingVersion(offer.shadingLanguage) >= 450;
	}
}
