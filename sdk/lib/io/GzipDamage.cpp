#include "sdk/lib/io/GzipDamage.h"

#include <array>

namespace Quorvane
{
	std::string gzipDamage(gzFile file)
	{
		int code = Z_OK;
		const char* reason = gzerror(file, &code);
		if (code != Z_DATA_ERROR)
			return {};
		return std::string("the compressed data are damaged (") + (reason && *reason ? reason : "invalid data") + ")";
	}

	std::string gzipTrailerDamage(gzFile file)
	{
		if (gzdirect(file))
			return {};
		// Read on to the stream's end, dropping what follows the image, so that zlib checks the
		// checksum. Damage in the last symbols may also swallow the checksum: the stream then
		// never ends, which zlib reports as a plain early end of the file.
		std::array<char, 16384> scratch;
		while (gzread(file, scratch.data(), unsigned(scratch.size())) > 0)
		{
		}
		int code = Z_OK;
		gzerror(file, &code);
		if (code == Z_BUF_ERROR)
			return "the compressed data are damaged (the stream ends before its checksum)";
		return gzipDamage(file);
	}
}
