/*
 * Serves the embedded resources by name as deciphered copies. The constructor only records views
 * on the embedded bytes; each query joins an entry's ranges into one buffer and decrypts it
 * afresh, so nothing is cached between calls.
 */
#include "plugin/Repository_QuorvaneSeg.h"

#include "plugin/QuorvaneSegResources.h"
#include "sdk/core/Log.h"

#include <cstring>

namespace Quorvane
{
	Repository_QuorvaneSeg::Repository_QuorvaneSeg()
		: resourceKey(QuorvaneSegResources::key)
	{
		// The views do not own their bytes, which must outlive this repository. Should a name
		// occur twice, emplace keeps the first entry.
		for (const QuorvaneSegResources::Entry& entry : QuorvaneSegResources::all())
			resources.emplace(entry.name, std::vector<ByteBufferView>{ByteBufferView(entry.data, entry.size)});
	}

	bool Repository_QuorvaneSeg::contains(std::string_view name) const
	{
		return resources.contains(std::string(name));
	}

	std::optional<ByteBuffer> Repository_QuorvaneSeg::query(std::string_view name) const
	{
		auto it = resources.find(std::string(name));
		if (it == resources.end())
			return std::nullopt;

		const std::vector<ByteBufferView>& ranges = it->second;
		ByteBuffer joined;
		if (ranges.size() == 1)
			joined = ranges.front().copy();
		else
		{
			std::size_t total = 0;
			for (const ByteBufferView& range : ranges)
				total += range.size();
			joined = ByteBuffer(total);
			std::size_t offset = 0;
			for (const ByteBufferView& range : ranges)
			{
				// An empty range may have a null data pointer, which memcpy must not receive even
				// for zero bytes.
				if (range.size() > 0)
					std::memcpy(joined.data() + offset, range.data(), range.size());
				offset += range.size();
			}
		}

		std::optional<ByteBuffer> plain = Cryptography::MonoCypher::decrypt(joined.view(), resourceKey);
		if (!plain)
			QV_LOG(Log::Error, "Core.Resource.Repository",
				   "Error during decryption of resource " + std::string(name) + " from repository QuorvaneSeg");
		return plain;
	}
}
