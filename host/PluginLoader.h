#pragma once
// Finds the plug-in libraries of a folder, checks their descriptors, creates the plug-in
// objects and initialises them with their dependencies first.

#include "sdk/core/PluginBase.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane::Host
{
	struct LoadedPlugin
	{
		std::string id;
		std::string path;
		std::string description;
		std::vector<std::string> dependencies;
		PluginBase* plugin = nullptr;
		void* handle = nullptr;
		bool initialised = false;
	};

	class PluginLoader
	{
	public:
		PluginLoader() = default;
		~PluginLoader();
		PluginLoader(const PluginLoader&) = delete;
		PluginLoader& operator=(const PluginLoader&) = delete;

		/// Loads every shared library of `folder` that is a valid plug-in and initialises the
		/// plug-ins in dependency order. Libraries that are refused are reported in `errors()`.
		void loadFolder(const std::string& folder);

		const std::vector<LoadedPlugin>& plugins() const { return m_plugins; }
		const std::vector<std::string>& errors() const { return m_errors; }

		/// Destroys the plug-in objects (dependants first) and closes their libraries.
		void unloadAll();

	private:
		bool open(const std::string& path);
		void initialiseInDependencyOrder();

		std::vector<LoadedPlugin> m_plugins;
		std::vector<std::string> m_errors;
	};

	/// The default plug-in folder: "plugins" beside the executable's folder.
	std::string defaultPluginFolder(const char* argv0);
}
