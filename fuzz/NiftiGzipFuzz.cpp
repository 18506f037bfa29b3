// Feeds arbitrary bytes, gzip-compressed, to the NIfTI reader as the content of a .nii.gz file,
// so that the header and data parsing behind the decompressor is reached.
#include "FuzzFiles.h"

#include "fuzz/TouchImageSet.h"
#include "sdk/lib/io/NiftiIO.h"

#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const auto path = FuzzFiles::folder() / "input.nii.gz";
	gzFile out = gzopen(path.c_str(), "wb");
	if (!out)
		return 0;
	if (size > 0)
		gzwrite(out, data, unsigned(size));
	gzclose(out);
	auto result = Quorvane::NiftiIO::read(path);
	if (result)
		FuzzTouch::everyElement(*result.value());
	return 0;
}
