/*
 * Turns typed values into text and back, and reads the quoted and attribute notations. Readers
 * with an output parameter assign it only once the text has been accepted, so a refused text
 * leaves the caller's variable as it was. Text lists are written with quote and read with unquote,
 * which reverses each of its escapes, while double and float share parseReal. No function here
 * keeps state between calls.
 */
#include "sdk/core/PropertiesDetail.h"

#include "sdk/core/StringUtils.h"

#include <algorithm>

namespace Quorvane::PropertiesDetail
{
	namespace
	{
		bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

		// Gives 0 to 15 for a digit of either case and -1 for other characters, so a caller can
		// detect a bad digit with a sign test.
		int hexDigit(char c)
		{
			if (c >= '0' && c <= '9')
				return c - '0';
			if (c >= 'a' && c <= 'f')
				return c - 'a' + 10;
			if (c >= 'A' && c <= 'F')
				return c - 'A' + 10;
			return -1;
		}

		template <typename T>
		bool parseReal(std::string_view text, T& v)
		{
			text = trim(text);
			// std::from_chars accepts a leading minus but no plus, so one plus is dropped to let
			// "+2.5" read as 2.5.
			if (!text.empty() && text.front() == '+')
				text.remove_prefix(1);
			if (text.empty())
				return false;
			T parsed{};
			auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
			// Out-of-range texts are refused rather than silently clamped to infinity or zero.
			if (result.ec != std::errc() || result.ptr != text.data() + text.size())
				return false;
			v = parsed;
			return true;
		}
	}

	// The result is a view into the caller's characters and must not outlive them; a text of
	// nothing but blanks gives an empty view.
	std::string_view trim(std::string_view text)
	{
		while (!text.empty() && isBlank(text.front()))
			text.remove_prefix(1);
		while (!text.empty() && isBlank(text.back()))
			text.remove_suffix(1);
		return text;
	}

	std::string quote(std::string_view text)
	{
		static const char digits[] = "0123456789ABCDEF";
		std::string out;
		out.reserve(text.size() + 2);
		out += '"';
		for (char c : text)
		{
			switch (c)
			{
			case '"': out += "\\\""; break;
			case '\\': out += "\\\\"; break;
			case '\n': out += "\\n"; break;
			case '\r': out += "\\r"; break;
			case '\t': out += "\\t"; break;
			default:
				// The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as
				// negative and be escaped too. Byte 0x1B splits into 1 and 11 and comes out as
				// \x1B.
				if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
				{
					out += "\\x";
					out += digits[(static_cast<unsigned char>(c) >> 4) & 0xf];
					out += digits[static_cast<unsigned char>(c) & 0xf];
				}
				else
					out += c;
			}
		}
		out += '"';
		return out;
	}

	std::optional<size_t> unquote(std::string_view text, std::string& out)
	{
		if (text.empty() || text.front() != '"')
			return std::nullopt;
		std::string result;
		for (size_t i = 1; i < text.size(); ++i)
		{
			char c = text[i];
			if (c == '"')
			{
				out = std::move(result);
				// The count includes both quotes: in "ab" the closing quote is at index 3, so 4 is
				// returned and callers can add it to their position.
				return i + 1;
			}
			if (c != '\\')
			{
				result += c;
				continue;
			}
			if (++i >= text.size())
				return std::nullopt;
			switch (text[i])
			{
			case '"': result += '"'; break;
			case '\\': result += '\\'; break;
			case 'n': result += '\n'; break;
			case 'r': result += '\r'; break;
			case 't': result += '\t'; break;
			case 'x':
			{
				if (i + 2 >= text.size())
					return std::nullopt;
				int high = hexDigit(text[i + 1]);
				int low = hexDigit(text[i + 2]);
				if (high < 0 || low < 0)
					return std::nullopt;
				result += static_cast<char>(high * 16 + low);
				// Leaves i on the second digit; the loop's own increment then moves past it.
				i += 2;
				break;
			}
			default: return std::nullopt;
			}
		}
		return std::nullopt;
	}

	std::optional<std::vector<Attribute>> parseAttributes(std::string_view text)
	{
		std::vector<Attribute> attributes;
		size_t pos = 0;
		auto skipBlanks = [&] {
			while (pos < text.size() && isBlank(text[pos]))
				++pos;
		};
		skipBlanks();
		// A blank text is a valid empty list, whereas a text that ends after a comma fails below
		// for want of a colon.
		if (pos == text.size())
			return attributes;
		while (true)
		{
			size_t colon = text.find(':', pos);
			if (colon == std::string_view::npos)
				return std::nullopt;
			std::string name(trim(text.substr(pos, colon - pos)));
			if (name.empty())
				return std::nullopt;
			pos = colon + 1;
			skipBlanks();
			std::string value;
			if (pos < text.size() && text[pos] == '\'')
			{
				size_t close = text.find('\'', pos + 1);
				if (close == std::string_view::npos)
					return std::nullopt;
				value = text.substr(pos + 1, close - pos - 1);
				pos = close + 1;
				skipBlanks();
				if (pos < text.size() && text[pos] != ',')
					return std::nullopt;
			}
			else
			{
				// Without a further comma find gives npos, the largest size_t, so min picks the
				// end of the text.
				size_t comma = std::min(text.find(',', pos), text.size());
				value = trim(text.substr(pos, comma - pos));
				pos = comma;
			}
			attributes.emplace_back(std::move(name), std::move(value));
			if (pos >= text.size())
				return attributes;
			++pos; // the comma
			skipBlanks();
		}
	}

	std::string toText(const std::optional<double>& v) { return v ? toText(*v) : std::string(); }

	bool fromText(std::string_view text, bool& v)
	{
		text = trim(text);
		if (text == "1" || String::equalsIgnoringCase(text, "true"))
			v = true;
		else if (text == "0" || String::equalsIgnoringCase(text, "false"))
			v = false;
		else
			return false;
		return true;
	}

	bool fromText(std::string_view text, double& v) { return parseReal(text, v); }
	bool fromText(std::string_view text, float& v) { return parseReal(text, v); }

	bool fromText(std::string_view text, std::string& v)
	{
		v = std::string(text);
		return true;
	}

	bool fromText(std::string_view text, std::optional<double>& v)
	{
		// Blank text stands for no value, matching what toText writes for an empty optional, and
		// counts as success.
		if (trim(text).empty())
		{
			v.reset();
			return true;
		}
		double real = 0.0;
		if (!fromText(text, real))
			return false;
		v = real;
		return true;
	}

	std::string toText(const std::vector<std::string>& values)
	{
		std::string text;
		for (size_t i = 0; i < values.size(); ++i)
		{
			if (i > 0)
				text += ' ';
			text += quote(values[i]);
		}
		return text;
	}

	bool fromText(std::string_view text, std::vector<std::string>& values)
	{
		std::vector<std::string> parsed;
		size_t pos = 0;
		while (true)
		{
			while (pos < text.size() && isBlank(text[pos]))
				++pos;
			if (pos == text.size())
				break;
			std::string element;
			auto used = unquote(text.substr(pos), element);
			if (!used)
				return false;
			parsed.push_back(std::move(element));
			pos += *used;
			// Elements must be set apart by a blank, so "a""b" is refused even though each half is
			// well formed.
			if (pos < text.size() && !isBlank(text[pos]))
				return false;
		}
		values = std::move(parsed);
		return true;
	}

	std::vector<std::string_view> splitNumbers(std::string_view text)
	{
		std::vector<std::string_view> items;
		size_t pos = 0;
		while (pos < text.size())
		{
			// Runs of separators count as one, so "1,, 2" gives the items 1 and 2 with no empty
			// item between them.
			while (pos < text.size() && (isBlank(text[pos]) || text[pos] == ','))
				++pos;
			size_t end = pos;
			while (end < text.size() && !isBlank(text[end]) && text[end] != ',')
				++end;
			if (end > pos)
				items.push_back(text.substr(pos, end - pos));
			pos = end;
		}
		return items;
	}
}
