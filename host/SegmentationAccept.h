#pragma once
// Algorithms whose result waits for a panel's accept: they mark the outline of a shown result in
// the label map with tentative labels until the panel accepts or clears it, and say so through
// the setting "Auto-Accept Segmentation". The command line has no panel, and a tentative mark
// written to a file cannot be told from a label: the host accepts unless the user turns the
// setting off, and then gives the label maps back as they were.

#include "host/AlgorithmSettings.h"

#include <string>

namespace Quorvane
{
	class Algorithm;
}

namespace Quorvane::Host
{
	inline constexpr const char* autoAcceptKey = "Auto-Accept Segmentation";

	/// The user's settings, preceded by the host's accept for an algorithm that waits for one and
	/// was given none.
	Settings withHostAccept(const Algorithm& algorithm, const Settings& settings);

	/// Whether the configured algorithm leaves its result to a panel's accept.
	bool leavesResultUnaccepted(const Algorithm& algorithm);

	/// The warning for an input given back as it was since the result was not accepted.
	std::string unacceptedWarning(const std::string& inputFile, const std::string& writtenFile);
}
