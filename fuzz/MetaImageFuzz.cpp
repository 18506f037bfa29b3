// Feeds arbitrary bytes to the MetaImage reader as the content of an .mha file. Separate data
// files are not reachable from here, so only LOCAL data is exercised.

#include "sdk/core/Log.h"
#include "sdk/lib/MetaImageReader.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static const bool quiet = [] {
		Quorvane::Log::setConsoleEnabled(false);
		return true;
	}();
	(void)quiet;
	const std::span<const std::byte> content(reinterpret_cast<const std::byte*>(data), size);
	auto result = Quorvane::MetaImageReader::parse(content, {});
	if (result)
	{
		// Touch every byte so that a size mismatch shows up under the address sanitizer.
		volatile std::byte sink{};
		for (std::byte b : result->data)
			sink = sink ^ b;
	}
	return 0;
}
