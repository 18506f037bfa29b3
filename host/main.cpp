// quorvane: the command-line host. Loads the plug-ins of its plug-in folder and runs their
// algorithms on image files.
#include "sdk/core/Log.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
	if (argc < 2 || std::string(argv[1]) == "--help")
	{
		std::printf("usage: quorvane plugins | algorithms [FILE...] | run ID FILE... [--labels FILE] [--set Key=value]... [--out DIR]\n");
		return argc < 2 ? 1 : 0;
	}
	std::fprintf(stderr, "quorvane: unknown command '%s'\n", argv[1]);
	return 1;
}
