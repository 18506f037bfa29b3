#pragma once
// Text helpers working on bytes (ASCII semantics for case and white space).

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

	std::string toLower(std::string_view text);

	std::string join(const std::vector<std::string>& parts, std::string_view separator);
}
