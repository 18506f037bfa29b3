/*
 * Tracks the ids of loaded plug-in libraries and reads plug-in descriptor strings. Each guard adds
 * its id when constructed and takes it out when destroyed, under one mutex. Descriptor parsing is
 * separate from that registry: parse fills the fields, and compatibleWithHost then compares the
 * version it found.
 */
#include "sdk/core/PluginBase.h"

#include <algorithm>
#include <mutex>

namespace Quorvane
{
	namespace
	{
		std::mutex& registryMutex()
		{
			// Guards are static objects of other libraries, so the mutex and the list are created
			// on first use rather than in static initialisation order.
			static std::mutex m;
			return m;
		}
		std::vector<std::string>& pluginRegistry()
		{
			static std::vector<std::string> ids;
			return ids;
		}

		// "4.4.6" -> "4.4"
		std::string majorMinor(const std::string& version)
		{
			auto first = version.find('.');
			if (first == std::string::npos)
				return version;
			// If there is no second dot, find returns npos and substr keeps the whole text, so
			// "4.4" stays "4.4".
			auto second = version.find('.', first + 1);
			return version.substr(0, second);
		}
	}

	PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdFunction id)
		: m_id(id ? id() : "")
	{
		std::lock_guard lock(registryMutex());
		pluginRegistry().push_back(m_id);
	}

	PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard()
	{
		std::lock_guard lock(registryMutex());
		auto& ids = pluginRegistry();
		// Removes one entry, so an id registered twice stays listed until its second guard is
		// gone.
		auto it = std::find(ids.begin(), ids.end(), m_id);
		if (it != ids.end())
			ids.erase(it);
	}

	std::vector<std::string> PluginAutoRegistrationGuard::registeredIds()
	{
		std::lock_guard lock(registryMutex());
		return pluginRegistry();
	}

	bool PluginDescriptor::parse(const std::string& text, PluginDescriptor& out, std::string& error)
	{
		std::vector<std::string> parts;
		size_t start = 0;
		while (true)
		{
			size_t bar = text.find('|', start);
			// For the last field bar is npos, and substr cuts the oversized count to the rest of
			// the text. Empty text gives one empty part.
			parts.push_back(text.substr(start, bar - start));
			if (bar == std::string::npos)
				break;
			start = bar + 1;
		}
		if (parts.empty() || parts[0] != magicMarker)
		{
			error = "not a plug-in descriptor (magic string missing)";
			return false;
		}
		bool haveHost = false, haveFlags = false, haveVersion = false;
		for (size_t i = 1; i < parts.size(); ++i)
		{
			auto eq = parts[i].find('=');
			if (eq == std::string::npos)
			{
				error = "malformed descriptor field '" + parts[i] + "'";
				return false;
			}
			// Splits at the first '=', so a value may contain more of them. Unknown keys are
			// ignored, a repeated key overwrites, and a later failure leaves the fields already
			// written in out.
			std::string key = parts[i].substr(0, eq), value = parts[i].substr(eq + 1);
			if (key == "hostversion")
				out.hostVersionField = value, haveHost = true;
			else if (key == "buildflags")
				out.buildFlags = value, haveFlags = true;
			else if (key == "pluginversion")
				out.pluginVersion = value, haveVersion = true;
		}
		if (!haveHost || !haveFlags || !haveVersion)
		{
			error = "descriptor lacks one of hostversion, buildflags, pluginversion";
			return false;
		}
		return true;
	}

	bool PluginDescriptor::compatibleWithHost() const
	{
		// Patch numbers do not count: 4.4.1 matches host 4.4.6, while 4.5.0 does not.
		return majorMinor(hostVersionField) == majorMinor(hostVersion);
	}
}
