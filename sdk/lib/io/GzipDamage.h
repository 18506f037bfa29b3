#pragma once
// Tells gzip data that are damaged from data that end early: zlib reports both as a short read.

#include <zlib.h>

#include <string>

namespace Quorvane
{
	/// After a read through `file` stopped short: "the compressed data are damaged (<zlib's
	/// reason>)" when zlib found the data corrupt (a wrong checksum, an invalid block); empty
	/// otherwise (the data simply end).
	std::string gzipDamage(gzFile file);

	/// Whether the gzip data of `file` are sound up to their end, after everything wanted was
	/// read: zlib checks the checksum only where the stream ends, which a reader that stops at
	/// the last byte it needs never reaches; the rest of the stream is read and dropped. A stream
	/// that ends before its checksum is damaged. Empty when sound (or not compressed), else why not.
	std::string gzipTrailerDamage(gzFile file);
}
