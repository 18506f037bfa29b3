#pragma once
// "quorvane slice": renders one slice of an image with the outline of one label of a label map
// on the same grid, through the GL layer's slice view, and saves it as a PNG laid out as viewers
// of medical images draw it (SliceOrientation.h).

#include "host/CommandLine.h"

namespace Quorvane::Host
{
	/// Returns the process exit code; every failure is one line on standard error.
	int renderSlice(const CommandLine& commandLine);
}
