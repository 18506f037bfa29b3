#pragma once
// The host's command line: quorvane plugins | algorithms [FILE...] | run ID FILE... [options]

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Host
{
	struct CommandLine
	{
		std::string command;               ///< "plugins", "algorithms", "run" or "help"
		std::string algorithmId;           ///< for "run"
		std::vector<std::string> files;    ///< inputs in the given order
		std::vector<size_t> labelFiles;    ///< indices into `files` given with --labels
		std::vector<std::pair<std::string, std::string>> settings; ///< --set Key=value, in order
		std::string outputFolder = "out";
		std::string pluginFolder;          ///< --plugins DIR; empty means the default folder
		bool quiet = false;                ///< --quiet: no progress bar

		/// Parses argv; on a malformed command line returns nothing and fills `error`.
		static std::optional<CommandLine> parse(int argc, const char* const* argv, std::string& error);
	};

	/// The usage text printed by "help" and on errors.
	const char* usage();
}
