#pragma once
// Root lookup in a union-find forest held as a parent array, with path halving so that repeated
// lookups stay close to constant time. Shared by the connected-component passes.

#include <cstdint>
#include <vector>

namespace Quorvane::UnionFind
{
	inline uint32_t root(std::vector<uint32_t>& parent, uint32_t i)
	{
		while (parent[i] != i)
		{
			parent[i] = parent[parent[i]];
			i = parent[i];
		}
		return i;
	}
}
