#pragma once
// Why the inputs of a run do not fit an algorithm, for its refusal. The factory answers only yes
// or no, so the host names what differs between the inputs (their grids, their frame counts) and
// else tries the inputs changed one way at a time, to say what is too much or missing: an input
// fewer, a plain image read as a label map, a label map added on the first image's grid. The
// factory's compatibility test changes nothing, so trying is safe.

#include "host/CommandLine.h"
#include "sdk/lib/algorithm/AlgorithmFactory.h"

#include <string>

namespace Quorvane
{
	class DataList;
	class SharedImage;
}

namespace Quorvane::Host
{
	/// One clause saying what differs or is missing among `data`, read from the files of `cl`
	/// (the label maps marked by --labels); `descriptor` is the algorithm they do not fit.
	std::string whyInputsDoNotFit(const AlgorithmFactory::Descriptor& descriptor, const CommandLine& cl,
								  const DataList& data);

	/// For frames of the same size on different grids where one of them, read from a PNG, holds
	/// no placement of its own: where that one lies and what to do, as a clause to follow the
	/// mismatch; empty otherwise. `firstName` and `secondName` are the files they were read from.
	std::string placementAdvice(const SharedImage& first, const std::string& firstName, const SharedImage& second,
								const std::string& secondName);
}
