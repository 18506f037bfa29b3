/*
 * Finds named byte data by asking registered repositories. One process-wide list holds pointers it
 * does not own; adding and removing lock it exclusively, while lookups share the lock. query and
 * contains both go through resolve and keep the lock while the repository answers, so a repository
 * must not add or remove repositories from within those calls.
 */
#include "sdk/core/Resource.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Quorvane::Resource
{
	namespace
	{
		struct RepositoryRegistry
		{
			std::shared_mutex mutex;
			std::vector<Repository*> repositories;
		};

		RepositoryRegistry& repositoryRegistry()
		{
			static RepositoryRegistry r;
			return r;
		}

		/// The repository that serves `path` and the name to ask it for; null when none holds it.
		/// The caller holds the registry's lock.
		std::pair<Repository*, std::string_view> resolve(const RepositoryRegistry& r, std::string_view path)
		{
			const std::size_t slash = path.find('/');
			if (slash != std::string_view::npos)
			{
				// For "icons/a.png" the first repository named icons is asked for "a.png"; whether
				// it holds that name is not checked here. With no such repository the whole path
				// is tried below.
				const std::string_view prefix = path.substr(0, slash);
				for (Repository* repository : r.repositories)
					if (repository->name() == prefix)
						return {repository, path.substr(slash + 1)};
			}
			for (Repository* repository : r.repositories)
				if (repository->contains(path))
					return {repository, path};
			return {nullptr, path};
		}
	}

	Repository::~Repository()
	{
		removeRepository(this);
	}

	void addRepository(Repository* repository)
	{
		if (!repository)
			return;
		RepositoryRegistry& r = repositoryRegistry();
		std::unique_lock lock(r.mutex);
		// A second add of the same pointer is ignored, so one removal is enough.
		if (std::find(r.repositories.begin(), r.repositories.end(), repository) == r.repositories.end())
			r.repositories.push_back(repository);
	}

	void removeRepository(Repository* repository)
	{
		RepositoryRegistry& r = repositoryRegistry();
		std::unique_lock lock(r.mutex);
		std::erase(r.repositories, repository);
	}

	std::optional<ByteBuffer> query(std::string_view path)
	{
		RepositoryRegistry& r = repositoryRegistry();
		std::shared_lock lock(r.mutex);
		auto [repository, name] = resolve(r, path);
		if (!repository)
			return std::nullopt;
		return repository->query(name);
	}

	bool contains(std::string_view path)
	{
		RepositoryRegistry& r = repositoryRegistry();
		std::shared_lock lock(r.mutex);
		auto [repository, name] = resolve(r, path);
		// A prefix match says nothing about the contents, so the repository itself is asked.
		return repository && repository->contains(name);
	}

	std::optional<std::string> queryText(std::string_view path)
	{
		std::optional<ByteBuffer> bytes = query(path);
		if (!bytes)
			return std::nullopt;
		// Passing the length keeps zero bytes inside the data from ending the text.
		return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
	}
}
