/*
 * Settles whether an algorithm's segmentation is accepted without a panel. The algorithm's own
 * configuration tells: if it records the auto-accept key, the setting applies to it.
 * `withHostAccept` belongs before the settings are applied, `leavesResultUnaccepted` after, as it
 * reads the value then in force.
 */
#include "host/SegmentationAccept.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <algorithm>

namespace Quorvane::Host
{
	namespace
	{
		bool waitsForAccept(const Algorithm& algorithm, Properties& record)
		{
			algorithm.configuration(&record);
			return record.contains(autoAcceptKey);
		}
	}

	Settings withHostAccept(const Algorithm& algorithm, const Settings& settings)
	{
		Properties record;
		const bool given = std::any_of(settings.begin(), settings.end(),
									   [](const auto& setting) { return setting.first == autoAcceptKey; });
		// A value given by the user wins, whether true or false.
		if (given || !waitsForAccept(algorithm, record))
			return settings;
		Settings accepted{{autoAcceptKey, "true"}};
		accepted.insert(accepted.end(), settings.begin(), settings.end());
		return accepted;
	}

	bool leavesResultUnaccepted(const Algorithm& algorithm)
	{
		Properties record;
		bool accept = true;
		// An algorithm that does not record the key never counts as unaccepted.
		return waitsForAccept(algorithm, record) && record.param(autoAcceptKey, accept) && !accept;
	}

	std::string unacceptedWarning(const std::string& inputFile, const std::string& writtenFile)
	{
		return std::string("warning: \"") + autoAcceptKey + "\" is false, so the segmentation was not accepted: " +
			   writtenFile + " holds the label map '" + inputFile + "' as it was given";
	}
}
