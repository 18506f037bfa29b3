#pragma once
// Base of every plug-in object and the registry of plug-in ids loaded into the process.

#include <string>
#include <vector>

namespace Quorvane
{
	class ApplicationController;

	/// The object a plug-in library creates through its `quorvaneCreatePlugin` entry point. The host
	/// owns it, asks its metadata, initialises it once its dependencies are initialised, and
	/// destroys it through the virtual destructor.
	class PluginBase
	{
	public:
		virtual ~PluginBase() = default;
		virtual std::string author() const = 0;
		virtual std::string description() const = 0;
		/// Ids of the plug-ins that must be initialised before this one.
		virtual std::vector<std::string> dependencies() const { return {}; }
		/// Registers the plug-in's factories and resources; 0 is success.
		virtual int init() = 0;
		virtual void setApplicationController(ApplicationController&) {}
	};

	/// A file-static object of every plug-in library: records the library's id while it is loaded,
	/// so the host can tell which plug-ins are present in the process.
	class PluginAutoRegistrationGuard
	{
	public:
		using IdFunction = const char* (*)();
		explicit PluginAutoRegistrationGuard(IdFunction id);
		~PluginAutoRegistrationGuard();
		PluginAutoRegistrationGuard(const PluginAutoRegistrationGuard&) = delete;
		PluginAutoRegistrationGuard& operator=(const PluginAutoRegistrationGuard&) = delete;

		/// Ids of the plug-in libraries currently loaded, in load order.
		static std::vector<std::string> registeredIds();

	private:
		std::string m_id;
	};

	/// The fields of a plug-in descriptor string:
	/// "<marker>|hostversion=<x.y.z>|buildflags=<...>|pluginversion=<...>".
	struct PluginDescriptor
	{
		static constexpr const char* magicMarker = "__QUORVANE_PLUGIN_V2_MAGIC_STRING__";
		static constexpr const char* hostVersion = "4.4.6";

		std::string hostVersionField;
		std::string buildFlags;
		std::string pluginVersion;

		/// Parses a descriptor; false (with `error` filled) when the marker or a field is missing.
		static bool parse(const std::string& text, PluginDescriptor& out, std::string& error);
		/// Whether a plug-in built for `hostVersionField` can run in this host (same major.minor).
		bool compatibleWithHost() const;
	};
}
