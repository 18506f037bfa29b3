/*
 * Turns the argument vector into one filled CommandLine, or into nothing plus an error text, in a
 * single pass from left to right. The first argument picks the command, "run" takes its algorithm
 * id next, and the loop then sorts the rest into options and input files. Options are accepted
 * with every command; the number of files and the PNG path are checked after the loop, once all
 * arguments are read.
 */
#include "host/CommandLine.h"

#include "host/ConsoleLine.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Quorvane::Host
{
	const char* usage()
	{
		return "usage:\n"
			   "  quorvane plugins                      list the loaded plug-ins\n"
			   "  quorvane algorithms [FILE...]         list the algorithms (those fitting FILEs)\n"
			   "  quorvane run ID FILE... [--labels FILE] [--set \"Key=value\"]... [--out DIR]\n"
			   "                                        run one algorithm and write its results\n"
			   "  quorvane slice IMAGE --labels FILE --png FILE [--label N] [--axis 0|1|2] [--index N] [--scale N]\n"
			   "                                        save a slice of IMAGE with the outline of label N\n"
			   "options: --plugins DIR (plug-in folder), --quiet (no progress bar)\n";
	}

	std::optional<CommandLine> CommandLine::parse(int argc, const char* const* argv, std::string& error)
	{
		CommandLine cl;
		if (argc < 2)
		{
			error = "no command given";
			return std::nullopt;
		}
		cl.command = argv[1];
		if (cl.command == "--help" || cl.command == "-h")
			cl.command = "help";
		if (cl.command != "plugins" && cl.command != "algorithms" && cl.command != "run" && cl.command != "slice" &&
			cl.command != "help")
		{
			error = "unknown command '" + cl.command + "'";
			return std::nullopt;
		}

		int i = 2;
		if (cl.command == "run")
		{
			// An option in the id's place is refused, so "run --quiet a" reports a missing id
			// instead of taking "--quiet" as one.
			if (argc < 3 || std::string(argv[2]).rfind("--", 0) == 0)
			{
				error = "run needs an algorithm id";
				return std::nullopt;
			}
			cl.algorithmId = argv[2];
			i = 3;
		}

		// Holds i by reference and moves it onto the value, so the loop's own ++i then steps to
		// the argument after it. The value is taken as it stands, even when it begins with dashes.
		auto needValue = [&](const std::string& option) -> const char* {
			if (i + 1 >= argc)
			{
				error = option + " needs a value";
				return nullptr;
			}
			return argv[++i];
		};

		for (; i < argc; ++i)
		{
			std::string arg = argv[i];
			if (arg == "--labels")
			{
				const char* v = needValue(arg);
				if (!v)
					return std::nullopt;
				// The index is stored before the push, so it names the entry about to be added:
				// "slice a --labels b" gives files {a, b} and labelFiles {1}.
				cl.labelFiles.push_back(cl.files.size());
				cl.files.push_back(v);
			}
			else if (arg == "--set")
			{
				const char* v = needValue(arg);
				if (!v)
					return std::nullopt;
				std::string kv = v;
				// The first '=' splits, so "Key=a=b" sets Key to "a=b", and "Key=" gives an empty
				// value.
				auto eq = kv.find('=');
				if (eq == std::string::npos || eq == 0)
				{
					error = "--set expects \"Key=value\", got '" + kv + "'";
					return std::nullopt;
				}
				cl.settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
			}
			else if (arg == "--out")
			{
				const char* v = needValue(arg);
				if (!v)
					return std::nullopt;
				cl.outputFolder = v;
			}
			else if (arg == "--plugins")
			{
				const char* v = needValue(arg);
				if (!v)
					return std::nullopt;
				cl.pluginFolder = v;
			}
			else if (arg == "--png")
			{
				const char* v = needValue(arg);
				if (!v)
					return std::nullopt;
				cl.pngPath = v;
			}
			else if (arg == "--label" || arg == "--axis" || arg == "--index" || arg == "--scale")
			{
				const char* v = needValue(arg);
				if (!v)
					return std::nullopt;
				struct Range
				{
					int* target;
					int lo, hi;
				};
				const Range range = arg == "--label"   ? Range{&cl.label, 1, 255}
									: arg == "--axis"  ? Range{&cl.axis, 0, 2}
									: arg == "--index" ? Range{&cl.sliceIndex, 0, std::numeric_limits<int>::max()}
													   : Range{&cl.scale, 1, 16};
				int value = 0;
				const char* end = v + std::strlen(v);
				const auto [rest, ec] = std::from_chars(v, end, value);
				// from_chars takes neither leading blanks nor a plus sign. A number too large for
				// int sets ec, and "3x" leaves rest before end. The target keeps its default until
				// all tests pass.
				if (ec != std::errc() || rest != end || value < range.lo || value > range.hi)
				{
					error = arg + " expects a whole number from " + std::to_string(range.lo) + " to " +
							std::to_string(range.hi) + ", got '" + v + "'";
					return std::nullopt;
				}
				*range.target = value;
			}
			else if (arg == "--quiet")
				cl.quiet = true;
			else if (arg.rfind("--", 0) == 0)
			{
				error = "unknown option '" + arg + "'";
				return std::nullopt;
			}
			else
				cl.files.push_back(arg);
		}
		if (cl.command == "run" && cl.files.empty())
		{
			error = "run needs at least one input file";
			return std::nullopt;
		}
		// The label map is counted in files too, so two files with one label index mean exactly
		// one image, in either order.
		if (cl.command == "slice" && (cl.files.size() != 2 || cl.labelFiles.size() != 1 || cl.pngPath.empty()))
		{
			error = "slice needs one image, one label map (--labels FILE) and --png FILE";
			return std::nullopt;
		}
		return cl;
	}

	int fail(const std::string& message)
	{
		printErrorLine(message);
		return 1;
	}
}
