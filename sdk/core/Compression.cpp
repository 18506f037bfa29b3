/*
 * Compresses and decompresses through native zstd contexts that are created on first use and kept
 * until the `Context` is destroyed. Failures come back as 0, false or an empty buffer instead of
 * zstd error codes. Decompressing into a new buffer goes in stages: the sizes are read from the
 * frames, the output is allocated, and the decoded length is compared with the allocated one.
 */
#include "sdk/core/Compression.h"

#include "sdk/core/Log.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <new>

namespace Quorvane::Compression::zstd
{
	namespace
	{
		constexpr const char* category = "Core.Compression";
	}

	std::size_t getMaxCompressedSize(std::size_t size)
	{
		return ZSTD_compressBound(size);
	}

	ByteBuffer decompress(ByteBufferView source)
	{
		Context context;
		return context.decompress(source);
	}

	Context::Context() = default;

	Context::~Context()
	{
		// zstd accepts null in both free functions, so a context that was used in one direction
		// only, or not at all, needs no test here.
		ZSTD_freeCCtx(m_compression);
		ZSTD_freeDCtx(m_decompression);
	}

	std::size_t Context::compressTo(ByteBufferView source, ByteBufferMutableView destination, int level)
	{
		if (!m_compression)
			m_compression = ZSTD_createCCtx();
		if (!m_compression || destination.isEmpty())
			return 0;
		std::size_t n = ZSTD_compressCCtx(m_compression, destination.data(), destination.size(), source.data(),
										  source.size(), level);
		return ZSTD_isError(n) ? 0 : n;
	}

	bool Context::decompressTo(ByteBufferView source, ByteBufferMutableView destination)
	{
		if (!m_decompression)
			m_decompression = ZSTD_createDCtx();
		if (!m_decompression || source.isEmpty())
			return false;
		std::size_t n =
			ZSTD_decompressDCtx(m_decompression, destination.data(), destination.size(), source.data(), source.size());
		// A short output is refused too: 90 bytes decoded into a destination of 100 give false
		// although zstd reports no error.
		return !ZSTD_isError(n) && n == destination.size();
	}

	ByteBuffer Context::decompress(ByteBufferView source)
	{
		if (source.isEmpty())
			return {};
		// The bound comes from the block headers actually present, so a corrupted size field cannot
		// make us allocate more than the data can expand to.
		unsigned long long bound = ZSTD_decompressBound(source.data(), source.size());
		// The sum over all frames in the stream; it is unknown as soon as one frame does not state
		// its size.
		unsigned long long declared = ZSTD_findDecompressedSize(source.data(), source.size());
		if (bound == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_ERROR)
		{
			QV_LOG(Log::Warning, category, "Cannot decompress: the data is not a valid zstd stream");
			return {};
		}
		unsigned long long capacity = declared == ZSTD_CONTENTSIZE_UNKNOWN ? bound : declared;
		if (capacity > bound)
		{
			QV_LOG(Log::Warning, category, "Cannot decompress: the declared size exceeds what the data holds");
			return {};
		}
		ByteBuffer out;
		try
		{
			out = ByteBuffer(static_cast<std::size_t>(capacity));
		}
		catch (const std::bad_alloc&)
		{
			QV_LOG(Log::Error, category, "Cannot decompress: out of memory");
			return {};
		}
		if (!m_decompression)
			m_decompression = ZSTD_createDCtx();
		if (!m_decompression)
			return {};
		std::size_t n = ZSTD_decompressDCtx(m_decompression, out.data(), out.size(), source.data(), source.size());
		if (ZSTD_isError(n))
		{
			QV_LOG(Log::Warning, category, std::string("Cannot decompress: ") + ZSTD_getErrorName(n));
			return {};
		}
		if (n != out.size())
		{
			// With an unknown size the buffer was made as large as the bound, so a shorter output
			// is normal: with a capacity of 131072 and 5000 bytes decoded, the 5000 are copied
			// out.
			if (declared != ZSTD_CONTENTSIZE_UNKNOWN)
			{
				QV_LOG(Log::Warning, category, "Cannot decompress: the output is shorter than declared");
				return {};
			}
			return ByteBuffer::copyFrom(out.data(), n);
		}
		return out;
	}
}
