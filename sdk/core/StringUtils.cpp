#include "sdk/core/StringUtils.h"

#include <algorithm>

namespace Quorvane::String
{
	namespace
	{
		constexpr std::string_view whiteSpace = " \t\n\r\f\v";

		void addPart(std::vector<std::string>& parts, std::string_view part, int options)
		{
			std::string p = (options & TrimParts) ? trim(part) : std::string(part);
			if (!p.empty() || !(options & SkipEmptyParts))
				parts.push_back(std::move(p));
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
		addPart(parts, text.substr(begin), options);
		return parts;
	}

	std::string replaceAllCopy(std::string_view text, std::string_view from, std::string_view to)
	{
		if (from.empty())
			return std::string(text);
		std::string result;
		size_t begin = 0;
		for (size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, begin))
		{
			result.append(text.substr(begin, pos - begin));
			result.append(to);
			begin = pos + from.size();
		}
		result.append(text.substr(begin));
		return result;
	}

	std::string trim(std::string_view text)
	{
		size_t first = text.find_first_not_of(whiteSpace);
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

	std::string toLower(std::string_view text)
	{
		std::string result(text);
		std::transform(result.begin(), result.end(), result.begin(),
					   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
		return result;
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
