// Feeds arbitrary bytes to the MetaImage reader as the content of an .mha file. Separate data
// files are not reachable from here, so only LOCAL data is exercised.

#include "sdk/core/Log.h"
#include "sdk/lib/io/MetaImageIO.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = []
	{
		Quorvane::Log::setConsoleEnabled(false);
		return true;
	}();
	(void)quiet;
	const std::span<const std::byte> content(reinterpret_cast<const std::byte*>(data), size);
	auto result = Quorvane::MetaImageReader::parse(content, {});
	if (result)
	{
		// Build the image set and touch every element so that a size mismatch shows up.
		auto set = Quorvane::MetaImageIO::toImageSet(result.take());
		if (set)
			for (int f = 0; f < set.value()->size(); ++f)
			{
				double min = 0, max = 0;
				set.value()->mem(f)->getRange(min, max);
			}
	}
	return 0;
}
