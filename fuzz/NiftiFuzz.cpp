// Feeds arbitrary bytes to the NIfTI reader as the content of a .nii file.
#include "FuzzFiles.h"

#include "fuzz/TouchImageSet.h"
#include "sdk/lib/io/NiftiIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const auto path = FuzzFiles::write("input.nii", {data, size});
	auto result = Quorvane::NiftiIO::read(path);
	if (result)
		FuzzTouch::everyElement(*result.value());
	return 0;
}
