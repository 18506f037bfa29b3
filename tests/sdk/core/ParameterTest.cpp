#include "sdk/core/Parameter.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	enum class Mode
	{
		First,
		Second
	};

	struct Owner : Configurable
	{
		Parameter<unsigned char> label{"label", 1, this};
		Parameter<std::vector<unsigned char>> values{"labelValues", {1}, this};
		Parameter<std::string> text{"Name", "", this};
		Parameter<Mode> mode{"mode", Mode::First, this};
		Parameter<std::optional<double>> threshold{"threshold", std::nullopt, this};
		Parameter<Eigen::Vector3d> point{"point", Eigen::Vector3d(1, 2, 3), this};
	};
}

TEST(Parameter, Compiles)
{
	Owner o;
	Properties p;
	o.configuration(&p);
	o.configure(&p);
	EXPECT_EQ(o.parameters().size(), 6u);
}
