/*
 * Tests Parameter together with Configurable, the owner it registers with. The owner writes its
 * registered parameters into a Properties object through configuration and reads them back by key
 * through configure. Whether a value arrives by setValue, configure or assignment, the changed
 * signal is expected only when it really differs, and counters connected to that signal check
 * this. Further tests cover deprecated names with their warning, ranges and attributes, and
 * registrations that must stay correct when either side is copied or destroyed.
 */
#include "sdk/core/Parameter.h"

#include "sdk/core/Log.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using PropertiesDetail::Attribute;
using PropertiesDetail::ParamType;

namespace
{
	// Properties hold these as integers: Blob is 0, Line2D 1 and EllipseSection 2. Reordering the
	// entries would break the numbers used in the tests.
	enum class ShapeType
	{
		Blob,
		Line2D,
		EllipseSection
	};

	// Members register in the order of their declaration, and the tests rely on it: index 0 is
	// label and index 4 is threshold.
	struct Owner : Configurable
	{
		Parameter<unsigned char> label{"label", 1, this};
		Parameter<std::vector<unsigned char>> labelValues{"labelValues", {1}, this};
		Parameter<std::string> name{"Name", "", this};
		Parameter<ShapeType> shape{"shapeType", ShapeType::Blob, this};
		Parameter<std::optional<double>> threshold{"threshold", std::nullopt, this};
	};

	/// Counts emissions of a parameter's change signal.
	struct ChangeCounter
	{
		// The handler keeps a pointer to this counter, so the counter must not move and must still
		// exist whenever the signal is emitted.
		explicit ChangeCounter(ParameterBase& p) { p.changed.connect([this] { ++count; }); }
		int count = 0;
	};

	const std::string kDeprecationText = "Using deprecated parameter name 'old'. Please use: 'label' instead.";
}

TEST(Parameter, ConstructionRegistersWithOwnerInOrder)
{
	Owner owner;
	ASSERT_EQ(owner.parameters().size(), 5u);
	EXPECT_EQ(owner.parameters()[0], &owner.label);
	EXPECT_EQ(owner.parameters()[4], &owner.threshold);
	EXPECT_EQ(owner.label.owner, &owner);
	EXPECT_EQ(owner.parameter("shapeType"), &owner.shape);
	EXPECT_EQ(owner.label.defaultValue, 1);
	EXPECT_FALSE(owner.threshold.defaultValue.has_value());
	EXPECT_EQ(owner.label.paramType, ParamType::Default);
}

TEST(Parameter, SetValueEmitsOnlyOnRealChange)
{
	Owner owner;
	ChangeCounter label(owner.label), values(owner.labelValues), name(owner.name), threshold(owner.threshold);
	int seen = -1;
	// Reads the parameter from within the handler, so seen becomes 7 only if the value is stored
	// before the signal goes out.
	owner.label.changed.connect([&] { seen = owner.label.value; });

	owner.label.setValue(1);
	owner.labelValues.setValue({1});
	owner.name.setValue("");
	owner.threshold.setValue(std::nullopt);
	// Setting an equal value is no change, and that includes an empty string and an empty
	// optional.
	EXPECT_EQ(label.count + values.count + name.count + threshold.count, 0);

	owner.label.setValue(7);
	EXPECT_EQ(seen, 7) << "handlers see the new value";
	owner.labelValues.setValue({1, 2});
	owner.labelValues.setValue({2, 2});
	owner.name.setValue("model.json");
	// Going from no value to 0.0 is a change, because a set zero is not the same as an empty
	// optional.
	owner.threshold.setValue(0.0);
	EXPECT_EQ(label.count, 1);
	EXPECT_EQ(values.count, 2);
	EXPECT_EQ(name.count, 1);
	EXPECT_EQ(threshold.count, 1);
}

TEST(Parameter, ConfigureReadsValueAndEmitsOnChange)
{
	Owner owner;
	ChangeCounter label(owner.label), shape(owner.shape), threshold(owner.threshold), values(owner.labelValues);
	Properties same;
	same.setParam("label", 1);
	same.setParam("shapeType", 0);
	same.setParam("threshold", std::optional<double>());
	same.setParam("labelValues", std::vector<unsigned char>{1});
	owner.configure(&same);
	EXPECT_EQ(label.count + shape.count + threshold.count + values.count, 0);

	Properties changed;
	changed.setParam("label", 3);
	changed.setParam("shapeType", 2);
	changed.setParam("threshold", std::optional<double>(0.0));
	changed.setParam("labelValues", std::vector<unsigned char>{4, 5});
	owner.configure(&changed);
	EXPECT_EQ(owner.label.value, 3);
	EXPECT_EQ(owner.shape.value, ShapeType::EllipseSection);
	EXPECT_EQ(owner.threshold.value, 0.0);
	EXPECT_EQ(owner.labelValues.value, (std::vector<unsigned char>{4, 5}));
	// One emission for each of the four keys given. The key "Name" is absent, so that parameter is
	// left alone.
	EXPECT_EQ(label.count + shape.count + threshold.count + values.count, 4);
}

TEST(Parameter, MissingOrUnreadableKeyLeavesValueUnchanged)
{
	Log::Capture capture;
	Owner owner;
	owner.label.deprecatedNames = {"old"};
	ChangeCounter counter(owner.label);
	Properties p;
	EXPECT_FALSE(owner.label.configure(&p));
	// An unsigned char ends at 255, so 300 must be refused. Wrapping would silently store 300 -
	// 256 = 44.
	p.setParam("label", 300);
	// The deprecated key is present but holds no number, so the fallback fails as well and no
	// warning is due.
	p.setParam("old", "x");
	EXPECT_FALSE(owner.label.configure(&p));
	EXPECT_FALSE(owner.label.configure(nullptr));
	EXPECT_EQ(owner.label.value, 1);
	EXPECT_EQ(counter.count, 0);
	EXPECT_TRUE(capture.messages().empty());
}

TEST(Parameter, DeprecatedNamesAreAFallbackWithAWarning)
{
	Owner owner;
	owner.label.deprecatedNames = {"older", "old"};
	Properties both;
	// The current name wins when both keys exist, and the unused old key then causes no warning.
	both.setParam("label", 5);
	both.setParam("old", 9);
	{
		Log::Capture capture;
		EXPECT_TRUE(owner.label.configure(&both));
		EXPECT_EQ(owner.label.value, 5);
		EXPECT_TRUE(capture.messages().empty());
	}

	Properties deprecatedOnly;
	deprecatedOnly.setParam("old", 9);
	Log::Capture capture;
	// Starts as true so that the check below also fails if the handler never runs.
	bool loggedBeforeEmit = true;
	owner.label.changed.connect([&] { loggedBeforeEmit = !capture.messages().empty(); });
	EXPECT_TRUE(owner.label.configure(&deprecatedOnly));
	EXPECT_EQ(owner.label.value, 9);
	EXPECT_FALSE(loggedBeforeEmit) << "the warning follows the change signal";
	const auto messages = capture.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].category, "Core.Parameter");
	EXPECT_EQ(messages[0].text, kDeprecationText);
}

TEST(Parameter, DeprecationWarningRespectsTheLogLevels)
{
	Owner owner;
	owner.label.deprecatedNames = {"old"};
	Properties p;
	p.setParam("old", 4);
	Log::Capture capture;
	// The global level is shared with the other tests, so it is saved here and put back straight
	// after the first call. The second call is silenced by category instead.
	const int level = Log::g_globalLevel;
	Log::g_globalLevel = Log::Error;
	owner.label.configure(&p);
	Log::g_globalLevel = level;
	// The prefix "Core." covers "Core.Parameter", the category of the warning.
	Log::setCategoryLevel("Core.", Log::Error);
	// Differs from the 4 read before, so the final check shows that the second call still applied
	// its value while its warning was muted.
	p.setParam("old", 5);
	owner.label.configure(&p);
	Log::clearCategoryLevels();
	EXPECT_EQ(owner.label.value, 5);
	EXPECT_FALSE(capture.contains(kDeprecationText));
}

TEST(Parameter, SetRangeWritesStandardDecimalTexts)
{
	Parameter<unsigned char> byte("label", 1);
	byte.setRange(0, 255);
	EXPECT_EQ(byte.attribute("min"), "0");
	EXPECT_EQ(byte.attribute("max"), "255");

	Parameter<float> real("step", 1.0f);
	real.setRange(0.01f, 2.0f);
	// A float cannot hold 0.01 exactly, and widening it to double would expose digits such as
	// 0.0099999998. The text must be the short decimal form that stands for the float.
	EXPECT_EQ(real.attribute("min"), "0.01");
	EXPECT_EQ(real.attribute("max"), "2");

	Parameter<int> integer("n", 100);
	integer.setRange(0, 2147483647);
	EXPECT_EQ(integer.attribute("max"), "2147483647");
	EXPECT_EQ(integer.value, 100) << "the value is not clamped";

	// Enumerations publish the stored integers of their first and last entry.
	Parameter<ShapeType> shape("shape", ShapeType::Blob);
	// The bounds are given as entries but published as their integers, 0 and 2.
	shape.setRange(ShapeType::Blob, ShapeType::EllipseSection);
	EXPECT_EQ(shape.attribute("min"), "0");
	EXPECT_EQ(shape.attribute("max"), "2");
}

TEST(Parameter, ConfigurationWritesValueDefaultTypeAndAttributes)
{
	Owner owner;
	owner.shape.paramType = ParamType::Enumeration;
	owner.shape.setAttribute("values", "Blob, Line 2D, Ellipse Section");
	owner.shape.setLabel("Shape");
	// Value 1 and default 0 now differ, so the checks below would notice if the two were swapped.
	owner.shape.setValue(ShapeType::Line2D);
	owner.threshold.setValue(0.25);

	Properties p;
	owner.configuration(&p);
	EXPECT_EQ(p.keys(), (std::vector<std::string>{"label", "labelValues", "Name", "shapeType", "threshold"}));

	int shape = -1, shapeDefault = -1;
	EXPECT_TRUE(p.param("shapeType", shape));
	EXPECT_TRUE(p.paramDefault("shapeType", shapeDefault));
	EXPECT_EQ(shape, 1);
	EXPECT_EQ(shapeDefault, 0);
	EXPECT_EQ(static_cast<int>(p.paramType("shapeType")), 8);
	// The label was set after the values yet is expected first, in the order of the attribute
	// names.
	EXPECT_EQ(p.paramAttributes("shapeType"),
			  (std::vector<Attribute>{{"label", "Shape"}, {"values", "Blob, Line 2D, Ellipse Section"}}));

	std::vector<unsigned char> values, valuesDefault;
	EXPECT_TRUE(p.param("labelValues", values));
	EXPECT_TRUE(p.paramDefault("labelValues", valuesDefault));
	EXPECT_EQ(values, std::vector<unsigned char>{1});
	EXPECT_EQ(valuesDefault, std::vector<unsigned char>{1});

	EXPECT_EQ(p.paramType("label"), ParamType::Default);
	EXPECT_TRUE(p.paramAttributes("label").empty());
	EXPECT_TRUE(p.contains("label"));
	std::optional<double> threshold;
	EXPECT_TRUE(p.param("threshold", threshold));
	EXPECT_EQ(threshold, 0.25);
	// An empty default leaves no default text in the record, even though the value itself is
	// written.
	EXPECT_FALSE(p.paramDefaultText("threshold").has_value());

	// An empty attribute list replaces one that the record held before.
	Properties stale;
	stale.setParamAttributes("label", {Attribute("min", "5")});
	owner.label.configuration(&stale);
	EXPECT_TRUE(stale.paramAttributes("label").empty());
}

TEST(Parameter, ConfigurationThenConfigureRestoresEveryValue)
{
	Owner source;
	source.label.setValue(200);
	source.labelValues.setValue({3, 0, 255});
	// Quotes and the line break must survive the stored form unchanged.
	source.name.setValue("a \"quoted\" name\n");
	source.shape.setValue(ShapeType::EllipseSection);
	// One third has no finite decimal form, so the exact comparison below fails if the stored form
	// drops digits.
	source.threshold.setValue(1.0 / 3.0);
	Properties p;
	source.configuration(&p);

	Owner target;
	target.configure(&p);
	EXPECT_EQ(target.label.value, 200);
	EXPECT_EQ(target.labelValues.value, source.labelValues.value);
	EXPECT_EQ(target.name.value, source.name.value);
	EXPECT_EQ(target.shape.value, ShapeType::EllipseSection);
	EXPECT_EQ(target.threshold.value, 1.0 / 3.0);

	// Resets only the parameters that have a default. Label returns from 200 to 1, while threshold
	// keeps its value.
	target.configureDefaults();
	EXPECT_EQ(target.label.value, 1);
	EXPECT_EQ(target.shape.value, ShapeType::Blob);
	EXPECT_EQ(target.threshold.value, 1.0 / 3.0) << "no default, unchanged";
}

TEST(Configurable, CopiesDoNotShareRegistrations)
{
	Owner original;
	original.label.setValue(9);
	{
		Owner copy(original);
		// The copied parameters take over value and default but belong to no owner. The copy can
		// therefore be destroyed without touching the list of the original, as the checks after
		// the block confirm.
		EXPECT_TRUE(copy.parameters().empty());
		EXPECT_EQ(copy.label.owner, nullptr);
		EXPECT_EQ(copy.label.value, 9);
		EXPECT_EQ(copy.label.defaultValue, 1);
	}
	ASSERT_EQ(original.parameters().size(), 5u);
	EXPECT_EQ(original.parameters()[0], &original.label);

	Owner other;
	ChangeCounter counter(other.label);
	// Assignment passes on the value and emits the signal, while each parameter stays registered
	// with its own owner.
	other = original;
	EXPECT_EQ(other.label.value, 9);
	EXPECT_EQ(counter.count, 1);
	EXPECT_EQ(other.label.owner, &other);
	EXPECT_EQ(other.parameters()[0], &other.label);
	EXPECT_EQ(original.parameters()[0], &original.label);
}

TEST(Configurable, RegistrationFollowsTheLifetimeOfBothSides)
{
	Owner owner;
	{
		// The destructor has to take the parameter off the owner's list, which would otherwise
		// keep a dangling pointer.
		Parameter<int> extra("extra", 1, &owner);
		EXPECT_EQ(owner.parameters().size(), 6u);
	}
	EXPECT_EQ(owner.parameters().size(), 5u);

	Parameter<int> outlives("outlives", 1);
	{
		// Here the owner is destroyed first, so it must reset the owner pointer of the parameter
		// that lives on.
		Configurable temporary;
		temporary.registerParameter(&outlives);
		// A repeated registration keeps a single entry.
		temporary.registerParameter(&outlives);
		EXPECT_EQ(temporary.parameters().size(), 1u);
		EXPECT_EQ(outlives.owner, &temporary);
	}
	EXPECT_EQ(outlives.owner, nullptr);

	Configurable a, b;
	a.registerParameter(&outlives);
	// A parameter has at most one owner, so registering it with b also removes it from a.
	b.registerParameter(&outlives);
	EXPECT_TRUE(a.parameters().empty());
	EXPECT_EQ(outlives.owner, &b);
	b.unregisterParameter(&outlives);
	EXPECT_EQ(outlives.owner, nullptr);
}
