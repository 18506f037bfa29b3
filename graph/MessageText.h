#pragma once
// Log messages of the graph-based algorithms, assembled from mixed parts.

#include <sstream>
#include <string>

namespace Quorvane
{
	/// The parts streamed one after another into one string.
	template <typename... Parts>
	std::string text(const Parts&... parts)
	{
		std::ostringstream s;
		(s << ... << parts);
		return s.str();
	}
}
