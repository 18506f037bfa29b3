#pragma once
// zstd compression of byte blocks. A context keeps zstd's working memory between calls; it is
// not thread-safe, so each thread uses its own.

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Utils.h"

#include <cstddef>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace Quorvane::Compression::zstd
{
	/// The largest size that compressing `size` bytes can produce.
	std::size_t getMaxCompressedSize(std::size_t size);

	/// Decompresses a whole zstd stream with a temporary context (see `Context::decompress`).
	ByteBuffer decompress(ByteBufferView source);

	class Context : public Utils::NotCopyable
	{
	public:
		Context();
		~Context();

		/// Compresses `source` into `destination`; returns the compressed size, or 0 when
		/// `destination` is too small (or compression failed).
		std::size_t compressTo(ByteBufferView source, ByteBufferMutableView destination, int level = 1);

		/// Decompresses `source` into `destination`; true only when the output fills `destination`
		/// exactly. Corrupted input, a too small and a too large destination give false.
		bool decompressTo(ByteBufferView source, ByteBufferMutableView destination);

		/// Decompresses `source` into a new buffer of the size its frames declare; an empty buffer
		/// when the input is not valid zstd data.
		ByteBuffer decompress(ByteBufferView source);

	private:
		ZSTD_CCtx_s* m_compression = nullptr;
		ZSTD_DCtx_s* m_decompression = nullptr;
	};
}
