/*
 * Collects environment variables removed from the process and reports them later. `ignoreSetting`
 * records and unsets a variable; `warnAboutIgnoredSettings` prints the OpenMP ones first, then the
 * recorded ones in the order they were taken out.
 */
#include "host/IgnoredSettings.h"

#include "host/ConsoleLine.h"
#include "sdk/core/SystemResources.h"

#include <cstdlib>
#include <vector>

namespace Quorvane::Host
{
	namespace
	{
		struct IgnoredSetting
		{
			std::string name;
			std::string value;
			std::string why;
		};

		std::vector<IgnoredSetting>& ignoredSettings()
		{
			static std::vector<IgnoredSetting> settings;
			return settings;
		}

		void warnAbout(const IgnoredSetting& setting)
		{
			printErrorLine("warning: " + setting.name + "='" + setting.value + "' " + setting.why + " and is ignored");
		}
	}

	void ignoreSetting(const std::string& name, const std::string& why)
	{
		const char* value = std::getenv(name.c_str());
		if (!value)
			return;
		// The value is copied before the variable is unset, since the pointer from getenv need not
		// survive that.
		ignoredSettings().push_back({name, value, why});
		unsetenv(name.c_str());
	}

	void warnAboutIgnoredSettings()
	{
		// The OpenMP runtime's were taken out while the libraries started, before the runtime did.
		for (const std::string& setting : droppedOpenMpSettings())
		{
			// Splits at the first '=', so a value may itself contain one.
			const size_t equals = setting.find('=');
			warnAbout({setting.substr(0, equals), setting.substr(equals + 1), "is no setting the OpenMP runtime can use"});
		}
		for (const IgnoredSetting& setting : ignoredSettings())
			warnAbout(setting);
	}
}
