/*
 * Exercises authenticated encryption with MonoCypher: encrypt stores the cipher text behind 40
 * extra bytes, and decrypt gives back the plain text, or nothing when the data or the key does not
 * fit. A small helper derives repeatable keys, so the stored bytes differ between calls only
 * through the nonce.
 */
#include "sdk/core/Cryptography.h"

#include <gtest/gtest.h>

#include <string>

using namespace Quorvane;
using Cryptography::MonoCypher;

namespace
{
	MonoCypher::Key makeKey(std::uint8_t seed)
	{
		MonoCypher::Key key;
		// The bytes step by 13 and wrap at 256; seed 1 gives 1, 14, 27 and so on. The first byte
		// equals the seed, so different seeds give different keys.
		for (size_t i = 0; i < key.size(); ++i)
			key[i] = static_cast<std::uint8_t>(seed + 13 * i);
		return key;
	}

	const std::string shaderText = "void main() { gl_FragColor = vec4(1.0); }";
}

TEST(Cryptography, DecryptRestoresWhatWasEncrypted)
{
	auto key = makeKey(1);
	auto stored = MonoCypher::encrypt({shaderText.data(), shaderText.size()}, key);
	ASSERT_TRUE(stored);
	EXPECT_GT(stored->size(), shaderText.size());
	EXPECT_EQ(stored->view().size() - shaderText.size(), 40u); // nonce and authentication tag
	auto plain = MonoCypher::decrypt(*stored, key);
	ASSERT_TRUE(plain);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain->data()), plain->size()), shaderText);

	// A fresh nonce each time: the same text never gives the same stored bytes.
	auto again = MonoCypher::encrypt({shaderText.data(), shaderText.size()}, key);
	EXPECT_FALSE(*again == stored->view());
}

TEST(Cryptography, EmptyPlainTextRoundTrips)
{
	auto key = makeKey(2);
	auto stored = MonoCypher::encrypt(ByteBufferView(), key);
	ASSERT_TRUE(stored);
	auto plain = MonoCypher::decrypt(*stored, key);
	// Empty plain text must stay distinct from a refusal: the result is set, and the buffer in it
	// is empty.
	ASSERT_TRUE(plain);
	EXPECT_TRUE(plain->isEmpty());
}

TEST(Cryptography, AlteredShortOrForeignDataGivesNothing)
{
	auto key = makeKey(3);
	auto stored = MonoCypher::encrypt({shaderText.data(), shaderText.size()}, key);
	ASSERT_TRUE(stored);
	// One flipped bit in the nonce, in the tag, in the first and in the last cipher byte.
	for (size_t position : {size_t(0), size_t(30), size_t(40), stored->size() - 1})
	{
		SCOPED_TRACE(position);
		ByteBuffer altered = stored->view().copy();
		// Working on a copy keeps the stored data intact for the next position.
		altered.data()[position] ^= 0x01;
		EXPECT_FALSE(MonoCypher::decrypt(altered, key));
	}
	EXPECT_FALSE(MonoCypher::decrypt(*stored, makeKey(4)));
	// One byte less than the 40 of nonce and tag, so not even an empty message fits.
	EXPECT_FALSE(MonoCypher::decrypt({stored->data(), 39}, key));
	EXPECT_FALSE(MonoCypher::decrypt({stored->data(), stored->size() - 1}, key));
	EXPECT_FALSE(MonoCypher::decrypt(ByteBufferView(), key));
}
