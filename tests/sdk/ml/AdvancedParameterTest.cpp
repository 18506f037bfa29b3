/*
 * Checks how a typed ML parameter takes its value from a Properties record and how it reports a
 * record it cannot use. Parameters are members of an operation and register with it through the
 * pointer they are given, which also decides their log category. A call to configure looks the
 * value up, may switch the parameter between required and optional, and throws ParamException on
 * failure; configuration writes the value back. Messages are read through a Log::Capture, which
 * has to exist before the call under test.
 */
#include "sdk/ml/AdvancedParameter.h"

#include "sdk/core/Log.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using PropertiesDetail::Attribute;

namespace
{
	// One required and one optional parameter: notRequired ends up 0 and 1 because threshold
	// passes false as its last argument.
	struct ArgMax : ML::Operation
	{
		ArgMax()
			: ML::Operation("ArgMax")
		{
		}
		ML::AdvancedParameter<std::vector<int>> labels{"labels", {}, this};
		ML::AdvancedParameter<std::optional<double>> threshold{"threshold", std::nullopt, this, false};
	};

	// Empty text means that nothing was thrown; an exception of another type passes through and
	// fails the calling test.
	std::string configureError(ML::AdvancedParameter<std::vector<int>>& p, const Properties* record)
	{
		try
		{
			p.configure(record);
		}
		catch (const ML::ParamException& e)
		{
			return e.what();
		}
		return {};
	}
}

TEST(AdvancedParameter, RegistersWithItsOperation)
{
	ArgMax op;
	EXPECT_EQ(op.parameters().size(), 2u);
	EXPECT_EQ(op.labels.operation, &op);
	EXPECT_EQ(op.labels.notRequired, 0);
	EXPECT_EQ(op.threshold.notRequired, 1);
}

TEST(AdvancedParameter, DeprecatedNamesTakePrecedence)
{
	ArgMax op;
	op.labels.deprecatedNames = {"label values", "labelValues"};
	int emissions = 0;
	bool loggedBeforeEmit = false;
	Log::Capture capture;
	// The handler looks at the capture at the moment of emission, which is what proves the order
	// of warning and change.
	op.labels.changed.connect([&] {
		++emissions;
		loggedBeforeEmit = !capture.messages().empty();
	});
	Properties p;
	// The current name and a deprecated one are both present with different values, so {2, 3}
	// shows which was read.
	p.setParam("labels", std::vector<int>{1});
	p.setParam("labelValues", std::vector<int>{2, 3});
	EXPECT_TRUE(op.labels.configure(&p));
	EXPECT_EQ(op.labels.value, (std::vector<int>{2, 3}));
	EXPECT_EQ(emissions, 1);
	EXPECT_TRUE(loggedBeforeEmit) << "the warning precedes the change";
	const auto messages = capture.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].level, 3);
	EXPECT_EQ(messages[0].category, "ML.ArgMax");
	EXPECT_EQ(messages[0].text, "Using deprecated parameter 'labelValues'. Please use: 'labels' instead.");

	// No operation is given here, so the log category falls back to a general one.
	ML::AdvancedParameter<int> free("count", 0);
	free.deprecatedNames = {"n"};
	Properties q;
	q.setParam("n", 4);
	capture.clear();
	EXPECT_TRUE(free.configure(&q));
	EXPECT_EQ(free.value, 4);
	ASSERT_EQ(capture.messages().size(), 1u);
	EXPECT_EQ(capture.messages()[0].category, "ML.AdvancedParameter");
}

TEST(AdvancedParameter, ErrorsAreLoggedAndThrown)
{
	ArgMax op;
	// Both failing calls below have to leave this 7 in place.
	op.labels.setValue({7});
	Log::Capture capture;

	Properties missing;
	EXPECT_EQ(configureError(op.labels, &missing), "Missing required configure parameter 'labels'");
	Properties malformed;
	malformed.setParam("labels", "1 x");
	EXPECT_EQ(configureError(op.labels, &malformed), "Parameter 'labels' could not be parsed, please check the syntax");
	EXPECT_EQ(op.labels.value, std::vector<int>{7});

	const auto messages = capture.messages();
	ASSERT_EQ(messages.size(), 2u);
	EXPECT_EQ(messages[0].level, 4);
	EXPECT_EQ(messages[0].category, "ML.ArgMax");
	EXPECT_EQ(messages[0].text, "Missing required configure parameter 'labels'");
	EXPECT_EQ(messages[1].text, "Parameter 'labels' could not be parsed, please check the syntax");

	// Without an operation nothing is logged, but the error is still thrown.
	ML::AdvancedParameter<std::vector<int>> orphan("labels", {});
	capture.clear();
	EXPECT_EQ(configureError(orphan, &missing), "Missing required configure parameter 'labels'");
	EXPECT_TRUE(capture.messages().empty());

	// A null record changes nothing and throws nothing.
	EXPECT_EQ(configureError(op.labels, nullptr), "");
}

TEST(AdvancedParameter, NotRequiredParameterMayBeAbsentButNotMalformed)
{
	ArgMax op;
	Properties empty;
	EXPECT_FALSE(op.threshold.configure(&empty));
	EXPECT_FALSE(op.threshold.value.has_value());
	Properties malformed;
	malformed.setParam("threshold", "high");
	EXPECT_THROW(op.threshold.configure(&malformed), ML::ParamException);
}

TEST(AdvancedParameter, RequiredAttributeOfTheRecordDecides)
{
	struct Case
	{
		std::vector<Attribute> attributes;
		int notRequiredBefore;
		int notRequiredAfter;
	};
	// Only the lower-case false makes the parameter optional; the other texts tried here make it
	// required. The last of repeated attributes counts, and without the attribute the flag stays
	// as it was.
	const Case cases[] = {
		{{{"required", "false"}}, 0, 1},
		{{{"required", "False"}}, 1, 0},
		{{{"required", "FALSE"}}, 1, 0},
		{{{"required", "true"}}, 1, 0},
		{{{"required", ""}}, 1, 0},
		{{{"required", "false"}, {"required", "no"}}, 1, 0},
		{{{"required", "yes"}, {"required", "false"}}, 0, 1},
		{{{"min", "0"}}, 1, 1},
		{{}, 0, 0},
	};
	for (const Case& c : cases)
	{
		ML::AdvancedParameter<int> p("count", 3);
		p.notRequired = c.notRequiredBefore;
		Properties record;
		record.setParamAttributes("count", c.attributes);
		record.setParam("count", 5);
		p.configure(&record);
		EXPECT_EQ(p.notRequired, c.notRequiredAfter) << c.attributes.size() << " " << c.notRequiredBefore;
		EXPECT_EQ(p.value, 5);
	}
}

TEST(AdvancedParameter, ConfigurationIsThatOfTheParameter)
{
	ArgMax op;
	op.labels.setValue({1, 2});
	Properties p;
	op.configuration(&p);
	op.labels.configuration(nullptr);
	// The 9 gives the emptiness check below its meaning: the stored default has to overwrite it.
	std::vector<int> labels, labelsDefault{9};
	EXPECT_TRUE(p.param("labels", labels));
	EXPECT_TRUE(p.paramDefault("labels", labelsDefault));
	EXPECT_EQ(labels, (std::vector<int>{1, 2}));
	EXPECT_TRUE(labelsDefault.empty());
	// An optional parameter without a value still leaves an entry in the record.
	EXPECT_TRUE(p.contains("threshold"));
}
