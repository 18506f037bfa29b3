#pragma once
// What the plug-in loader checks of a library file before it maps it: a file cut short (an
// interrupted copy) is mapped whole by the dynamic loader, which then reads beyond its end and
// ends the process with a bus error.

#include <string>

namespace Quorvane::Host
{
	/// Empty when the file is not an ELF file (the dynamic loader refuses those itself) or holds
	/// every byte its ELF header and program headers claim; otherwise why it is refused.
	std::string pluginFileShortfall(const std::string& path);
}
