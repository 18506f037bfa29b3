/*
 * Checks CSV output at two levels: how one field is quoted, and the exact bytes of a whole table
 * on disk. Two writes that must fail follow, watched through the error log.
 */
#include "sdk/lib/io/CsvWriter.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Quorvane;

TEST(CsvWriter, QuotesOnlyFieldsThatNeedIt)
{
	const std::pair<std::string, std::string> cases[] = {
	    {"plain", "plain"},
	    {"", ""},
	    {"a,b", "\"a,b\""},
	    {"say \"hi\"", "\"say \"\"hi\"\"\""},
	    {"two\nlines", "\"two\nlines\""},
	    {"cr\r", "\"cr\r\""},
	    {"semi;colon", "semi;colon"},
	    {" padded ", " padded "},
	};
	for (const auto& [value, expected] : cases)
		EXPECT_EQ(CsvWriter::field(value), expected) << value;
	// The separator decides what needs quotes: with ';' the semicolon field gains them and the
	// comma field goes without.
	EXPECT_EQ(CsvWriter::field("semi;colon", ';'), "\"semi;colon\"");
	EXPECT_EQ(CsvWriter::field("a,b", ';'), "a,b");
}

TEST(CsvWriter, WritesRecordsWithCrLf)
{
	QTemporaryDir dir;
	const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "table.csv";
	const CsvWriter::Rows rows = {{"Label", "Name", "Volume"}, {"1", "Liver, left", "12.5"}, {"2", "", "0"}};
	ASSERT_TRUE(CsvWriter::write(rows, path));
	// Binary mode keeps the CR LF pairs as written.
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	EXPECT_EQ(text.str(), "Label,Name,Volume\r\n1,\"Liver, left\",12.5\r\n2,,0\r\n");

	Log::Capture capture(Log::Error);
	EXPECT_FALSE(CsvWriter::write(rows, path.parent_path() / "missing" / "t.csv"));
	// A separator equal to the quote character is refused, although the folder exists.
	EXPECT_FALSE(CsvWriter::write(rows, path, '"'));
	EXPECT_TRUE(capture.contains("Cannot write", Log::Error));
}
