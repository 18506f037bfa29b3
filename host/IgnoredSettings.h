#pragma once
// Settings of the user's environment that a runtime or driver of the process could not use and
// that were taken out before it read them: the OpenMP runtime's (taken out while the libraries
// start) and the graphics driver's (taken out by the host before the driver starts). Either
// would otherwise print lines of its own on every run, or end the run. After a command that
// succeeded the host names each in one warning (a failure is its own line alone).

#include <string>

namespace Quorvane::Host
{
	/// Takes `name` out of the environment, to be named in a warning saying `why` it is ignored.
	/// Nothing happens when it is not set.
	void ignoreSetting(const std::string& name, const std::string& why);

	/// One warning for each setting that was ignored, the OpenMP runtime's included, and one for
	/// each remark of the OpenMP runtime while it started.
	void warnAboutIgnoredSettings();
}
