#pragma once
// The GPU sum of an image, per channel (a GlReduction with the sum operation), shareable per
// context through the instance manager.

#include "sdk/gl/GlReduction.h"
#include "sdk/gl/InstanceManager.h"

namespace Quorvane
{
	class GlSumReduction : public GL::InstanceManager<GlSumReduction>, public GlReduction
	{
	public:
		GlSumReduction()
			: GlReduction(GlReduction::Sum)
		{
		}
		~GlSumReduction() override = default;
	};
}
