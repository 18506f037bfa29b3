#pragma once
// Sample volumes of a Debian examples package (installed by scripts/setup.sh); the tests that
// read them skip when it is absent.

#include <filesystem>

namespace TestSupport
{
	inline const std::filesystem::path sampleDataDir = "/usr/share/doc/insighttoolkit5-examples/examples/Data";
}
