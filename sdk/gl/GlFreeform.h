#pragma once
// A free-hand curve (a lasso when closed), drawn through the points the user traced.

#include "sdk/gl/GlSpline.h"

namespace Quorvane
{
	class GlFreeform : public GlSpline
	{
	public:
		using GlSpline::GlSpline;
		std::string typeName() const override { return "GlFreeform"; }
	};
}
