/*
 * Seals and opens byte blocks with libsodium's secretbox, laid out as nonce, authentication tag
 * and cipher text in one buffer. Both directions derive their offsets from the same two sizes, so
 * a change of layout must be made in both.
 */
#include "sdk/core/Cryptography.h"

#include <sodium.h>

namespace Quorvane::Cryptography
{
	namespace
	{
		constexpr std::size_t nonceSize = crypto_secretbox_NONCEBYTES;
		constexpr std::size_t macSize = crypto_secretbox_MACBYTES;
		static_assert(crypto_secretbox_KEYBYTES == std::tuple_size_v<MonoCypher::Key>);

		bool initialised()
		{
			// The static runs the initialisation once, even with concurrent first calls, and keeps
			// its result.
			static const bool ok = sodium_init() >= 0;
			return ok;
		}
	}

	std::optional<ByteBuffer> MonoCypher::encrypt(ByteBufferView plain, const Key& key)
	{
		if (!initialised())
			return std::nullopt;
		// A message of 10 bytes takes 24 + 16 + 10 = 50.
		ByteBuffer stored(nonceSize + macSize + plain.size());
		// Each call needs a fresh nonce, since repeating one under the same key breaks the
		// encryption.
		randombytes_buf(stored.data(), nonceSize);
		static const std::uint8_t nothing = 0;
		const std::uint8_t* message = plain.isEmpty() ? &nothing : plain.data();
		if (crypto_secretbox_easy(stored.data() + nonceSize, message, plain.size(), stored.data(), key.data()) != 0)
			return std::nullopt;
		return stored;
	}

	std::optional<ByteBuffer> MonoCypher::decrypt(ByteBufferView stored, const Key& key)
	{
		if (!initialised() || stored.size() < nonceSize + macSize)
			return std::nullopt;
		std::size_t plainSize = stored.size() - nonceSize - macSize;
		ByteBuffer plain(plainSize);
		std::uint8_t scratch = 0;
		std::uint8_t* out = plainSize == 0 ? &scratch : plain.data();
		if (crypto_secretbox_open_easy(out, stored.data() + nonceSize, stored.size() - nonceSize, stored.data(),
									   key.data()) != 0)
			return std::nullopt;
		return plain;
	}
}
