/*
 * Covers the text helpers: splitting, replacing, trimming, joining, and converting between numbers
 * and text. The larger part repeats case folding, character classes and number conversion under
 * different user locales, where the results must stay the same. Parameter ranges are included
 * there because their limits are stored as text.
 */
#include "sdk/core/StringUtils.h"
#include "sdk/core/Parameter.h"
#include "tests/support/UserLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
	// Each character of the delimiter text splits on its own, as "x,y;z" shows. Trimming comes
	// before skipping, so a part of only blanks is dropped when both options are set but kept as
	// "" with trimming alone. Empty text gives one empty part, or none when empty parts are
	// skipped, and without delimiters the text stays whole.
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
	// Matches are taken from the left without overlap: the first two letters become "b" and the
	// single "a" left over stays.
	EXPECT_EQ(String::replaceAllCopy("aaa", "aa", "b"), "ba");
	// Inserted text is not searched again, which would go on without end here.
	EXPECT_EQ(String::replaceAllCopy("a", "a", "aa"), "aa");
	EXPECT_EQ(String::replaceAllCopy("prefix_name", "prefix_", ""), "name");
	// An empty search text matches nothing, so the text comes back unchanged.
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
	// A text shorter than the prefix must give false without reading past its end.
	EXPECT_FALSE(String::startsWith("Se", "Seg."));
	EXPECT_TRUE(String::endsWith("17.bin", ".bin"));
	EXPECT_FALSE(String::endsWith("17.bin.tmp", ".bin"));
	EXPECT_EQ(String::join({"a", "", "c"}, ", "), "a, , c");
	EXPECT_EQ(String::join({}, ";"), "");
	// Joining undoes splitting only because empty parts are kept by default.
	EXPECT_EQ(String::join(String::split("a;b;;c", ";"), ";"), "a;b;;c");
}

// Case, character classes and numbers come out the same in every locale: a Turkish locale folds
// "I" to no ASCII letter, a German one writes and reads a decimal comma.
TEST(StringUtils, TextAndNumbersReadTheSameInEveryLocale)
{
	const auto missing = TestSupport::inEveryLocale(
		[](const std::string& locale)
		{
			// Names the locale in each failure message, since the same checks run many times.
			SCOPED_TRACE(locale);
			EXPECT_EQ(String::toLower("BRAIN.NII.GZ"), "brain.nii.gz");
			EXPECT_EQ(String::toUpper('i'), 'I');
			EXPECT_TRUE(String::equalsIgnoringCase("TRUE", "true"));
			EXPECT_TRUE(String::endsWithIgnoringCase("brain.NII.GZ", ".nii.gz"));
			EXPECT_FALSE(String::endsWithIgnoringCase("gz", ".nii.gz"));
			EXPECT_TRUE(String::isSpace('\v'));
			// Where char is signed this value is negative, which the C function isspace() must not
			// be given directly.
			EXPECT_FALSE(String::isSpace(char(0xa0))); // a no-break space in Latin-1 locales
			EXPECT_FALSE(String::isAlpha(char(0xe7)));
			EXPECT_TRUE(String::isAlnum('Z'));
			EXPECT_FALSE(String::isDigit('x'));

			const struct
			{
				double value;
				const char* shortest;
				// Null leaves the check out: in fixed notation 1e300 would need 301 digits before
				// the point.
				const char* sixDecimals;
				// Six significant digits, not six decimals: 1234567 has seven and turns into
				// 1.23457e+06.
				const char* sixDigits;
				const char* threeDecimalsScientific;
			} written[] = {{250.0, "250", "250.000000", "250", "2.500e+02"},
						   {0.01, "0.01", "0.010000", "0.01", "1.000e-02"},
						   {-2.5, "-2.5", "-2.500000", "-2.5", "-2.500e+00"},
						   {1234567.0, "1234567", "1234567.000000", "1.23457e+06", "1.235e+06"},
						   {1e300, "1e+300", nullptr, "1e+300", "1.000e+300"},
						   {std::numeric_limits<double>::infinity(), "inf", "inf", "inf", "inf"}};
			for (const auto& w : written)
			{
				EXPECT_EQ(String::number(w.value), w.shortest);
				if (w.sixDecimals)
				{
					EXPECT_EQ(String::fixed(w.value, 6), w.sixDecimals);
				}
				EXPECT_EQ(String::general(w.value, 6), w.sixDigits);
				EXPECT_EQ(String::scientific(w.value, 3), w.threeDecimalsScientific);
			}
			Parameter<double> width("width", 1.0);
			// The limits are kept as attribute text in the shortest form, so 250.0 is stored as
			// "250" and with a point, not a comma, in 0.01.
			width.setRange(0.01, 250.0);
			EXPECT_EQ(width.attribute("min"), "0.01");
			EXPECT_EQ(width.attribute("max"), "250");

			const struct
			{
				const char* text;
				// Overflow gives infinity and underflow zero, both as valid results. The whole
				// text must be a number: surrounding blanks, a decimal comma or a unit make it
				// fail.
				std::optional<double> value;
			} read[] = {{"2.5", 2.5},		  {"+4", 4.0},		{"-1e3", -1000.0},	   {"1e999", HUGE_VAL},
						{"1e-999", 0.0},	  {"2,5", {}},		{" 2.5", {}},		   {"2.5 ", {}},
						{"", {}},			  {"two", {}},		{"2.5mm", {}}};
			for (const auto& r : read)
			{
				const auto value = String::toNumber(r.text);
				EXPECT_EQ(value.has_value(), r.value.has_value()) << r.text;
				if (value && r.value)
				{
					EXPECT_EQ(*value, *r.value) << r.text;
				}
			}
			// NaN cannot go in the table because it is unequal to itself; the fallback 0.0 makes a
			// refused conversion fail here.
			EXPECT_TRUE(std::isnan(String::toNumber("nan").value_or(0.0)));
		});
	// Reports a skip when locales were missing, so that a run with fewer locales does not look
	// like a full pass.
	if (!missing.empty())
		GTEST_SKIP() << TestSupport::missingLocales(missing);
}
