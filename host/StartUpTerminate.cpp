/*
 * Installs a terminate handler before any library initialiser runs and keeps the previous one,
 * which endStartUpTermination puts back.
 */
#include "host/StartUpTerminate.h"

#include <cstring>
#include <exception>
#include <new>

#include <unistd.h>

namespace
{
	std::terminate_handler runtimeHandler = nullptr;

	[[noreturn]] void endWithOneLine()
	{
		const char* line = "quorvane: a library failed while the program started\n";
		// Null when terminate was called with no exception in flight; the general line then stays.
		if (const std::exception_ptr escaped = std::current_exception())
		{
			try
			{
				std::rethrow_exception(escaped);
			}
			catch (const std::bad_alloc&)
			{
				line = "quorvane: not enough memory\n";
			}
			catch (...)
			{
			}
		}
		// Plain write and _exit skip stdio buffers, exit handlers and static destructors of a
		// half-started process.
		[[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
		::_exit(1);
	}

	void takeStartUpTermination(int, char**, char**)
	{
		runtimeHandler = std::set_terminate(endWithOneLine);
	}

	// Functions in this section run before any library's initialisers (executables only).
	[[gnu::section(".preinit_array"), gnu::used]] void (*const takeAtProcessStart)(int, char**, char**) =
		takeStartUpTermination;
}

namespace Quorvane::Host
{
	void endStartUpTermination()
	{
		std::set_terminate(runtimeHandler);
	}
}
