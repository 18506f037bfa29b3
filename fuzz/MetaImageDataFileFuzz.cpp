// Feeds arbitrary bytes to the MetaImage reader as a header with a separate data file: the bytes
// up to the first NUL are the header "input.mhd", the rest is written to "data.raw" beside it.
// The folder also holds "outside.raw", a link to a file outside it, which must never be read.
#include "FuzzFiles.h"

#include "fuzz/TouchImageSet.h"
#include "sdk/lib/io/ImageFileIO.h"

#include <algorithm>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool linked = []
	{
		std::error_code ec;
		std::filesystem::create_symlink("/etc/hostname", FuzzFiles::folder() / "outside.raw", ec);
		return true;
	}();
	(void)linked;
	const std::span<const std::uint8_t> bytes(data, size);
	const auto split = std::find(bytes.begin(), bytes.end(), std::uint8_t(0));
	const auto headerSize = std::size_t(split - bytes.begin());
	FuzzFiles::write("data.raw", bytes.subspan(std::min(size, headerSize + 1)));
	const auto path = FuzzFiles::write("input.mhd", bytes.first(headerSize));
	auto result = Quorvane::ImageFileIO::read(path);
	if (result)
		FuzzTouch::everyElement(*result.value());
	return 0;
}
