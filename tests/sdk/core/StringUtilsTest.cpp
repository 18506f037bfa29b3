#include "sdk/core/StringUtils.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using Parts = std::vector<std::string>;

TEST(StringUtils, Split)
{
	struct Case
	{
		std::string text;
		std::string delimiters;
		int options;
		Parts expected;
	};
	const Case cases[] = {
		{"Segmentation;Extract Mesh", ";", 0, {"Segmentation", "Extract Mesh"}},
		{"no delimiter", ";", 0, {"no delimiter"}},
		{"a;;b;", ";", String::KeepEmptyParts, {"a", "", "b", ""}},
		{"a;;b;", ";", String::SkipEmptyParts, {"a", "b"}},
		{" a ; b ;  ", ";", String::TrimParts, {"a", "b", ""}},
		{" a ; \t;b ", ";", String::TrimParts | String::SkipEmptyParts, {"a", "b"}},
		{"x,y;z", ",;", 0, {"x", "y", "z"}},
		{"", ";", 0, {""}},
		{"", ";", String::SkipEmptyParts, {}},
		{"abc", "", 0, {"abc"}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(String::split(c.text, c.delimiters, c.options), c.expected)
			<< '"' << c.text << "\" options " << c.options;
}

TEST(StringUtils, ReplaceAllCopy)
{
	EXPECT_EQ(String::replaceAllCopy("x.y.z", ".", "::"), "x::y::z");
	EXPECT_EQ(String::replaceAllCopy("aaa", "aa", "b"), "ba");
	EXPECT_EQ(String::replaceAllCopy("a", "a", "aa"), "aa");
	EXPECT_EQ(String::replaceAllCopy("prefix_name", "prefix_", ""), "name");
	EXPECT_EQ(String::replaceAllCopy("unchanged", "", "x"), "unchanged");
	EXPECT_EQ(String::replaceAllCopy("", "a", "b"), "");
}

TEST(StringUtils, TrimCaseAffixesAndJoin)
{
	EXPECT_EQ(String::trim(" \t value \r\n"), "value");
	EXPECT_EQ(String::trim(" \n "), "");
	EXPECT_EQ(String::trim("in side"), "in side");
	EXPECT_EQ(String::toLower("MiXeD Case 42"), "mixed case 42");
	EXPECT_TRUE(String::startsWith("Seg.UndoRecorder", "Seg."));
	EXPECT_FALSE(String::startsWith("Se", "Seg."));
	EXPECT_TRUE(String::endsWith("17.bin", ".bin"));
	EXPECT_FALSE(String::endsWith("17.bin.tmp", ".bin"));
	EXPECT_EQ(String::join({"a", "", "c"}, ", "), "a, , c");
	EXPECT_EQ(String::join({}, ";"), "");
	EXPECT_EQ(String::join(String::split("a;b;;c", ";"), ";"), "a;b;;c");
}
