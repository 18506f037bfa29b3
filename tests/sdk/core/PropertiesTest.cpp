/*
 * Exercises the property container: typed values are stored under ordered keys and read back
 * through an output argument, with the return value telling whether the key was there and its text
 * converted. Each key can also carry a default, a type and attributes, and each container can hold
 * named sub-blocks. The tests pin exact number round trips, the texts accepted for each type, what
 * a failed read leaves behind, and how copying treats order, metadata and blocks.
 */
#include "sdk/core/Properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Quorvane;
using PropertiesDetail::Attribute;
using PropertiesDetail::ParamType;

TEST(Properties, TypedValuesReadBackExactly)
{
	Properties p;
	p.setParam("bool", true);
	p.setParam("int", -42);
	p.setParam("int16", std::int16_t(-32768));
	p.setParam("uint16", std::uint16_t(65535));
	p.setParam("uint8", std::uint8_t(255));
	// 18446744073709551615 lies far above 2^53, so a detour through double would lose its last
	// digits.
	p.setParam("uint64", std::numeric_limits<std::uint64_t>::max());
	p.setParam("float", 0.1f);
	// The sum is 0.30000000000000004, not 0.3; a text with fewer than 17 digits would read back as
	// a different double.
	p.setParam("double", 0.1 + 0.2);
	// The smallest positive double, a subnormal: a conversion that treats underflow as zero or as
	// failure shows up here.
	p.setParam("tiny", 5e-324);
	p.setParam("text", "a \"quoted\"\nline ünïcode");
	// The outer Matrix4d turns Eigen's lazy expression into a real matrix. Diagonal elements
	// become 1.5 + 1/3 and the others 1/3, which is what the two element checks below expect.
	p.setParam("matrix", Eigen::Matrix4d(Eigen::Matrix4d::Identity() * 1.5 + Eigen::Matrix4d::Constant(1.0 / 3.0)));

	bool b = false;
	int i = 0;
	std::int16_t i16 = 0;
	std::uint16_t u16 = 0;
	std::uint8_t u8 = 0;
	std::uint64_t u64 = 0;
	float f = 0;
	double d = 0, tiny = 0;
	std::string s;
	Eigen::Matrix4d m;
	EXPECT_TRUE(p.param("bool", b) && b);
	EXPECT_TRUE(p.param("int", i));
	EXPECT_EQ(i, -42);
	EXPECT_TRUE(p.param("int16", i16));
	EXPECT_EQ(i16, -32768);
	EXPECT_TRUE(p.param("uint16", u16));
	EXPECT_EQ(u16, 65535);
	EXPECT_TRUE(p.param("uint8", u8));
	EXPECT_EQ(u8, 255);
	EXPECT_TRUE(p.param("uint64", u64));
	EXPECT_EQ(u64, std::numeric_limits<std::uint64_t>::max());
	EXPECT_TRUE(p.param("float", f));
	EXPECT_EQ(f, 0.1f);
	EXPECT_TRUE(p.param("double", d));
	EXPECT_EQ(d, 0.1 + 0.2);
	EXPECT_TRUE(p.param("tiny", tiny));
	EXPECT_EQ(tiny, 5e-324);
	EXPECT_TRUE(p.param("text", s));
	EXPECT_EQ(s, "a \"quoted\"\nline ünïcode");
	EXPECT_TRUE(p.param("matrix", m));
	EXPECT_EQ(m(0, 0), 1.5 + 1.0 / 3.0);
	EXPECT_EQ(m(2, 3), 1.0 / 3.0);
}

TEST(Properties, VectorsAndOptionals)
{
	Properties p;
	p.setParam("bytes", std::vector<std::uint8_t>{0, 1, 255});
	p.setParam("shorts", std::vector<std::uint16_t>{});
	p.setParam("ints", std::vector<int>{-1, 7});
	p.setParam("doubles", std::vector<double>{0.1, -2.5e300});
	p.setParam("names", std::vector<std::string>{"New contour", "", "a \"b\" c"});
	p.setParam("v2", Eigen::Vector2i(3, -4));
	p.setParam("v3", Eigen::Vector3d(0.1, 0.2, 0.3));
	p.setParam("v4", Eigen::Vector4d(1, 2, 3, 4));
	p.setParam("empty", std::optional<double>());
	p.setParam("set", std::optional<double>(0.0));

	std::vector<std::uint8_t> bytes;
	// Starts with one element, so a successful read of the stored empty list has to clear it.
	std::vector<std::uint16_t> shorts{9};
	std::vector<int> ints;
	std::vector<double> doubles;
	std::vector<std::string> names;
	Eigen::Vector2i v2;
	Eigen::Vector3d v3;
	Eigen::Vector4d v4;
	// The first optional starts filled and the second empty, so each read must change its target
	// to pass.
	std::optional<double> empty = 5.0, set;
	ASSERT_TRUE(p.param("bytes", bytes));
	EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 255}));
	ASSERT_TRUE(p.param("shorts", shorts));
	EXPECT_TRUE(shorts.empty());
	ASSERT_TRUE(p.param("ints", ints));
	EXPECT_EQ(ints, (std::vector<int>{-1, 7}));
	ASSERT_TRUE(p.param("doubles", doubles));
	EXPECT_EQ(doubles, (std::vector<double>{0.1, -2.5e300}));
	ASSERT_TRUE(p.param("names", names));
	EXPECT_EQ(names, (std::vector<std::string>{"New contour", "", "a \"b\" c"}));
	ASSERT_TRUE(p.param("v2", v2));
	EXPECT_EQ(v2, Eigen::Vector2i(3, -4));
	ASSERT_TRUE(p.param("v3", v3));
	EXPECT_EQ(v3, Eigen::Vector3d(0.1, 0.2, 0.3));
	ASSERT_TRUE(p.param("v4", v4));
	EXPECT_EQ(v4, Eigen::Vector4d(1, 2, 3, 4));
	// The read succeeds although there is no value: the key is present and holds "nothing", which
	// differs from an absent key.
	ASSERT_TRUE(p.param("empty", empty));
	EXPECT_FALSE(empty.has_value());
	ASSERT_TRUE(p.param("set", set));
	// An empty optional does not compare equal to 0.0, so this also shows that a stored zero is
	// kept apart from no value.
	EXPECT_EQ(set, 0.0);
}

// Texts that other tools write (the host's --set, older records) and whether they convert.
TEST(Properties, ConversionOfForeignTexts)
{
	Properties p;
	// Stores the text under one reused key and reads it as an int; an empty result means that the
	// conversion was refused.
	auto readsInt = [&](const char* text) -> std::optional<int> {
		p.setParam("k", text);
		int v = -999;
		return p.param("k", v) ? std::optional<int>(v) : std::nullopt;
	};
	EXPECT_EQ(readsInt("12"), 12);
	EXPECT_EQ(readsInt(" +7 "), 7);
	// A decimal point or exponent is accepted as long as the value is whole, so "1e2" gives 100,
	// while 2.5 below is refused and not rounded.
	EXPECT_EQ(readsInt("3.0"), 3);
	EXPECT_EQ(readsInt("1e2"), 100);
	EXPECT_EQ(readsInt("2.5"), std::nullopt);
	// Above the int maximum of 2147483647: refused, neither wrapped nor clamped.
	EXPECT_EQ(readsInt("3000000000"), std::nullopt);
	EXPECT_EQ(readsInt("12abc"), std::nullopt);
	EXPECT_EQ(readsInt(""), std::nullopt);

	std::uint8_t byte = 9;
	// 256 and -1 lie just outside the range 0 to 255 of the byte. Both reads fail and the earlier
	// 9 stays, so callers can preset a fallback value.
	p.setParam("k", 256);
	EXPECT_FALSE(p.param("k", byte));
	p.setParam("k", -1);
	EXPECT_FALSE(p.param("k", byte));
	EXPECT_EQ(byte, 9);

	bool flag = false;
	// Letter case does not matter for booleans, but other words such as "yes" are not taken as
	// true.
	p.setParam("k", "TRUE");
	EXPECT_TRUE(p.param("k", flag) && flag);
	p.setParam("k", "yes");
	EXPECT_FALSE(p.param("k", flag));

	double d = 1.0;
	// Too large for a double, so the read fails instead of giving infinity.
	p.setParam("k", "1e999");
	EXPECT_FALSE(p.param("k", d));
	p.setParam("k", "nan");
	// NaN is unequal even to itself, hence the test with isnan.
	EXPECT_TRUE(p.param("k", d) && std::isnan(d));

	Eigen::Vector3d v(1, 1, 1);
	// Two numbers cannot fill a vector of three. Commas between the numbers are accepted as well
	// as spaces.
	p.setParam("k", "1 2");
	EXPECT_FALSE(p.param("k", v));
	p.setParam("k", "1, 2, 3");
	EXPECT_TRUE(p.param("k", v));
	EXPECT_EQ(v, Eigen::Vector3d(1, 2, 3));

	std::vector<std::string> names{"kept"};
	p.setParam("k", "\"unterminated");
	EXPECT_FALSE(p.param("k", names));
	// A list that breaks off in the middle of a string must not leave a partly filled result.
	EXPECT_EQ(names, std::vector<std::string>{"kept"});

	int missing = 4;
	EXPECT_FALSE(p.param("absent", missing));
	EXPECT_EQ(missing, 4);
	// Reading an absent key does not create it.
	EXPECT_FALSE(p.contains("absent"));
}

TEST(Properties, DefaultsTypesAttributesAndRemoval)
{
	Properties p;
	p.setParam("a", 1);
	// The third argument is the default, stored beside the value: 2.5 is the value here and 1.0
	// the default.
	p.setParam("b", 2.5, 1.0);
	p.setParamType("b", ParamType::Enumeration);
	p.setParamAttributes("b", {Attribute("max", "10"), Attribute("min", "0")});
	p.setParam("c", "x");

	EXPECT_EQ(p.keys(), (std::vector<std::string>{"a", "b", "c"}));
	double def = 0;
	EXPECT_TRUE(p.paramDefault("b", def));
	EXPECT_EQ(def, 1.0);
	// A key that was set without a default reports that there is none; its value is not offered
	// instead.
	EXPECT_FALSE(p.paramDefault("a", def));
	// The number itself matters because the text format writes types as numbers.
	EXPECT_EQ(static_cast<int>(p.paramType("b")), 8);
	EXPECT_EQ(p.paramType("a"), ParamType::Default);
	// Attributes come back in the order given, with "max" first, and are not sorted by name.
	EXPECT_EQ(p.paramAttributes("b"), (std::vector<Attribute>{{"max", "10"}, {"min", "0"}}));
	EXPECT_TRUE(p.paramAttributes("a").empty());

	// Overwriting the value keeps the key's place and its metadata.
	p.setParam("b", 3.0);
	EXPECT_EQ(p.keys(), (std::vector<std::string>{"a", "b", "c"}));
	EXPECT_TRUE(p.paramDefault("b", def));
	EXPECT_EQ(p.paramType("b"), ParamType::Enumeration);

	EXPECT_TRUE(p.removeParam("b"));
	EXPECT_FALSE(p.removeParam("b"));
	EXPECT_EQ(p.keys(), (std::vector<std::string>{"a", "c"}));
	// Removing the key takes its attributes along, so they cannot reappear on a later parameter of
	// that name.
	EXPECT_TRUE(p.paramAttributes("b").empty());
}

TEST(Properties, AttributeTexts)
{
	struct Case
	{
		const char* text;
		// Empty when the text must be refused; an empty list instead means that the text is
		// accepted and holds no attributes.
		std::optional<std::vector<Attribute>> expected;
	};
	// Single quotes protect commas and colons inside a value, so the "Real-World" label stays one
	// attribute. Refused are a missing colon, an empty name, an open quote and text after a
	// closing quote.
	const Case cases[] = {
		{"", std::vector<Attribute>{}},
		{"min: 0", std::vector<Attribute>{{"min", "0"}}},
		{"min: 0.001, max: 10, step: 0.01, decimals: 3",
		 std::vector<Attribute>{{"min", "0.001"}, {"max", "10"}, {"step", "0.01"}, {"decimals", "3"}}},
		{"label: 'Use Real-World values (mm, HU: x)'",
		 std::vector<Attribute>{{"label", "Use Real-World values (mm, HU: x)"}}},
		{"label: 'a' , min: 1", std::vector<Attribute>{{"label", "a"}, {"min", "1"}}},
		{"min 0", std::nullopt},
		{": 0", std::nullopt},
		{"label: 'open", std::nullopt},
		{"label: 'a' b", std::nullopt},
	};
	for (const Case& c : cases)
	{
		Properties p;
		// The old attribute tells the outcomes apart: accepted text replaces the whole list, even
		// with an empty one, while refused text leaves it as it was.
		p.setParamAttributes("k", std::vector<Attribute>{{"old", "1"}});
		// The explicit string_view selects the overload that parses text.
		EXPECT_EQ(p.setParamAttributes("k", std::string_view(c.text)), c.expected.has_value()) << c.text;
		EXPECT_EQ(p.paramAttributes("k"), c.expected.value_or(std::vector<Attribute>{{"old", "1"}})) << c.text;
	}
}

TEST(Properties, SubBlocksKeepOrderAndNames)
{
	Properties p("root");
	Properties* first = p.addSubProperties("Optical Flow");
	first->setParam("iterations", 10);
	p.addSubProperties("contour");
	p.addSubProperties("contour")->setParam("index", 2);

	// The pointer from the first add must still be the block's address after further blocks were
	// added, so existing blocks may not move.
	EXPECT_EQ(p.subProperties("Optical Flow"), first);
	// Lookup by name depends on constness: through a const reference an unknown name gives null,
	// through a mutable one it adds an empty block of that name.
	const Properties& constP = p;
	EXPECT_EQ(constP.subProperties("missing"), nullptr);
	Properties* created = p.subProperties("missing");
	ASSERT_NE(created, nullptr);
	EXPECT_EQ(created->name(), "missing");

	std::vector<std::string> names;
	for (const Properties* block : constP.subProperties())
		names.push_back(block->name());
	// Two blocks may share a name, and the block made by the lookup comes last.
	EXPECT_EQ(names, (std::vector<std::string>{"Optical Flow", "contour", "contour", "missing"}));
	// Removal takes every block of that name and returns how many went: four blocks minus two
	// leaves two.
	EXPECT_EQ(p.removeSubProperties("contour"), 2);
	EXPECT_EQ(p.subProperties().size(), 2u);
}

TEST(Properties, CopiesAreDeepAndCopyFromHonoursOptionAndFilter)
{
	Properties source("source");
	source.setParam("a", 1, 0);
	source.setParamType("a", ParamType::Integer);
	source.setParamAttributes("a", {Attribute("min", "0")});
	source.setParam("b", "two");
	source.addSubProperties("block")->setParam("x", 1.5);

	Properties copy(source);
	// A shallow copy would share the block, and the source would then read 9.0 below instead of
	// 1.5.
	copy.subProperties("block")->setParam("x", 9.0);
	double x = 0;
	EXPECT_TRUE(source.subProperties("block")->param("x", x));
	EXPECT_EQ(x, 1.5);
	EXPECT_FALSE(copy == source);
	copy = source;
	EXPECT_TRUE(copy == source);

	Properties target("target");
	target.setParam("b", "old");
	target.setParam("c", 3);
	target.copyFrom(source);
	EXPECT_EQ(target.name(), "target");
	// "b" keeps its place and gets the new value, "c" is left alone because the source lacks it,
	// and "a" is appended. The copy merges; it does not replace the target.
	EXPECT_EQ(target.keys(), (std::vector<std::string>{"b", "c", "a"}));
	std::string b;
	EXPECT_TRUE(target.param("b", b));
	EXPECT_EQ(b, "two");
	int def = -1;
	// Default, type and attributes travel with the copied key.
	EXPECT_TRUE(target.paramDefault("a", def));
	EXPECT_EQ(def, 0);
	EXPECT_EQ(target.paramType("a"), ParamType::Integer);
	EXPECT_EQ(target.paramAttributes("a").size(), 1u);
	EXPECT_EQ(target.subProperties().size(), 1u);

	Properties paramsOnly;
	paramsOnly.copyFrom(source, Properties::CopyParametersOnly);
	EXPECT_EQ(paramsOnly.keys(), (std::vector<std::string>{"a", "b"}));
	EXPECT_TRUE(paramsOnly.subProperties().empty());

	Properties filtered;
	// The filter returns true for the keys to copy. Dropping "a" still lets the block through.
	filtered.copyFrom(source, Properties::CopyAll, [](const std::string& key) { return key != "a"; });
	EXPECT_EQ(filtered.keys(), std::vector<std::string>{"b"});
	EXPECT_EQ(filtered.subProperties().size(), 1u);
}
