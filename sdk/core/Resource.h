#pragma once
// The process's resource system: repositories registered by libraries and plug-ins serve named
// resources (shader sources and the like) as bytes. A resource is asked for as "<repository>/<name>"
// or by its bare name, which every registered repository is asked for in registration order.

#include "sdk/core/ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace Quorvane::Resource
{
	class Repository
	{
	public:
		Repository() = default;
		/// Leaves the resource system (nothing happens when it was never added).
		virtual ~Repository();
		Repository(const Repository&) = delete;
		Repository& operator=(const Repository&) = delete;

		virtual std::string name() const = 0;
		/// Whether it holds a resource of exactly this bare name.
		virtual bool contains(std::string_view name) const = 0;
		/// The resource's bytes, or nothing when it holds none of that name or cannot produce it.
		virtual std::optional<ByteBuffer> query(std::string_view name) const = 0;
	};

	/// Registers a repository (not owned); adding one twice keeps one entry.
	void addRepository(Repository* repository);
	/// Unregisters a repository; one that is not registered is ignored.
	void removeRepository(Repository* repository);

	/// The resource at `path`: "<repository>/<name>" asks that repository for `name`; a path
	/// without a registered repository prefix is a bare name asked of the first repository that
	/// holds it. Nothing when no repository holds it.
	std::optional<ByteBuffer> query(std::string_view path);
	bool contains(std::string_view path);
	/// `query` as text.
	std::optional<std::string> queryText(std::string_view path);
}
