/*
 * Writes error lines and a progress bar to standard error under one mutex, which also guards the
 * flag telling whether a bar is unfinished, so an error line can first move below it.
 */
#include "host/ConsoleLine.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace Quorvane::Host
{
	std::string printable(const std::string& text)
	{
		std::string escaped;
		escaped.reserve(text.size());
		for (const char c : text)
		{
			// Where char is signed, bytes from 0x80 up are negative; unsigned, they pass the test
			// below and UTF-8 text stays unescaped.
			const auto byte = static_cast<unsigned char>(c);
			if (byte >= 0x20 && byte != 0x7f)
				escaped += c;
			else if (c == '\n')
				escaped += "\\n";
			else if (c == '\r')
				escaped += "\\r";
			else if (c == '\t')
				escaped += "\\t";
			else
				escaped += fmt::format("\\x{:02x}", byte);
		}
		return escaped;
	}

	namespace
	{
		std::mutex g_consoleMutex;
		/// Whether standard error's current line holds an unfinished bar.
		bool g_barOpen = false;
	}

	void printErrorLine(const std::string& text)
	{
		const std::lock_guard lock(g_consoleMutex);
		std::fflush(stdout);
		std::fprintf(stderr, "%squorvane: %s\n", g_barOpen ? "\n" : "", printable(text).c_str());
		g_barOpen = false;
	}

	void drawBarLine(const std::string& bar, bool finished)
	{
		const std::lock_guard lock(g_consoleMutex);
		std::fprintf(stderr, "\r%s%s", bar.c_str(), finished ? "\n" : "");
		std::fflush(stderr);
		g_barOpen = !finished;
	}
}
