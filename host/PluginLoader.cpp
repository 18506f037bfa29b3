/*
 * Turns the shared libraries of a folder into a list of initialised plug-ins. Each library goes
 * through `open`, which checks it, loads it and creates its object; when the whole folder has been
 * opened, the objects are initialised along their dependencies and those that fail are dropped. A
 * refused library leaves a line in `m_errors` and the others go on. `m_plugins` ends up sorted by
 * initialisation, and `unloadAll` relies on that order when it walks the list backwards.
 */
#include "host/PluginLoader.h"

#include "host/PluginLoaderFileCheck.h"

#include "sdk/lib/algorithm/FactoryRegistry.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace Quorvane::Host
{
	namespace
	{
		using CreateFunction = PluginBase* (*)();
		using IdFunction = const char* (*)();
	}

	PluginLoader::~PluginLoader()
	{
		// An earlier explicit `unloadAll` leaves `m_plugins` empty, so nothing is deleted or
		// closed twice.
		unloadAll();
	}

	void PluginLoader::loadFolder(const std::string& folder)
	{
		std::error_code ec;
		if (!fs::is_directory(folder, ec))
		{
			m_errors.push_back("plug-in folder '" + folder + "' does not exist");
			return;
		}
		// A folder that cannot be listed (no permission, no file descriptor left) names the
		// system's reason, as does one that holds no plug-in library at all.
		std::vector<std::string> libraries;
		// Construction and increment report through `ec` instead of throwing; testing it first
		// ends the walk at the first failure, which is reported below.
		for (fs::directory_iterator entry(folder, ec); !ec && entry != fs::directory_iterator(); entry.increment(ec))
			if (entry->is_regular_file() && entry->path().extension() == ".so")
				libraries.push_back(entry->path().string());
		if (ec)
		{
			m_errors.push_back("cannot list plug-in folder '" + folder + "': " + ec.message());
			return;
		}
		if (libraries.empty())
		{
			m_errors.push_back("plug-in folder '" + folder + "' holds no plug-in (no .so file)");
			return;
		}
		// A directory is listed in no particular order. Sorting fixes which library wins when two
		// carry the same id: with a.so and b.so, b.so is the one refused.
		std::sort(libraries.begin(), libraries.end());
		for (const auto& path : libraries)
			open(path);
		initialiseInDependencyOrder();
	}

	bool PluginLoader::open(const std::string& path)
	{
		const std::string name = fs::path(path).filename().string();
		if (const std::string shortfall = pluginFileShortfall(path); !shortfall.empty())
		{
			m_errors.push_back(name + ": cannot be loaded: " + shortfall);
			return false;
		}
		// RTLD_NOW resolves the library's symbols here, so an unresolved one fails with a message
		// now and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for other
		// libraries, which matters since each plug-in exports the same names.
		void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle)
		{
			m_errors.push_back(name + ": cannot be loaded: " + dlerror());
			return false;
		}
		// Every refusal after `dlopen` goes through here, so the handle is closed again. `why` is
		// a string of its own, so an id quoted in it outlives the library.
		auto refuse = [&](const std::string& why) {
			m_errors.push_back(name + ": " + why);
			dlclose(handle);
			return false;
		};

		// dlsym on the handle finds the library's own symbols before those of its dependencies.
		auto* descriptor = static_cast<const char* const*>(dlsym(handle, "quorvanePluginDescriptor"));
		// The symbol is a pointer variable, so `dlsym` gives the address of that pointer: both the
		// symbol and the text it points to may be absent.
		if (!descriptor || !*descriptor)
			return refuse("not a plug-in (no quorvanePluginDescriptor)");
		PluginDescriptor parsed;
		std::string error;
		if (!PluginDescriptor::parse(*descriptor, parsed, error))
			return refuse("refused: " + error);
		// Comes before the first call of an exported function, so that no entry point of a plug-in
		// built for an incompatible host is called.
		if (!parsed.compatibleWithHost())
			return refuse("refused: built for host version " + parsed.hostVersionField + ", this host is " +
						  PluginDescriptor::hostVersion);

		auto idFunction = reinterpret_cast<IdFunction>(dlsym(handle, "quorvanePluginId"));
		auto create = reinterpret_cast<CreateFunction>(dlsym(handle, "quorvaneCreatePlugin"));
		if (!idFunction || !create)
			return refuse("refused: quorvanePluginId or quorvaneCreatePlugin missing");
		const char* id = idFunction();
		if (!id || !*id)
			return refuse("refused: empty plug-in id");
		// Dependencies are looked up by id and failures are recorded by id, so an id must stand
		// for one plug-in only.
		for (const auto& p : m_plugins)
			if (p.id == id)
				return refuse(std::string("refused: plug-in id '") + id + "' already loaded from " + p.path);

		PluginBase* plugin = nullptr;
		try
		{
			plugin = create();
		}
		catch (const std::exception& e)
		{
			return refuse(std::string("refused: creating the plug-in failed: ") + e.what());
		}
		if (!plugin)
			return refuse("refused: quorvaneCreatePlugin returned nothing");

		LoadedPlugin loaded;
		loaded.id = id;
		loaded.path = path;
		loaded.description = plugin->description();
		loaded.dependencies = plugin->dependencies();
		loaded.plugin = plugin;
		loaded.handle = handle;
		// From here the list entry is responsible for object and handle; it stays uninitialised
		// until its dependencies have been dealt with.
		m_plugins.push_back(std::move(loaded));
		return true;
	}

	void PluginLoader::initialiseInDependencyOrder()
	{
		std::map<std::string, LoadedPlugin*> byId;
		// These pointers into the vector hold because `m_plugins` is neither resized nor sorted
		// until the depth-first pass is over.
		for (auto& p : m_plugins)
			byId[p.id] = &p;

		// Depth-first: dependencies are initialised before their dependants; a plug-in whose
		// dependency is missing, failed or cyclic is refused.
		std::set<std::string> visiting, failed;
		std::vector<std::string> initOrder;
		// Returns whether `p` is ready for use. If A needs B and B needs C, the call for A
		// descends to C first, and `initOrder` becomes C, B, A.
		std::function<bool(LoadedPlugin&)> initialise = [&](LoadedPlugin& p) -> bool {
			if (p.initialised)
				return true;
			if (failed.count(p.id))
				return false;
			if (visiting.count(p.id))
			{
				m_errors.push_back(p.id + ": refused: cyclic plug-in dependency");
				failed.insert(p.id);
				return false;
			}
			visiting.insert(p.id);
			for (const auto& dep : p.dependencies)
			{
				auto it = byId.find(dep);
				if (it == byId.end())
				{
					m_errors.push_back(p.id + ": refused: depends on '" + dep + "', which is not loaded");
					failed.insert(p.id);
					visiting.erase(p.id);
					return false;
				}
				if (!initialise(*it->second))
				{
					// In a cycle A, B, A the inner visit of A has already reported it and marked
					// it failed. B then reports its dependency A, and the outer visit of A adds no
					// second line.
					if (!failed.count(p.id))
						m_errors.push_back(p.id + ": refused: its dependency '" + dep + "' could not be initialised");
					failed.insert(p.id);
					visiting.erase(p.id);
					return false;
				}
			}
			visiting.erase(p.id);
			int result = -1;
			try
			{
				result = p.plugin->init();
			}
			catch (const std::exception& e)
			{
				m_errors.push_back(p.id + ": init failed: " + e.what());
			}
			if (result != 0)
			{
				if (result != -1)
					m_errors.push_back(p.id + ": init returned " + std::to_string(result));
				failed.insert(p.id);
				return false;
			}
			p.initialised = true;
			initOrder.push_back(p.id);
			return true;
		};
		for (auto& p : m_plugins)
			initialise(p);

		// Plug-ins that could not be initialised are dropped again.
		for (auto it = m_plugins.begin(); it != m_plugins.end();)
		{
			if (it->initialised)
			{
				++it;
				continue;
			}
			// The destructor is code of the library, so the object goes before the handle is
			// closed.
			delete it->plugin;
			dlclose(it->handle);
			it = m_plugins.erase(it);
		}
		// Keep the list in initialisation order, so unloading can go dependants first.
		auto rank = [&](const LoadedPlugin& p) { return std::find(initOrder.begin(), initOrder.end(), p.id) - initOrder.begin(); };
		std::stable_sort(m_plugins.begin(), m_plugins.end(),
						 [&](const LoadedPlugin& a, const LoadedPlugin& b) { return rank(a) < rank(b); });
	}

	void PluginLoader::unloadAll()
	{
		// Factories hold code of the plug-in libraries: drop them before the libraries go.
		FactoryRegistry::get().clear();
		// Two passes: every object is gone before the first library closes, so a destructor may
		// still use code from another plug-in's library.
		for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
			delete it->plugin;
		for (auto it = m_plugins.rbegin(); it != m_plugins.rend(); ++it)
			dlclose(it->handle);
		m_plugins.clear();
	}

	std::string defaultPluginFolder(const char* argv0)
	{
		std::error_code ec;
		// The link names the running executable whatever the working directory; `argv0` serves
		// only when it cannot be read. For /opt/q/bin/tool the result is /opt/q/plugins.
		fs::path exe = fs::read_symlink("/proc/self/exe", ec);
		if (ec)
			exe = fs::absolute(argv0, ec);
		return (exe.parent_path().parent_path() / "plugins").string();
	}
}
