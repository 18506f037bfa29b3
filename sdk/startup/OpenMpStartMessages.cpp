#include "sdk/startup/OpenMpStartMessages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

extern char** environ;

namespace
{
	/// Standard error as it was while it is held; -1 when it is not held.
	int heldStandardError = -1;

	/// Whether the user set an OpenMP setting that the runtime reads itself: any but the thread
	/// count and limit, which OpenMpDefaults.cpp reads (and drops) before.
	bool userSetOtherOpenMpSettings()
	{
		for (char** entry = environ; entry && *entry; ++entry)
		{
			const char* text = *entry;
			if (std::strncmp(text, "OMP_NUM_THREADS=", 16) == 0 || std::strncmp(text, "OMP_THREAD_LIMIT=", 17) == 0)
				continue;
			if (std::strncmp(text, "OMP_", 4) == 0 || std::strncmp(text, "GOMP_", 5) == 0)
				return true;
		}
		return false;
	}

	struct LoadedLibraries
	{
		bool runtime = false;  ///< the OpenMP runtime
		bool platform = false; ///< the platform library, whose start gives standard error back
	};

	int noteLoadedLibrary(dl_phdr_info* info, size_t, void* data)
	{
		auto* loaded = static_cast<LoadedLibraries*>(data);
		const char* slash = info->dlpi_name ? std::strrchr(info->dlpi_name, '/') : nullptr;
		const char* name = slash ? slash + 1 : (info->dlpi_name ? info->dlpi_name : "");
		if (std::strncmp(name, "libgomp.so", 10) == 0)
			loaded->runtime = true;
		if (std::strcmp(name, "libQuorvaneLib.so") == 0)
			loaded->platform = true;
		return 0;
	}

	/// Holds standard error in memory before the runtime starts, when the user set one of the
	/// settings it reads itself and the platform library, which gives it back, is loaded too
	/// (every library a program needs is loaded before the first one starts). Runs before the
	/// library's other start-up work, which sets OpenMP settings of its own.
	__attribute__((constructor(101))) void beginOpenMpStartCapture()
	{
		if (!userSetOtherOpenMpSettings())
			return;
		LoadedLibraries loaded;
		dl_iterate_phdr(noteLoadedLibrary, &loaded);
		if (!loaded.runtime || !loaded.platform)
			return;
		// A closed standard error stays closed: the memory would take its number.
		if (fcntl(STDERR_FILENO, F_GETFD) == -1)
			return;
		// Standard error is kept aside first and the memory then takes its number, the lowest one
		// free: the hold takes a single descriptor beyond the three, so that it also holds under
		// the smallest descriptor limit a program can run under.
		std::fflush(stderr);
		const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		if (saved < 0)
			return;
		close(STDERR_FILENO);
		// (A lower number, where standard input or output is closed, is moved to it.)
		const int memory = memfd_create("openmp-start", MFD_CLOEXEC);
		if (memory >= 0 && (memory == STDERR_FILENO || dup2(memory, STDERR_FILENO) == STDERR_FILENO))
		{
			// The memory's own flag would close standard error in a program this one starts.
			if (memory == STDERR_FILENO)
				fcntl(STDERR_FILENO, F_SETFD, 0);
			else
				close(memory);
			heldStandardError = saved;
			return;
		}
		if (memory >= 0)
			close(memory);
		dup2(saved, STDERR_FILENO);
		close(saved);
	}

	/// The variable a line of the runtime's names as one it cannot read ("Invalid value for
	/// environment variable OMP_PLACES"; it misspells the word in some), or null.
	const char* unreadVariable(const char* line)
	{
		static const char* const kWords[] = {" environment variable ", " enviroment variable "};
		for (const char* words : kWords)
			if (const char* at = std::strstr(line, words))
				return at + std::strlen(words);
		return nullptr;
	}

	/// Writes `size` bytes to standard error, as far as it takes them.
	void writeOut(const char* text, size_t size)
	{
		while (size > 0)
		{
			const ssize_t written = write(STDERR_FILENO, text, size);
			if (written <= 0)
				return;
			text += written;
			size -= size_t(written);
		}
	}
}

extern "C" void quorvaneEndOpenMpStartCapture()
{
	if (heldStandardError < 0)
		return;
	std::fflush(stderr);
	const off_t size = lseek(STDERR_FILENO, 0, SEEK_END);
	char* text = size > 0 ? static_cast<char*>(std::malloc(size_t(size) + 1)) : nullptr;
	ssize_t length = text ? pread(STDERR_FILENO, text, size_t(size), 0) : 0;
	if (length < 0)
		length = 0;
	dup2(heldStandardError, STDERR_FILENO);
	close(heldStandardError);
	heldStandardError = -1;
	if (!text)
		return;
	text[length] = '\0';
	// The runtime writes each remark as an empty line and "libgomp: text".
	for (char* line = text; line < text + length;)
	{
		char* end = std::strchr(line, '\n');
		const bool whole = end != nullptr;
		if (!whole)
			end = text + length;
		*end = '\0';
		char* next = whole ? end + 1 : end;
		if (std::strncmp(line, "libgomp: ", 9) == 0)
		{
			if (const char* variable = unreadVariable(line))
			{
				const char* value = std::getenv(variable);
				quorvaneNoteDroppedOpenMpSetting(variable, value ? value : "");
			}
			else
				quorvaneNoteDroppedOpenMpSetting("", line);
		}
		else if (!(*line == '\0' && std::strncmp(next, "libgomp: ", 9) == 0))
		{
			writeOut(line, size_t(end - line));
			if (whole)
				writeOut("\n", 1);
		}
		line = next;
	}
	std::free(text);
}
