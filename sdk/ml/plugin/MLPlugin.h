#pragma once
// The machine-learning plug-in "Quorvane.ML": its operations are linked directly by the plug-ins
// that use them; its algorithms are registered through its own factory.

#include "sdk/lib/algorithm/QuorvaneLibPlugin.h"

namespace Quorvane::ML
{
	class MLPlugin : public QuorvaneLibPlugin
	{
	public:
		std::string author() const override { return "Quorvane Imaging"; }
		std::string description() const override { return "Machine-learning operations and models"; }
		int init() override;
		static const char* id() { return "Quorvane.ML"; }
	};
}
