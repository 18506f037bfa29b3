#include "host/AlgorithmSettings.h"

#include "sdk/core/ParameterBase.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesDetail.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace Quorvane::Host
{
	namespace
	{
		std::optional<double> number(const std::string& text)
		{
			double value = 0.0;
			if (text.empty() || !PropertiesDetail::fromText(text, value))
				return std::nullopt;
			return value;
		}

		std::vector<std::string> words(const std::string& text)
		{
			std::istringstream in(text);
			std::vector<std::string> result;
			for (std::string w; in >> w;)
				result.push_back(w);
			return result;
		}

		bool sameSingleValue(const std::string& given, const std::string& reported)
		{
			if (given == reported)
				return true;
			bool a = false, b = false;
			if (PropertiesDetail::fromText(given, a) && PropertiesDetail::fromText(reported, b))
				return a == b;
			const auto x = number(given), y = number(reported);
			return x && y && *x == *y;
		}

		/// The text of a parameter's attribute; empty when it has none.
		std::string attributeText(const Properties& record, const std::string& key, const std::string& name)
		{
			for (const auto& a : record.paramAttributes(key))
				if (a.name == name)
					return a.value;
			return {};
		}

		std::optional<double> attribute(const Properties& record, const std::string& key, const std::string& name)
		{
			return number(attributeText(record, key, name));
		}

		std::string listOfKeys(const Properties& record)
		{
			std::string keys;
			for (const auto& k : record.keys())
				keys += (keys.empty() ? "" : ", ") + ("\"" + k + "\"");
			return keys;
		}

		std::string refusal(const std::string& key, const std::string& value, const std::string& reason)
		{
			return "value '" + value + "' is not valid for \"" + key + "\": " + reason;
		}

		/// The range of a key as the algorithm publishes it, for messages; empty when it has none.
		std::string rangeText(const Properties& record, const std::string& key)
		{
			const auto lo = attribute(record, key, "min"), hi = attribute(record, key, "max");
			auto text = [](double bound) { return String::number(bound); };
			if (lo && hi)
				return "from " + text(*lo) + " to " + text(*hi);
			if (lo)
				return "at least " + text(*lo);
			if (hi)
				return "at most " + text(*hi);
			return {};
		}

		/// Why a value is refused before it reaches the algorithm: a number that is not finite
		/// for a setting that holds numbers (or nothing yet), a number outside the published range,
		/// or an entry outside an enumeration's list. Empty when none applies.
		std::string refusalBeforeApplying(const Properties& known, const std::string& key, const std::string& value)
		{
			const std::string current = known.paramText(key).value_or("");
			const auto currentWords = words(current);
			const bool holdsNumbers =
				std::all_of(currentWords.begin(), currentWords.end(), [](const std::string& w) { return number(w).has_value(); });
			const auto givenWords = words(value);
			if (holdsNumbers)
				for (const std::string& w : givenWords)
					if (const auto n = number(w); n && !std::isfinite(*n))
						return refusal(key, value, "not a finite number");
			const auto lo = attribute(known, key, "min"), hi = attribute(known, key, "max");
			for (const std::string& w : givenWords)
				if (const auto n = number(w); n && ((lo && *n < *lo) || (hi && *n > *hi)))
					return refusal(key, value, "outside the range " + rangeText(known, key));
			const auto given = number(value);
			if (!given)
				return {};
			if (known.paramType(key) == PropertiesDetail::ParamType::Enumeration)
			{
				const std::string entries = attributeText(known, key, "values");
				const auto count = entries.empty() ? 0 : std::count(entries.begin(), entries.end(), ',') + 1;
				if (count > 0 && (*given < 0 || *given >= double(count) || *given != std::floor(*given)))
					return refusal(key, value,
								   "not one of the entries 0 to " + std::to_string(count - 1) + " (" + entries + ")");
			}
			return {};
		}
	}

	bool sameSettingValue(const std::string& given, const std::string& reported)
	{
		if (sameSingleValue(PropertiesDetail::toText(PropertiesDetail::trim(given)), reported))
			return true;
		const auto a = words(given), b = words(reported);
		if (a.size() != b.size() || a.size() < 2)
			return false;
		for (size_t i = 0; i < a.size(); ++i)
			if (!sameSingleValue(a[i], b[i]))
				return false;
		return true;
	}

	std::string applySettings(Algorithm& algorithm, const Settings& settings)
	{
		std::set<std::string> given;
		for (const auto& [key, value] : settings)
			if (!given.insert(key).second)
				return "\"" + key + "\" is given twice; give each setting once";
		// In the order given: a setting may make further keys appear (advanced controls), so the
		// keys are looked up anew once the settings before are applied. The settings given so far
		// are applied together each time, since some keys only take effect beside another (a list
		// of means beside its list of deviations).
		Properties record;
		std::map<std::string, std::string> before;
		for (const auto& [key, value] : settings)
		{
			Properties known;
			algorithm.configuration(&known);
			if (!known.contains(key))
				return "algorithm has no parameter \"" + key + "\" (its parameters: " + listOfKeys(known) + ")";
			if (std::string problem = refusalBeforeApplying(known, key, value); !problem.empty())
				return problem;
			const std::string current = known.paramText(key).value_or("");
			before[key] = current;
			Properties single;
			single.setParamText(key, value, std::nullopt);
			if (ParameterBase* parameter = algorithm.parameter(key); parameter && !parameter->configure(&single))
				return refusal(key, value, "it does not convert to the setting's type (current value '" + current + "')");
			record.setParamText(key, value, std::nullopt);
			algorithm.configure(&record);
		}

		Properties taken;
		algorithm.configuration(&taken);
		for (const auto& [key, value] : settings)
		{
			const std::string reported = taken.paramText(key).value_or(before[key]);
			if (!sameSettingValue(value, reported))
				return refusal(key, value,
							   "the algorithm did not take it (it holds '" + reported + "'; check the type" +
								   (rangeText(taken, key).empty() ? "" : " and the range, " + rangeText(taken, key)) + ")");
		}
		return {};
	}
}
