// Monotone cubic curve through samples.
#include "sdk/lib/numerics/Curve.h"

#include <gtest/gtest.h>

using namespace Quorvane;

TEST(Curve, PassesThroughItsSamplesAndHoldsTheEndsOutside)
{
	// The samples rise to a peak at x = 2, then fall to two equal values, the places where an
	// unconstrained cubic could overshoot.
	const Curve curve({0, 2, 5, 6}, {1, 4, 0, 0});
	EXPECT_DOUBLE_EQ(curve.evaluate(0.0), 1.0);
	EXPECT_DOUBLE_EQ(curve.evaluate(2.0), 4.0);
	EXPECT_DOUBLE_EQ(curve.evaluate(5.0), 0.0);
	EXPECT_DOUBLE_EQ(curve.evaluate(-3.0), 1.0);
	EXPECT_DOUBLE_EQ(curve.evaluate(9.0), 0.0);
	// Between two samples the curve stays between their values: no overshoot below 0.
	for (double x = 0.0; x <= 6.0; x += 0.05)
	{
		const double y = curve.evaluate(x);
		EXPECT_GE(y, 0.0) << x;
		EXPECT_LE(y, 4.0) << x;
	}
	// Equal end samples (5, 0) and (6, 0) require an exactly flat piece, not merely one within
	// bounds.
	for (double x = 5.0; x <= 6.0; x += 0.1)
		EXPECT_DOUBLE_EQ(curve.evaluate(x), 0.0) << x;
}

TEST(Curve, ReproducesStraightLinesAndEvaluatesLists)
{
	// Uneven gaps, same slope: 3/1, 6/2 and 3/1 are all 3.
	const Curve line({0, 1, 3, 4}, {2, 5, 11, 14}); // y = 3x + 2
	const std::vector<double> positions{0.5, 1.5, 2.25, 3.9};
	const auto values = line.evaluate(positions);
	ASSERT_EQ(values.size(), positions.size());
	for (size_t i = 0; i < positions.size(); ++i)
		EXPECT_NEAR(values[i], 3 * positions[i] + 2, 1e-12);
	// Without samples each position yields 0; a single sample holds everywhere.
	EXPECT_EQ(Curve({}, {}).evaluate(std::vector<double>{1, 2}), (std::vector<double>{0, 0}));
	EXPECT_EQ(Curve({3}, {7}).evaluate(10.0), 7.0);
}
