// Feeds arbitrary bytes to the PNG reader as the content of a .png file.
#include "FuzzFiles.h"

#include "fuzz/TouchImageSet.h"
#include "sdk/lib/io/PngIO.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const auto path = FuzzFiles::write("input.png", {data, size});
	auto result = Quorvane::PngIO::read(path);
	if (result)
		FuzzTouch::everyElement(*result.value());
	return 0;
}
