#pragma once
// What an algorithm's failure status says, for a failure that logged no cause of its own.

#include <string>

namespace Quorvane
{
	/// The meaning of a failure status of `Algorithm::Status` ("not enough memory"), or of a code
	/// of the algorithm's own.
	std::string statusMeaning(int status);
}
