#include "host/AlgorithmSettings.h"

#include "sdk/core/Parameter.h"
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

		/// What a setting holds, as a user gives it.
		enum class SettingKind
		{
			Switch,
			WholeNumber,
			Number,
			NumberOrNothing,
			Entry,
			WholeNumbers,
			Numbers,
			Texts,
			Path,
			Text
		};

		/// The name of a kind in the listing of settings.
		std::string kindName(SettingKind kind)
		{
			switch (kind)
			{
			case SettingKind::Switch: return "switch";
			case SettingKind::WholeNumber: return "whole number";
			case SettingKind::Number: return "number";
			case SettingKind::NumberOrNothing: return "number or nothing";
			case SettingKind::Entry: return "entry";
			case SettingKind::WholeNumbers: return "whole numbers";
			case SettingKind::Numbers: return "numbers";
			case SettingKind::Texts: return "texts";
			case SettingKind::Path: return "file path";
			case SettingKind::Text: return "text";
			}
			return "text";
		}

		/// The spellings a switch takes: those the text form of a switch reads.
		constexpr const char* switchSpellings = "1 or true, 0 or false (true and false in any case)";

		/// The value `key` reports after the algorithm is configured with `text` for it alone.
		std::string reportedAfter(Algorithm& algorithm, const std::string& key, const std::string& text)
		{
			Properties single;
			single.setParamText(key, text, std::nullopt);
			algorithm.configure(&single);
			Properties reported;
			algorithm.configuration(&reported);
			return reported.paramText(key).value_or("");
		}

		/// The kind of a setting held in a plain member, which publishes only its value's text. A
		/// text or a list is what it looks like; a single number is tried, the value given back
		/// afterwards: a switch (holding 0 or 1) takes "true" and "false", a number a fraction.
		/// Only refusals ask, so a member left changed by the trial changes no run.
		SettingKind probedKind(Algorithm& algorithm, const std::string& key, const std::string& current)
		{
			const auto currentWords = words(current);
			const bool numbers = !currentWords.empty() && std::all_of(currentWords.begin(), currentWords.end(),
																		[](const std::string& w) { return number(w).has_value(); });
			if (!numbers)
				return SettingKind::Text;
			if (currentWords.size() > 1)
				return SettingKind::Numbers;
			const double value = *number(current);
			if (value != std::floor(value))
				return SettingKind::Number;
			SettingKind kind = SettingKind::WholeNumber;
			if ((value == 0.0 || value == 1.0) && reportedAfter(algorithm, key, "true") == "1" &&
				reportedAfter(algorithm, key, "false") == "0")
				kind = SettingKind::Switch;
			else if (const std::string fraction = String::number(value + 0.5);
					 sameSettingValue(fraction, reportedAfter(algorithm, key, fraction)))
				kind = SettingKind::Number;
			reportedAfter(algorithm, key, current);
			return kind;
		}

		/// The kind of a setting: from the type of the parameter registered under the key, else
		/// from the key's type code, else from what the member behind it takes.
		SettingKind settingKind(Algorithm& algorithm, const Properties& known, const std::string& key)
		{
			using PropertiesDetail::ParamType;
			const ParamType type = known.paramType(key);
			if (type == ParamType::Enumeration)
				return SettingKind::Entry;
			if (type == ParamType::Path)
				return SettingKind::Path;
			if (const ParameterBase* p = algorithm.parameter(key))
			{
				if (dynamic_cast<const Parameter<bool>*>(p))
					return SettingKind::Switch;
				if (dynamic_cast<const Parameter<int>*>(p) || dynamic_cast<const Parameter<unsigned char>*>(p) ||
					dynamic_cast<const Parameter<unsigned short>*>(p))
					return SettingKind::WholeNumber;
				if (dynamic_cast<const Parameter<double>*>(p) || dynamic_cast<const Parameter<float>*>(p))
					return SettingKind::Number;
				if (dynamic_cast<const Parameter<std::optional<double>>*>(p))
					return SettingKind::NumberOrNothing;
				if (dynamic_cast<const Parameter<std::vector<int>>*>(p) ||
					dynamic_cast<const Parameter<std::vector<unsigned char>>*>(p) ||
					dynamic_cast<const Parameter<Eigen::Vector2i>*>(p))
					return SettingKind::WholeNumbers;
				if (dynamic_cast<const Parameter<std::vector<std::string>>*>(p))
					return SettingKind::Texts;
				if (dynamic_cast<const Parameter<std::string>*>(p))
					return SettingKind::Text;
			}
			switch (type)
			{
			case ParamType::Bool: return SettingKind::Switch;
			case ParamType::Integer: return SettingKind::WholeNumber;
			case ParamType::Real: return SettingKind::Number;
			case ParamType::Vector:
			case ParamType::Matrix:
			case ParamType::Color: return SettingKind::Numbers;
			case ParamType::Text:
			case ParamType::MultilineText: return SettingKind::Text;
			default: break;
			}
			return probedKind(algorithm, key, known.paramText(key).value_or(""));
		}

		/// An enumeration's entries as "0 to 2: A, B, C"; empty when it publishes none.
		std::string entriesText(const Properties& record, const std::string& key)
		{
			const std::string entries = attributeText(record, key, "values");
			if (entries.empty())
				return {};
			const auto count = std::count(entries.begin(), entries.end(), ',') + 1;
			return "0 to " + std::to_string(count - 1) + ": " + entries;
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

		/// Every key of the algorithm with its current value, its kind and its range where it
		/// publishes one: '"Verbose" = 0 (switch); "Solver ID" = 0 (whole number from 0 to 7)'.
		std::string listOfSettings(Algorithm& algorithm, const Properties& record)
		{
			std::string list;
			for (const auto& key : record.keys())
			{
				const SettingKind kind = settingKind(algorithm, record, key);
				const std::string value = record.paramText(key).value_or("");
				const bool quoted = kind == SettingKind::Text || kind == SettingKind::Texts || kind == SettingKind::Path;
				std::string about = kindName(kind);
				if (kind == SettingKind::Entry && !entriesText(record, key).empty())
					about += " " + entriesText(record, key);
				else if (!rangeText(record, key).empty())
					about += " " + rangeText(record, key);
				list += (list.empty() ? "" : "; ") + ("\"" + key + "\" = ") +
						(quoted ? PropertiesDetail::quote(value) : value) + " (" + about + ")";
			}
			return list;
		}

		/// What a setting of that kind takes, for a refusal; empty when its type says it all.
		std::string whatItTakes(SettingKind kind)
		{
			if (kind == SettingKind::Switch)
				return std::string("a switch takes ") + switchSpellings;
			if (kind == SettingKind::WholeNumber)
				return "it takes a whole number";
			if (kind == SettingKind::Number)
				return "it takes a number";
			if (kind == SettingKind::WholeNumbers)
				return "it takes whole numbers separated by blanks";
			if (kind == SettingKind::Numbers)
				return "it takes numbers separated by blanks";
			if (kind == SettingKind::NumberOrNothing)
				return "it takes a number, or nothing";
			return {};
		}

		/// The keys other than `key` that hold nothing and were not given, quoted, for a value the
		/// algorithm dropped and holds nothing for: some settings take effect only beside another (a
		/// list of means beside its list of deviations).
		std::string emptyKeysNotGiven(const Properties& record, const std::set<std::string>& given, const std::string& key)
		{
			std::string keys;
			for (const auto& other : record.keys())
				if (other != key && !given.count(other) && record.paramText(other).value_or("").empty())
					keys += (keys.empty() ? "\"" : ", \"") + other + "\"";
			return keys;
		}

		std::string refusal(const std::string& key, const std::string& value, const std::string& reason)
		{
			return "value '" + value + "' is not valid for \"" + key + "\": " + reason;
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
				return "algorithm has no parameter \"" + key + "\"; its parameters: " + listOfSettings(algorithm, known);
			if (std::string problem = refusalBeforeApplying(known, key, value); !problem.empty())
				return problem;
			const std::string current = known.paramText(key).value_or("");
			before[key] = current;
			Properties single;
			single.setParamText(key, value, std::nullopt);
			if (ParameterBase* parameter = algorithm.parameter(key); parameter && !parameter->configure(&single))
			{
				const std::string takes = whatItTakes(settingKind(algorithm, known, key));
				return refusal(key, value,
							   "it does not convert to the setting's type (current value '" + current + "')" +
								   (takes.empty() ? "" : "; " + takes));
			}
			record.setParamText(key, value, std::nullopt);
			algorithm.configure(&record);
		}

		Properties taken;
		algorithm.configuration(&taken);
		for (const auto& [key, value] : settings)
		{
			const std::string reported = taken.paramText(key).value_or(before[key]);
			if (!sameSettingValue(value, reported))
			{
				const std::string takes = whatItTakes(settingKind(algorithm, taken, key));
				const std::string range = rangeText(taken, key);
				const std::string partners = reported.empty() ? emptyKeysNotGiven(taken, given, key) : std::string();
				const std::string hint = !takes.empty() ? takes : partners.empty() ? "check the type" : "";
				return refusal(key, value,
							   "the algorithm did not take it (it holds '" + reported + "'" + (hint.empty() ? "" : "; " + hint) +
								   (range.empty() ? "" : ", " + range) +
								   (partners.empty() ? "" : "; it may take effect only given with " + partners + ", which hold" +
															   (partners.find(',') == std::string::npos ? "s" : "") + " nothing") +
								   ")");
			}
		}
		return {};
	}
}
