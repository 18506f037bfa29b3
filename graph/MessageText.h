#pragma once
// Log messages of the graph-based algorithms, assembled from mixed parts. Numbers are written
// as in the "C" locale (a point before the fraction, no digit grouping) whatever locale the
// program that embeds the library has made its global one.

#include <locale>
#include <sstream>
#include <string>

namespace Quorvane
{
	/// The parts streamed one after another into one string.
	template <typename... Parts>
	std::string text(const Parts&... parts)
	{
		std::ostringstream s;
		s.imbue(std::locale::classic());
		(s << ... << parts);
		return s.str();
	}
}
