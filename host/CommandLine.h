#pragma once
// The host's command line: quorvane plugins | algorithms [FILE...] | run ID FILE... [options] |
// slice IMAGE --labels FILE --png FILE [options]

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Host
{
	struct CommandLine
	{
		std::string command;               ///< "plugins", "algorithms", "run", "slice" or "help"
		std::string algorithmId;           ///< for "run"
		std::vector<std::string> files;    ///< inputs in the given order
		std::vector<size_t> labelFiles;    ///< indices into `files` given with --labels
		std::vector<std::pair<std::string, std::string>> settings; ///< --set Key=value, in order
		std::string outputFolder = "out";
		std::string pluginFolder;          ///< --plugins DIR; empty means the default folder
		bool quiet = false;                ///< --quiet: no progress bar
		// "slice": which plane of the image, which label's outline, and where the PNG goes.
		std::string pngPath;               ///< --png FILE
		int label = 1;                     ///< --label N (1..255)
		int axis = 2;                      ///< --axis 0|1|2 (x, y, z)
		int sliceIndex = -1;               ///< --index N; −1 is the middle slice
		int scale = 1;                     ///< --scale N: screen pixels per voxel (1..16)

		/// Parses argv; on a malformed command line returns nothing and fills `error`.
		static std::optional<CommandLine> parse(int argc, const char* const* argv, std::string& error);
	};

	/// The usage text printed by "help" and on errors.
	const char* usage();

	/// Prints "quorvane: <message>" as one line to standard error and returns the failing exit
	/// status, 1.
	int fail(const std::string& message);
}
