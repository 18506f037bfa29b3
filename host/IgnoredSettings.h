#pragma once
// Settings of the user's environment that were taken out before a runtime or driver of the
// process read them: the OpenMP thread count, limit or stack that the teams cannot be sized by or
// given (taken out while the libraries start) and a change of the graphics driver's extensions
// (taken out by the host before the driver starts). After a command that succeeded the host names
// each in one warning (a failure is its own line alone).

#include <string>

namespace Quorvane::Host
{
	/// Takes `name` out of the environment, to be named in a warning saying `why` it is ignored.
	/// Nothing happens when it is not set.
	void ignoreSetting(const std::string& name, const std::string& why);

	/// One warning for each setting that was ignored, the OpenMP runtime's included.
	void warnAboutIgnoredSettings();
}
