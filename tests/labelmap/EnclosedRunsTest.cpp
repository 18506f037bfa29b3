// Enclosed runs of random label boxes against a voxel flood from the box border that follows the
// neighbour rule literally: in a slice the four edge neighbours, across slices a step of one along
// z together with one along x or y.
#include "labelmap/EnclosedRuns.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

using namespace Quorvane;

namespace
{
	using EnclosedRunsLabels = TypedImage<std::uint8_t>;

	/// Frame indices of the non-label voxels of the box that no flood from the box border reaches.
	std::vector<size_t> enclosedByVoxelFlood(const EnclosedRunsLabels& frame, std::uint8_t label, const Eigen::Vector3i& lo,
											 const Eigen::Vector3i& hi)
	{
		const bool volume = frame.slices() > 1;
		auto inBox = [&](const Eigen::Vector3i& v) { return (v.array() >= lo.array()).all() && (v.array() <= hi.array()).all(); };
		std::vector<std::uint8_t> reached(frame.elementCount(), 0);
		std::deque<Eigen::Vector3i> queue;
		auto reach = [&](const Eigen::Vector3i& v)
		{
			const size_t i = frame.index(v.x(), v.y(), v.z());
			if (inBox(v) && frame.pointer()[i] != label && !reached[i])
			{
				reached[i] = 1;
				queue.push_back(v);
			}
		};
		for (int z = lo.z(); z <= hi.z(); ++z)
			for (int y = lo.y(); y <= hi.y(); ++y)
				for (int x = lo.x(); x <= hi.x(); ++x)
					if (x == lo.x() || x == hi.x() || y == lo.y() || y == hi.y() || (volume && (z == lo.z() || z == hi.z())))
						reach({x, y, z});
		const std::vector<Eigen::Vector3i> steps = {{1, 0, 0},	{-1, 0, 0}, {0, 1, 0},	{0, -1, 0}, {1, 0, 1},	 {-1, 0, 1},
													{0, 1, 1},	{0, -1, 1}, {1, 0, -1}, {-1, 0, -1}, {0, 1, -1}, {0, -1, -1}};
		while (!queue.empty())
		{
			const Eigen::Vector3i v = queue.front();
			queue.pop_front();
			for (const Eigen::Vector3i& step : steps)
				reach(v + step);
		}
		std::vector<size_t> enclosed;
		for (int z = lo.z(); z <= hi.z(); ++z)
			for (int y = lo.y(); y <= hi.y(); ++y)
				for (int x = lo.x(); x <= hi.x(); ++x)
				{
					const size_t i = frame.index(x, y, z);
					if (frame.pointer()[i] != label && !reached[i])
						enclosed.push_back(i);
				}
		return enclosed;
	}
}

TEST(EnclosedRuns, RandomBoxesMatchAVoxelFlood)
{
	struct Case
	{
		const char* name;
		Eigen::Vector3i dims, lo, hi;
		double labelShare;
	};
	const std::vector<Case> cases = {
		{"sparse volume", {12, 10, 8}, {1, 2, 1}, {10, 8, 6}, 0.5},
		{"dense volume", {12, 10, 8}, {1, 2, 1}, {10, 8, 6}, 0.75},
		{"very dense volume", {12, 10, 8}, {0, 0, 0}, {11, 9, 7}, 0.9},
		{"dense slice", {16, 14, 1}, {2, 1, 0}, {14, 12, 0}, 0.7},
		{"one slice of a volume", {12, 10, 8}, {1, 1, 3}, {10, 8, 3}, 0.75},
	};
	std::mt19937 rng(11);
	for (const Case& test : cases)
		for (int repeat = 0; repeat < 20; ++repeat)
		{
			SCOPED_TRACE(std::string(test.name) + " #" + std::to_string(repeat));
			EnclosedRunsLabels frame(test.dims);
			std::bernoulli_distribution isLabel(test.labelShare);
			for (size_t i = 0; i < frame.elementCount(); ++i)
				frame.pointer()[i] = isLabel(rng) ? 5 : std::uint8_t(rng() % 3);
			std::vector<size_t> fromRuns;
			for (const Seg::EnclosedRun& run : Seg::enclosedRuns(frame, 5, test.lo, test.hi))
				for (int k = 0; k < run.length; ++k)
					fromRuns.push_back(run.start + size_t(k));
			EXPECT_EQ(fromRuns, enclosedByVoxelFlood(frame, 5, test.lo, test.hi));
		}
}
