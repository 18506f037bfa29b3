/*
 * Runs property records through the text format and back. One record with awkward names, values
 * and nested blocks must survive saving and loading unchanged, and hand-written text with comments
 * must load as well. Broken text and unknown format numbers must end in a null or empty result
 * with a logged message, which the tests collect through a log capture.
 */
#include "sdk/core/PropertiesIO.h"

#include "sdk/core/Log.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using PropertiesDetail::Attribute;
using PropertiesDetail::ParamType;

namespace
{
	Properties richRecord()
	{
		Properties p("settings \"main\"");
		p.setParam("Solver ID", 2);
		p.setParam("Threshold", 0.1, 1.0 / 3.0);
		p.setParamType("Threshold", ParamType::Real);
		p.setParamAttributes("Threshold",
							 {Attribute("max", "1"), Attribute("label", "Line\nbreak 'quoted' \"double\"")});
		p.setParam("mode", 1, 0);
		p.setParamType("mode", ParamType::Enumeration);
		// The vector type is spelled out because attributes can also be given as text, so a bare
		// {} would not say which is meant.
		p.setParamAttributes("mode", std::vector<Attribute>{});
		p.setParam("", "empty key");
		// The space after \x01 ends the hex escape; the "c" of "control" directly behind it would
		// be read as another hex digit.
		p.setParam("unicode ключ", "värde ✓ \t tab \\ backslash \x01 control");
		p.setParam("names", std::vector<std::string>{"a b", "c\"d"});
		p.setParam("nothing", std::optional<double>());
		Properties* flow = p.addSubProperties("Optical Flow");
		flow->setParam("iterations", 10);
		flow->addSubProperties("")->addSubProperties("deep")->setParam("k", "v", "w");
		// A second, empty block of the same name: loading must keep both and not merge them.
		p.addSubProperties("Optical Flow");
		return p;
	}
}

TEST(PropertiesIO, RoundTripIsLossless)
{
	const Properties original = richRecord();
	const std::string text = PropertiesIO::saveToString(original, 5, "");
	auto loaded = PropertiesIO::loadFromString(text, 5);
	ASSERT_NE(loaded, nullptr) << text;
	EXPECT_TRUE(*loaded == original) << text;
	// Saving again without a format or name must give the same text as format 5 with an empty
	// name, so an empty name argument leaves the record's own name in place.
	EXPECT_EQ(PropertiesIO::saveToString(*loaded), text);

	double threshold = 0;
	EXPECT_TRUE(loaded->paramDefault("Threshold", threshold));
	// Compared exactly: a third has no finite decimal form, so the text must carry enough digits
	// to restore the same double.
	EXPECT_EQ(threshold, 1.0 / 3.0);
}

TEST(PropertiesIO, NameArgumentReplacesTheRecordName)
{
	Properties p("own");
	auto loaded = PropertiesIO::loadFromString(PropertiesIO::saveToString(p, 5, "given"), 5);
	ASSERT_NE(loaded, nullptr);
	EXPECT_EQ(loaded->name(), "given");
	EXPECT_TRUE(loaded->empty());
}

TEST(PropertiesIO, ReadsHandWrittenTextWithComments)
{
	const char* text = R"(# a record
"" {
	"a" = "1"   # trailing comment
	"b" = "x" default "y"
	"c" = "2" type 8
	"d" = "" attributes { "min" = "0" }
	"sub" { }
})";
	auto p = PropertiesIO::loadFromString(text, 5);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->keys(), (std::vector<std::string>{"a", "b", "c", "d"}));
	EXPECT_EQ(p->paramDefaultText("b"), "y");
	// The text stores the type as a number, and 8 has to keep meaning Enumeration for such records
	// to load.
	EXPECT_EQ(p->paramType("c"), ParamType::Enumeration);
	EXPECT_EQ(p->paramAttributes("d"), (std::vector<Attribute>{{"min", "0"}}));
	ASSERT_EQ(p->subProperties().size(), 1u);
}

TEST(PropertiesIO, MalformedTextGivesNullAndAnError)
{
	// The first deep text has a brace where the record name belongs; the second opens 5000
	// properly named blocks inside each other. Both must come back as an ordinary error, without
	// exhausting the stack.
	const std::string deep = std::string(5000, '{');
	std::string deepBlocks = "\"\" ";
	for (int i = 0; i < 5000; ++i)
		deepBlocks += "{ \"x\" ";
	const std::string cases[] = {
		"",
		"   # only a comment",
		"\"\"",
		"\"\" {",
		"\"\" { \"a\" = }",
		"\"\" { \"a\" = \"1 }",
		"\"\" { \"a\" \"1\" }",
		"\"\" { \"a\" = \"1\" type x }",
		"\"\" { \"a\" = \"1\" type 99999999999 }",
		"\"\" { \"a\" = \"\\q\" }",
		"\"\" { \"a\" = \"\\x4\" }",
		"\"\" { \"a\" = \"1\" \"a\" = \"2\" }",
		"\"\" { \"a\" = \"1\" attributes { \"min\" } }",
		"\"\" { } trailing",
		"\"\" { } \"\" { }",
		"name { }",
		deep,
		deepBlocks,
	};
	for (const std::string& text : cases)
	{
		// A new capture for each text, so that an error logged for an earlier one cannot satisfy
		// the check.
		Log::Capture capture;
		EXPECT_EQ(PropertiesIO::loadFromString(text, 5), nullptr) << text.substr(0, 60);
		EXPECT_TRUE(capture.contains("Cannot read properties", Log::Error)) << text.substr(0, 60);
	}
}

TEST(PropertiesIO, UnknownFormatIsRefused)
{
	Log::Capture capture;
	EXPECT_EQ(PropertiesIO::saveToString(Properties(), 4, ""), "");
	EXPECT_EQ(PropertiesIO::loadFromString("\"\" { }", 4), nullptr);
	// One message from the refused save and one from the refused load.
	EXPECT_EQ(capture.messages().size(), 2u);
}
