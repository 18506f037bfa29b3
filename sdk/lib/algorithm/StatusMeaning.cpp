/*
 * Maps a status code to a clause that can follow the algorithm's name in a message, without
 * keeping any state.
 */
#include "sdk/lib/algorithm/StatusMeaning.h"

#include "sdk/lib/algorithm/Algorithm.h"

namespace Quorvane
{
	std::string statusMeaning(int status)
	{
		switch (status)
		{
		case Algorithm::Error: return "a step of its computation failed";
		case Algorithm::InvalidInput: return "the inputs or settings do not suit it";
		case Algorithm::IncompleteInput: return "something it needs is missing";
		case Algorithm::OutOfMemoryHost: return "not enough memory";
		case Algorithm::OutOfMemoryGpu: return "not enough GPU memory";
		case Algorithm::UnsupportedGpu: return "the GPU does not support it";
		case Algorithm::AbortedByUser: return "it was aborted";
		// Codes not listed above end here, so a caller gets text for any integer.
		default: return "an algorithm-specific failure";
		}
	}
}
