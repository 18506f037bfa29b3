/*
 * Splits, trims, compares, joins and formats byte strings without consulting the process's locale.
 * Case and class tests use plain ASCII ranges; numbers are written with std::to_chars and read
 * with strtod_l under a fixed "C" locale. The functions build on one another: split trims through
 * trim, the case-insensitive comparisons fold through toLower, and fixed, general and scientific
 * share one helper.
 */
#include "sdk/core/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Quorvane::String
{
	namespace
	{
		constexpr std::string_view whiteSpace = " \t\n\r\f\v";

		// Trimming comes before the empty test: "a, ,b" split at commas gives "a" and "b" with
		// both options set, but keeps the blank middle part with SkipEmptyParts alone.
		void addPart(std::vector<std::string>& parts, std::string_view part, int options)
		{
			std::string p = (options & TrimParts) ? trim(part) : std::string(part);
			if (!p.empty() || !(options & SkipEmptyParts))
				parts.push_back(std::move(p));
		}

		/// `value` through to_chars with `format` and `precision` (clamped to 0 … 1000).
		std::string formatted(double value, std::chars_format format, int precision)
		{
			// Room for the 309 digits before the point of the largest double and the digits asked.
			std::string text(size_t(330 + std::clamp(precision, 0, 1000)), '\0');
			const auto result =
				std::to_chars(text.data(), text.data() + text.size(), value, format, std::clamp(precision, 0, 1000));
			// to_chars writes no terminator and only reports where it stopped, so the unused zero
			// bytes are cut off here.
			text.resize(size_t(result.ptr - text.data()));
			return text;
		}
	}

	std::vector<std::string> split(std::string_view text, std::string_view delimiters, int options)
	{
		std::vector<std::string> parts;
		size_t begin = 0;
		for (size_t pos = text.find_first_of(delimiters); pos != std::string_view::npos;
			 pos = text.find_first_of(delimiters, begin))
		{
			addPart(parts, text.substr(begin, pos - begin), options);
			begin = pos + 1;
		}
		// The rest after the last delimiter is a part too. For "a,b," begin ends at 4, the text's
		// length, where substr still gives an empty part instead of throwing.
		addPart(parts, text.substr(begin), options);
		return parts;
	}

	std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to)
	{
		// An empty `from` would be found at begin again and again without moving it, and the loop
		// would not end.
		if (from.empty())
			return std::string(text);
		std::string result;
		size_t begin = 0;
		for (size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, begin))
		{
			result.append(text.substr(begin, pos - begin));
			result.append(to);
			// The search goes on behind the match in the source, so inserted text is not scanned
			// again: "a" replaced by "aa" turns "aba" into "aabaa".
			begin = pos + from.size();
		}
		result.append(text.substr(begin));
		return result;
	}

	std::string trim(std::string_view text)
	{
		size_t first = text.find_first_not_of(whiteSpace);
		// A blank or empty text ends here; substr would throw for npos. Past this point a last
		// non-blank character surely exists.
		if (first == std::string_view::npos)
			return {};
		size_t last = text.find_last_not_of(whiteSpace);
		return std::string(text.substr(first, last - first + 1));
	}

	bool startsWith(std::string_view text, std::string_view prefix)
	{
		return text.starts_with(prefix);
	}

	bool endsWith(std::string_view text, std::string_view suffix)
	{
		return text.ends_with(suffix);
	}

	char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

	char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

	std::string toLower(std::string_view text)
	{
		std::string result(text);
		std::transform(result.begin(), result.end(), result.begin(), [](char c) { return toLower(c); });
		return result;
	}

	bool equalsIgnoringCase(std::string_view a, std::string_view b)
	{
		// The sizes are compared first because std::equal reads as many characters of b as a has.
		return a.size() == b.size() &&
			   std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return toLower(x) == toLower(y); });
	}

	bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
	{
		// The size test keeps the subtraction from wrapping below zero when the suffix is longer
		// than the text.
		return text.size() >= suffix.size() && equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
	}

	bool isSpace(char c) { return whiteSpace.find(c) != std::string_view::npos; }

	bool isDigit(char c) { return c >= '0' && c <= '9'; }

	bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

	bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

	std::string number(double value)
	{
		// The shortest form of a double needs at most 24 characters, as in
		// "-2.2250738585072014e-308", so the conversion cannot run out of room.
		char buffer[64];
		const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
		return std::string(buffer, result.ptr);
	}

	std::string number(float value)
	{
		char buffer[64];
		const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
		return std::string(buffer, result.ptr);
	}

	std::string fixed(double value, int decimals) { return formatted(value, std::chars_format::fixed, decimals); }

	std::string general(double value, int significant) { return formatted(value, std::chars_format::general, significant); }

	std::string scientific(double value, int decimals) { return formatted(value, std::chars_format::scientific, decimals); }

	std::optional<double> toNumber(std::string_view text)
	{
		// The C library's reader in the "C" locale, made once: it takes what strtod takes, with
		// overflow and underflow as strtod gives them, whatever the process's locale is.
		static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
		// strtod_l would skip leading white space, so it is refused beforehand. Without a locale
		// object no text is read at all.
		if (text.empty() || isSpace(text.front()) || !cLocale)
			return std::nullopt;
		// A string_view need not end in a zero byte, which strtod_l relies on to stop.
		const std::string terminated(text);
		char* end = nullptr;
		const double value = strtod_l(terminated.c_str(), &end, cLocale);
		// Reading must have reached the very end: "2,5" stops at the comma and is refused, as is a
		// text where no number was found and end stayed at the start.
		if (end != terminated.c_str() + terminated.size())
			return std::nullopt;
		return value;
	}

	std::string join(const std::vector<std::string>& parts, std::string_view separator)
	{
		std::string result;
		for (size_t i = 0; i < parts.size(); ++i)
		{
			if (i > 0)
				result.append(separator);
			result.append(parts[i]);
		}
		return result;
	}
}
