// Gives standard error back once the OpenMP runtime has started: this library needs the runtime,
// so it starts after it (see sdk/startup/OpenMpStartMessages.h). The start-up library is found
// at run time rather than linked: a library that needs it would start it after the runtime,
// too late for the settings it makes before the runtime reads them.
#include "sdk/startup/OpenMpStartMessages.h"

extern "C" void quorvaneEndOpenMpStartCapture() __attribute__((weak));

namespace
{
	__attribute__((constructor)) void endOpenMpStartCapture()
	{
		if (quorvaneEndOpenMpStartCapture)
			quorvaneEndOpenMpStartCapture();
	}
}
