#pragma once
// Sample volumes of a Debian examples package (installed by scripts/setup.sh); the tests that
// read them skip when it is absent.

#include <filesystem>
#include <string>

namespace TestSupport
{
	inline const std::filesystem::path sampleDataDir = "/usr/share/doc/insighttoolkit5-examples/examples/Data";
	/// The three-slice proton-density brain volume that the host tests run on.
	inline const std::string brainSample = (sampleDataDir / "BrainProtonDensity3Slices.mha").string();
}
