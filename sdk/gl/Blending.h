#pragma once
// Sets a blending preset for its lifetime and restores the previous blend state afterwards.

#include "sdk/gl/StateGuard.h"

namespace Quorvane::GL
{
	class Blending
	{
	public:
		enum Preset
		{
			Disabled = 0,
			/// Straight alpha: source · α + destination · (1 − α), alpha accumulated the same way.
			Alpha = 1,
			/// Premultiplied alpha: source + destination · (1 − α).
			Premultiplied = 2,
			/// Sum of source and destination.
			Additive = 3
		};

		explicit Blending(int preset = Alpha);

	private:
		StateGuard m_guard;
	};
}
