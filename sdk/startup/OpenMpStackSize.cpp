// A thread stack of the user's (OMP_STACKSIZE, or GOMP_STACKSIZE) that the system cannot give at
// all: the OpenMP runtime would take it, and end the process with a line of its own at the first
// team whose thread cannot get such a stack. It is dropped before the runtime starts instead, so
// its teams get the default stack, and the host names it in a warning (see
// quorvaneDroppedOpenMpSettings()). A value the runtime cannot read is left to it: it says so
// itself.

#include "sdk/startup/MappingProbe.h"
#include "sdk/startup/ThreadAllowance.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>

namespace
{
	/// The bytes `text` asks for, read as the runtime reads a stack size: a decimal number with
	/// blanks around it and one optional unit letter (B, K, M or G, in either case; K without
	/// one); 0 when it is no such size or does not fit.
	uint64_t stackBytes(const char* text)
	{
		while (isspace((unsigned char)*text))
			++text;
		if (!isdigit((unsigned char)*text))
			return 0;
		errno = 0;
		char* end = nullptr;
		const unsigned long long value = std::strtoull(text, &end, 10);
		if (errno != 0)
			return 0;
		while (isspace((unsigned char)*end))
			++end;
		int shift = 10;
		switch (std::tolower((unsigned char)*end))
		{
		case 'b': shift = 0; ++end; break;
		case 'k': shift = 10; ++end; break;
		case 'm': shift = 20; ++end; break;
		case 'g': shift = 30; ++end; break;
		default: break;
		}
		while (isspace((unsigned char)*end))
			++end;
		if (*end != '\0' || value > (UINT64_MAX >> shift))
			return 0;
		return uint64_t(value) << shift;
	}

	/// Whether one thread stack of `bytes` can be had: it is mapped as the C library maps a
	/// thread's stack (writable, memory promised by the system) and released again.
	bool stackCanBeHad(uint64_t bytes)
	{
		return quorvaneMappingCanBeMade(bytes, PROT_READ | PROT_WRITE, MAP_STACK);
	}

	__attribute__((constructor)) void dropStackSizeThatCannotBeHad()
	{
		// The runtime reads GOMP_STACKSIZE only where OMP_STACKSIZE is not set.
		static const char* const kNames[] = {"OMP_STACKSIZE", "GOMP_STACKSIZE"};
		for (const char* name : kNames)
			if (const char* text = std::getenv(name))
			{
				const uint64_t bytes = stackBytes(text);
				if (bytes == 0 || stackCanBeHad(bytes))
					return;
				quorvaneNoteDroppedOpenMpSetting(name, text);
				unsetenv(name);
			}
	}
}
