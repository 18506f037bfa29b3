/*
 * Turns rows of strings into CSV text, quoting fields one by one, and hands the finished text to
 * the atomic file writer in a single part.
 */
#include "sdk/lib/io/CsvWriter.h"

#include "sdk/lib/io/AtomicFile.h"

#include <fmt/format.h>

namespace Quorvane
{
	std::string CsvWriter::field(std::string_view value, char separator)
	{
		if (value.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string_view::npos)
			return std::string(value);
		std::string quoted = "\"";
		for (char c : value)
		{
			// An inner quote is written twice: the value a"b becomes "a""b".
			if (c == '"')
				quoted += '"';
			quoted += c;
		}
		return quoted + '"';
	}

	std::string CsvWriter::format(const Rows& rows, char separator)
	{
		std::string text;
		for (const auto& row : rows)
		{
			for (std::size_t i = 0; i < row.size(); ++i)
			{
				if (i > 0)
					text += separator;
				text += field(row[i], separator);
			}
			text += "\r\n";
		}
		return text;
	}

	IoStatus CsvWriter::write(const Rows& rows, const std::filesystem::path& path, char separator)
	{
		constexpr std::string_view category = "CsvWriter";
		// Such a separator would read as quoting or as a record's end. Only this method refuses
		// it; field and format take any character.
		if (separator == '"' || separator == '\r' || separator == '\n')
			return IoStatus::failure(category, fmt::format("Cannot write \"{}\": invalid separator", path.string()));
		const std::string text = format(rows, separator);
		return saveFileAtomically(path, {std::span<const char>(text.data(), text.size())}, category);
	}
} // namespace Quorvane
