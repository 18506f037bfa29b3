#pragma once
// The plug-in's resource repository "QuorvaneSeg": its fragment shaders, stored enciphered inside
// the library and deciphered on each request.

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Cryptography.h"
#include "sdk/core/Resource.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Quorvane
{
	class Repository_QuorvaneSeg : public Resource::Repository
	{
	public:
		Repository_QuorvaneSeg();

		std::string name() const override { return "QuorvaneSeg"; }
		/// True for exactly the bare names of the stored resources (no repository prefix).
		bool contains(std::string_view name) const override;
		/// The deciphered resource; nothing for an unknown name, and nothing plus an error message
		/// when its stored bytes do not decipher.
		std::optional<ByteBuffer> query(std::string_view name) const override;

	protected:
		/// Each resource as one or more stored byte ranges, joined in order before deciphering.
		std::unordered_map<std::string, std::vector<ByteBufferView>> resources;
		Cryptography::MonoCypher::Key resourceKey;
	};
}
