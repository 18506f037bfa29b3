#pragma once
// Text helpers working on bytes, the same in every locale: ASCII rules for case and character
// classes, a point before the fraction of a number. The C library's own functions follow the
// process's locale, which the toolkit sets to the user's: a Turkish one folds "I" to no "i", a
// German one writes and reads "2,5".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane::String
{
	/// Bits for `split`; 0 keeps every part, empty ones included, untouched.
	enum SplitOptions : int
	{
		KeepEmptyParts = 0,
		SkipEmptyParts = 1,
		/// White space is trimmed from each part (before empty parts are skipped).
		TrimParts = 2
	};

	/// Splits `text` at every occurrence of any character of `delimiters`. Without
	/// `SkipEmptyParts`, n delimiters always give n + 1 parts (an empty text gives one empty part).
	std::vector<std::string> split(std::string_view text, std::string_view delimiters, int options = KeepEmptyParts);

	/// `text` with every non-overlapping occurrence of `from` (scanned left to right) replaced by
	/// `to`; an empty `from` leaves the text as it is.
	std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to);

	/// `text` without leading and trailing spaces, tabs, line breaks, form feeds and vertical tabs.
	std::string trim(std::string_view text);

	bool startsWith(std::string_view text, std::string_view prefix);
	bool endsWith(std::string_view text, std::string_view suffix);

	/// ASCII letters in lower case, every other byte as it is.
	std::string toLower(std::string_view text);
	char toLower(char c);
	char toUpper(char c);

	/// Whether the texts are equal but for the case of ASCII letters.
	bool equalsIgnoringCase(std::string_view a, std::string_view b);
	bool endsWithIgnoringCase(std::string_view text, std::string_view suffix);

	/// ASCII character classes: blank (space, tab, line breaks, form feed, vertical tab), decimal
	/// digit, letter, letter or digit.
	bool isSpace(char c);
	bool isDigit(char c);
	bool isAlpha(char c);
	bool isAlnum(char c);

	/// `value` as the shortest text that reads back as the same number ("250", "0.01", "1e+300",
	/// "inf", "nan").
	std::string number(double value);
	/// `value` as the shortest text that reads back as the same float: a value stored in four
	/// bytes is named as stored ("1.1", not the nearest double's "1.100000023841858").
	std::string number(float value);

	/// `value` with `decimals` digits after the point ("0.010000" for six), as printf's "%.*f" in
	/// the "C" locale.
	std::string fixed(double value, int decimals);

	/// `value` with `significant` significant digits and no trailing zeros ("0.5", "1.23457e+06"
	/// for six), as printf's "%.*g" and a stream's default notation in the "C" locale.
	std::string general(double value, int significant);

	/// `value` with one digit before the point and `decimals` after it ("5.000000e-01" for six),
	/// as printf's "%.*e" and a stream's scientific notation in the "C" locale.
	std::string scientific(double value, int decimals);

	/// The whole of `text` read as a number: an optional sign, decimal digits with a point before
	/// the fraction and an optional exponent (or a hexadecimal float, "inf", "infinity", "nan").
	/// A magnitude beyond the largest double reads as infinity, one below the smallest as zero.
	/// Nothing for any other text (a comma, blanks, anything after the number, an empty text).
	std::optional<double> toNumber(std::string_view text);

	std::string join(const std::vector<std::string>& parts, std::string_view separator);
}
