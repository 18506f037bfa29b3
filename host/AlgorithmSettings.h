#pragma once
// Applies the host's "Key=value" settings to an algorithm one after another, in the order given,
// and makes sure each one was taken as given: a key is given once and must exist once the
// settings before it are applied (some keys appear only then), a number must be finite and within
// the "min" and "max" attributes the algorithm publishes for the key (an enumeration's entry one
// of its "values"), and the value the algorithm reports afterwards must be the value given. The
// last test catches settings held in plain members, which ignore a value that does not convert (a
// word for a number, 3.5 for a whole number, "maybe" for a switch). A refusal says what the
// setting takes (a switch: 1, 0, true or false); an unknown key is refused with the list of every
// key, its current value, its kind and its range.

#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class Algorithm;
}

namespace Quorvane::Host
{
	using Settings = std::vector<std::pair<std::string, std::string>>;

	/// Empty when every setting was taken; otherwise one line naming the key and the reason.
	std::string applySettings(Algorithm& algorithm, const Settings& settings);

	/// Whether a value given as text and a value reported as text mean the same: equal texts,
	/// equal switches (1/true, 0/false), equal numbers, or lists of such values.
	bool sameSettingValue(const std::string& given, const std::string& reported);
}
