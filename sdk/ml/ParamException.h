#pragma once

#include <stdexcept>

namespace Quorvane::ML
{
	/// Thrown when a required parameter is missing from a record or its text does not convert.
	class ParamException : public std::runtime_error
	{
	public:
		using std::runtime_error::runtime_error;
	};
}
