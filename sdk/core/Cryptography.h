#pragma once
// Authenticated symmetric encryption of byte blocks (XSalsa20-Poly1305). The stored form is a
// random nonce followed by the authenticated cipher text; any change to it makes decryption fail.

#include "sdk/core/ByteBuffer.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Quorvane::Cryptography
{
	class MonoCypher
	{
	public:
		using Key = std::array<std::uint8_t, 32>;

		/// The stored form of `plain` under `key`; nothing when the cipher cannot be initialised.
		static std::optional<ByteBuffer> encrypt(ByteBufferView plain, const Key& key);
		/// The plain bytes, or nothing when `stored` is too short, was altered or used another key.
		static std::optional<ByteBuffer> decrypt(ByteBufferView stored, const Key& key);
	};
}
