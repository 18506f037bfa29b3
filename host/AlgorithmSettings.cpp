#include "host/AlgorithmSettings.h"

#include "sdk/core/ParameterBase.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesDetail.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <cmath>
#include <optional>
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

		std::optional<double> attribute(const Properties& record, const std::string& key, const std::string& name)
		{
			for (const auto& a : record.paramAttributes(key))
				if (a.name == name)
					return number(a.value);
			return std::nullopt;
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
			std::ostringstream s;
			if (lo && hi)
				s << "from " << *lo << " to " << *hi;
			else if (lo)
				s << "at least " << *lo;
			else if (hi)
				s << "at most " << *hi;
			return s.str();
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
		Properties known;
		algorithm.configuration(&known);
		Properties record;
		for (const auto& [key, value] : settings)
		{
			if (!known.contains(key))
				return "algorithm has no parameter \"" + key + "\" (its parameters: " + listOfKeys(known) + ")";
			const std::string current = known.paramText(key).value_or("");
			// A setting that holds a number takes only finite numbers.
			if (number(current))
			{
				const auto given = number(value);
				if (given && !std::isfinite(*given))
					return refusal(key, value, "not a finite number");
			}
			Properties single;
			single.setParamText(key, value, std::nullopt);
			if (ParameterBase* parameter = algorithm.parameter(key); parameter && !parameter->configure(&single))
				return refusal(key, value, "it does not convert to the setting's type (current value '" + current + "')");
			record.setParamText(key, value, std::nullopt);
		}
		algorithm.configure(&record);

		Properties taken;
		algorithm.configuration(&taken);
		for (const auto& [key, value] : settings)
		{
			const std::string reported = taken.paramText(key).value_or(known.paramText(key).value_or(""));
			if (!sameSettingValue(value, reported))
				return refusal(key, value,
							   "the algorithm did not take it (it holds '" + reported + "'; check the type" +
								   (rangeText(taken, key).empty() ? "" : " and the range, " + rangeText(taken, key)) + ")");
			const auto given = number(value);
			const auto lo = attribute(taken, key, "min"), hi = attribute(taken, key, "max");
			if (given && ((lo && *given < *lo) || (hi && *given > *hi)))
				return refusal(key, value, "outside the range " + rangeText(taken, key));
		}
		return {};
	}
}
