/*
 * Formats rows of text as CSV and saves them as one file. The whole text is built in memory before
 * the file is opened, and each row, the last one included, ends in CR LF.
 */
#include "sdk/lib/CsvWriter.h"

#include <QSaveFile>
#include <fmt/format.h>

namespace Quorvane
{
	std::string CsvWriter::field(std::string_view value, char separator)
	{
		// Only values holding the separator, a quote or a line break need quoting; others pass
		// unchanged.
		if (value.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string_view::npos)
			return std::string(value);
		std::string quoted = "\"";
		for (char c : value)
		{
			// An inner quote is doubled, so a"b becomes "a""b".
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
		// These characters already mark quoting and row ends, so fields split by them could not be
		// told apart.
		if (separator == '"' || separator == '\r' || separator == '\n')
			return IoStatus::failure(category, fmt::format("Cannot write \"{}\": invalid separator", path.string()));
		const std::string text = format(rows, separator);
		// QSaveFile replaces the target only in commit, so a failure before that leaves an
		// existing file as it was.
		QSaveFile file(QString::fromStdString(path.string()));
		if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
		    !file.commit())
			return IoStatus::failure(
			    category, fmt::format("Cannot write \"{}\": {}", path.string(), file.errorString().toStdString()));
		return IoStatus::success();
	}
} // namespace Quorvane
