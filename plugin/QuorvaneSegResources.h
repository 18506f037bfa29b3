#pragma once
// The plug-in's embedded resources as the build stores them: every file of resources/QuorvaneSeg/
// enciphered under the built-in key (generated source, see plugin/tools/EncipherResources.cpp).

#include "sdk/core/Cryptography.h"

#include <array>
#include <cstddef>
#include <span>

namespace Quorvane::QuorvaneSegResources
{
	struct Entry
	{
		const char* name;
		const unsigned char* data;
		std::size_t size;
	};

	/// Every stored resource, in file-name order.
	std::span<const Entry> all();
	/// The key the resources are enciphered with.
	extern const Cryptography::MonoCypher::Key key;
}
