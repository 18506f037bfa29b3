#include "sdk/lib/io/GzipDamage.h"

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
		// One byte more makes zlib read on to the stream's end and check it; a byte that is
		// there belongs to data after the image, which readers ignore.
		char next = 0;
		if (gzread(file, &next, 1) < 0)
			return gzipDamage(file);
		return {};
	}
}
