#include "host/ConsoleLine.h"

#include <fmt/format.h>

#include <cstdio>

namespace Quorvane::Host
{
	std::string printable(const std::string& text)
	{
		std::string escaped;
		escaped.reserve(text.size());
		for (const char c : text)
		{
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

	void printErrorLine(const std::string& text)
	{
		std::fflush(stdout);
		std::fprintf(stderr, "quorvane: %s\n", printable(text).c_str());
	}
}
