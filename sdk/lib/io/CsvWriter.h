#pragma once
// Tables as CSV text (RFC 4180): a field holding the separator, a double quote or a line break
// is put in double quotes with its quotes doubled; records end with CR LF.

#include "sdk/lib/io/IoResult.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane
{
	class CsvWriter
	{
	public:
		using Rows = std::vector<std::vector<std::string>>;

		/// One field, quoted when it needs to be.
		static std::string field(std::string_view value, char separator = ',');
		/// All rows, the first usually being the column names.
		static std::string format(const Rows& rows, char separator = ',');
		/// Writes the rows; the file appears whole or not at all.
		static IoStatus write(const Rows& rows, const std::filesystem::path& path, char separator = ',');
	};
} // namespace Quorvane
