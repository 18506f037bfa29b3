/*
 * Checks the iso contours that MarchingSquares::run traces on small grids: which points come out,
 * in what order, and whether a contour closes by repeating its first point. Float grids go through
 * trace, which hands run an empty list; byte masks call run directly. Hand-computed cases are
 * compared point by point with expectPolyline, so start and direction count too. Contours read
 * from the recorded file are matched with sameContour, which accepts either direction and, for
 * closed ones, any start.
 */
#include "graph/MarchingSquares.h"

#include "sdk/core/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;
using Polyline = MarchingSquares::Polyline;

namespace
{
	std::vector<Polyline> trace(const std::vector<float>& grid, int width, int height, double iso,
								Eigen::Vector2d origin = {0, 0}, Eigen::Vector2d spacing = {1, 1})
	{
		std::vector<Polyline> out;
		MarchingSquares().run(const_cast<float*>(grid.data()), width, height, iso, out, origin, spacing);
		return out;
	}

	void expectPolyline(const Polyline& actual, const std::vector<Eigen::Vector2d>& expected)
	{
		// A size mismatch leaves this helper before the loop could index past the shorter list;
		// the calling test itself carries on.
		ASSERT_EQ(actual.size(), expected.size());
		for (size_t i = 0; i < expected.size(); ++i)
		{
			EXPECT_NEAR(actual[i].x(), expected[i].x(), 1e-12) << "point " << i;
			EXPECT_NEAR(actual[i].y(), expected[i].y(), 1e-12) << "point " << i;
		}
	}

	bool samePoint(const Eigen::Vector2d& a, const Eigen::Vector2d& b) { return (a - b).norm() < 1e-9; }

	// Same contour up to start point and direction (closed) or direction (open).
	bool sameContour(Polyline a, Polyline b)
	{
		if (a.size() != b.size() || a.empty())
			return false;
		const bool closed = samePoint(a.front(), a.back());
		if (closed != samePoint(b.front(), b.back()))
			return false;
		if (closed)
		{
			// Without the repeated end point the shifts run over distinct points: A B C A shifted
			// by one would otherwise read B C A A instead of B C A B.
			a.pop_back();
			b.pop_back();
		}
		const size_t n = a.size();
		for (int reversed = 0; reversed < 2; ++reversed)
		{
			// An open contour has fixed ends, so only shift 0 is tried, once forwards and once
			// reversed.
			for (size_t shift = 0; shift < (closed ? n : 1); ++shift)
			{
				bool all = true;
				for (size_t i = 0; i < n && all; ++i)
					all = samePoint(a[i], b[(i + shift) % n]);
				if (all)
					return true;
			}
			std::reverse(b.begin(), b.end());
		}
		return false;
	}
}

TEST(MarchingSquares, DegenerateAndUniformGridsGiveNothing)
{
	EXPECT_TRUE(trace({1, 0, 1}, 3, 1, 0.5).empty());
	EXPECT_TRUE(trace({1, 0, 1}, 1, 3, 0.5).empty());
	EXPECT_TRUE(trace(std::vector<float>(9, 0.f), 3, 3, 0.5).empty());
	EXPECT_TRUE(trace(std::vector<float>(9, 1.f), 3, 3, 0.5).empty());
	// Equal to the iso value is not above it.
	EXPECT_TRUE(trace({0, 0, 0, 0, 0.5f, 0, 0, 0, 0}, 3, 3, 0.5).empty());
}

TEST(MarchingSquares, CentrePeakGivesClosedDiamondInGridFrame)
{
	const std::vector<float> grid = {0, 0, 0, 0, 1, 0, 0, 0, 0};
	auto out = trace(grid, 3, 3, 0.5);
	ASSERT_EQ(out.size(), 1u);
	expectPolyline(out[0], {{0.5, 1}, {1, 0.5}, {1.5, 1}, {1, 1.5}, {0.5, 1}});

	// Points map to origin + index × spacing: (0.5, 1) becomes (10 + 0.5 × 2, 20 + 1 × 3) = (11,
	// 23).
	out = trace(grid, 3, 3, 0.5, {10, 20}, {2, 3});
	ASSERT_EQ(out.size(), 1u);
	expectPolyline(out[0], {{11, 23}, {12, 21.5}, {13, 23}, {12, 24.5}, {11, 23}});

	// A peak of 2 moves the crossings outwards: from 0 to 2 the value 0.5 is reached a quarter of
	// the way, at x = 0.25.
	out = trace({0, 0, 0, 0, 2, 0, 0, 0, 0}, 3, 3, 0.5);
	ASSERT_EQ(out.size(), 1u);
	expectPolyline(out[0], {{0.25, 1}, {1, 0.25}, {1.75, 1}, {1, 1.75}, {0.25, 1}});
}

TEST(MarchingSquares, BorderColumnGivesOpenPolyline)
{
	auto out = trace({1, 0, 0, 1, 0, 0, 1, 0, 0}, 3, 3, 0.5);
	ASSERT_EQ(out.size(), 1u);
	expectPolyline(out[0], {{0.5, 0}, {0.5, 1}, {0.5, 2}});
}

TEST(MarchingSquares, SaddleCellsFollowTheirMean)
{
	struct Case
	{
		std::vector<float> grid;
		double iso;
		std::vector<std::vector<Eigen::Vector2d>> expected;
	};
	// Each cell has two opposite corners of value 1 and a mean of 0.5. In the first and third case
	// the mean is not above the iso value, so each high corner is cut off by itself. In the second
	// it is above 0.4, so the high corners join and the low ones are cut off; the crossings lie (1
	// − 0.4) / 1 = 0.6 from a high corner.
	const std::vector<Case> cases = {
		{{1, 0, 0, 1}, 0.5, {{{0.5, 0}, {0, 0.5}}, {{1, 0.5}, {0.5, 1}}}},
		{{1, 0, 0, 1}, 0.4, {{{0.6, 0}, {1, 0.4}}, {{0.4, 1}, {0, 0.6}}}},
		{{0, 1, 1, 0}, 0.5, {{{0.5, 0}, {1, 0.5}}, {{0.5, 1}, {0, 0.5}}}},
	};
	for (const auto& c : cases)
	{
		auto out = trace(c.grid, 2, 2, c.iso);
		ASSERT_EQ(out.size(), c.expected.size());
		for (size_t i = 0; i < out.size(); ++i)
			expectPolyline(out[i], c.expected[i]);
	}
}

TEST(MarchingSquares, RingGivesOuterThenInnerContourWithSameRotation)
{
	std::vector<unsigned char> grid(25, 0);
	for (int y = 1; y <= 3; ++y)
		for (int x = 1; x <= 3; ++x)
			grid[y * 5 + x] = (x == 2 && y == 2) ? 0 : 1;
	std::vector<Polyline> out;
	const unsigned char* data = grid.data();
	MarchingSquares().run(data, 5, 5, 0.5, out, {0, 0}, {1, 1});
	ASSERT_EQ(out.size(), 2u);
	expectPolyline(out[0], {{0.5, 1}, {1, 0.5}, {2, 0.5}, {3, 0.5}, {3.5, 1}, {3.5, 2}, {3.5, 3}, {3, 3.5}, {2, 3.5},
							{1, 3.5}, {0.5, 3}, {0.5, 2}, {0.5, 1}});
	expectPolyline(out[1], {{1.5, 2}, {2, 1.5}, {2.5, 2}, {2, 2.5}, {1.5, 2}});

	// A second run appends behind the first one's polylines.
	MarchingSquares().run(grid.data(), 5, 5, 0.5, out, {0, 0}, {1, 1});
	ASSERT_EQ(out.size(), 4u);
	EXPECT_TRUE(sameContour(out[0], out[2]));
}

TEST(MarchingSquares, DiagonalPixelsMeetingAtSaddleStaySeparateContours)
{
	// Two mask pixels touching only at a corner: the cell between them is a saddle whose mean
	// equals the iso value, so each pixel keeps its own closed contour.
	std::vector<unsigned char> mask(16, 0);
	mask[1 * 4 + 1] = 1;
	mask[2 * 4 + 2] = 1;
	std::vector<Polyline> out;
	MarchingSquares().run(mask.data(), 4, 4, 0.5, out, {0, 0}, {1, 1});
	ASSERT_EQ(out.size(), 2u);
	expectPolyline(out[0], {{0.5, 1}, {1, 0.5}, {1.5, 1}, {1, 1.5}, {0.5, 1}});
	expectPolyline(out[1], {{1.5, 2}, {2, 1.5}, {2.5, 2}, {2, 2.5}, {1.5, 2}});

	// With a mean above the iso value the saddle joins the two pixels into one closed contour.
	mask[1 * 4 + 1] = 255;
	mask[2 * 4 + 2] = 255;
	// run appends, so the two contours from before must go first. The saddle's mean is now (255 +
	// 255) / 4 = 127.5.
	out.clear();
	MarchingSquares().run(mask.data(), 4, 4, 0.5, out, {0, 0}, {1, 1});
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].size(), 9u);
	EXPECT_TRUE(samePoint(out[0].front(), out[0].back()));
}

TEST(MarchingSquares, ChainOfDiagonalPixelsNeverMergesNorDropsContours)
{
	// Pixels along a diagonal meet pairwise at saddles; every pixel must come out as its own
	// diamond and every crossing must be used exactly once.
	const int n = 9;
	std::vector<float> grid(n * n, 0.f);
	for (int i = 1; i < n - 1; ++i)
		grid[i * n + i] = 1.f;
	auto out = trace(grid, n, n, 0.5);
	// Diagonal pixels 1 to n − 2 are set, seven for n = 9; each saddle between two of them has
	// mean 0.5, which is not above the iso value.
	ASSERT_EQ(out.size(), size_t(n - 2));
	for (const auto& c : out)
	{
		ASSERT_EQ(c.size(), 5u);
		EXPECT_TRUE(samePoint(c.front(), c.back()));
	}
}

TEST(MarchingSquares, DiskContourIsClosedWithCircumferenceLength)
{
	const int n = 64;
	const double radius = 20.0, cx = 31.3, cy = 32.1;
	std::vector<float> grid(n * n);
	// The value falls by 1 per unit of distance and equals 0.5 at the radius, so the iso line is
	// the circle itself.
	for (int y = 0; y < n; ++y)
		for (int x = 0; x < n; ++x)
			grid[y * n + x] = float(0.5 + radius - std::hypot(x - cx, y - cy));
	auto out = trace(grid, n, n, 0.5);
	ASSERT_EQ(out.size(), 1u);
	const auto& c = out[0];
	ASSERT_GT(c.size(), 50u);
	EXPECT_TRUE(samePoint(c.front(), c.back()));
	double length = 0;
	for (size_t i = 1; i < c.size(); ++i)
	{
		length += (c[i] - c[i - 1]).norm();
		// Linear interpolation along a unit edge misses the distance by roughly 1 / (8 × 20) =
		// 0.006 at most, well within 0.02.
		EXPECT_NEAR(std::hypot(c[i].x() - cx, c[i].y() - cy), radius, 0.02);
	}
	EXPECT_NEAR(length, 2 * M_PI * radius, 0.005 * 2 * M_PI * radius);
}

TEST(MarchingSquares, MatchesRecordedReferenceContours)
{
	std::ifstream file(std::string(QUORVANE_SOURCE_DIR) + "/tests/graph/fixtures/contours.txt");
	ASSERT_TRUE(file.good());
	std::string line;
	int grids = 0;
	// A record is a "grid" line with name, width, height and iso value, then width × height
	// values, then contours as a word, a point count and the points, up to the word "end".
	while (std::getline(file, line))
	{
		// This also skips the rest of the line that >> leaves behind after "end".
		if (line.rfind("grid ", 0) != 0)
			continue;
		std::istringstream header(line.substr(5));
		std::string name;
		int width = 0, height = 0;
		double iso = 0;
		header >> name >> width >> height >> iso;
		std::vector<float> values(size_t(width) * height);
		for (auto& v : values)
			file >> v;
		std::vector<Polyline> expected;
		std::string token;
		while (file >> token && token != "end")
		{
			size_t count = 0;
			file >> count;
			Polyline c(count);
			for (auto& p : c)
				file >> p.x() >> p.y();
			expected.push_back(std::move(c));
		}
		++grids;

		auto actual = trace(values, width, height, iso);
		ASSERT_EQ(actual.size(), expected.size()) << name;
		for (const auto& e : expected)
		{
			bool found = false;
			for (const auto& a : actual)
				found = found || sameContour(a, e);
			EXPECT_TRUE(found) << name << ": a reference contour of " << e.size() << " points is missing";
		}
	}
	// Without this count a file holding no grid records would pass without one comparison.
	EXPECT_EQ(grids, 5);
}
