#pragma once
// Parallel reductions whose result is the same whatever the number of threads: the range is cut
// into blocks of a fixed length, each block is reduced on one thread in index order, and the
// blocks' results are combined in block order on the calling thread. A team's own reduction
// (`reduction(+ : …)`, a partial result per thread) groups the terms by thread, so its last bits
// would follow the team size.

#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Quorvane
{
	/// Elements of a block of `fixedBlockSum`: enough to outweigh the block's bookkeeping, few
	/// enough that a large array makes many more blocks than there are threads.
	constexpr long long kFixedSumBlock = 8192;

	/// Reduces [0, count) in blocks of `block` elements. `reduce(partial, begin, end)` folds the
	/// elements [begin, end) into `partial`, which starts as a copy of `zero`; the result is the
	/// first block's partial with every later one folded in by `combine(total, partial)`, in
	/// block order (`zero` for an empty range). The blocks run in parallel when `parallel` holds;
	/// an exception thrown by `reduce` is rethrown on the calling thread after them.
	template <typename T, typename Reduce, typename Combine>
	T fixedBlockReduce(long long count, long long block, const T& zero, Reduce&& reduce, Combine&& combine, bool parallel)
	{
		const long long blocks = count > 0 ? (count + block - 1) / block : 0;
		if (blocks == 0)
			return zero;
		std::vector<T> partials(size_t(blocks), zero);
		ParallelExceptions exceptions;
#pragma omp parallel for schedule(static) if (parallel && blocks > 1)
		for (long long b = 0; b < blocks; ++b)
			exceptions.run([&] { reduce(partials[size_t(b)], b * block, std::min(count, (b + 1) * block)); });
		exceptions.rethrow();
		T total = std::move(partials[0]);
		for (size_t b = 1; b < partials.size(); ++b)
			combine(total, std::as_const(partials[b]));
		return total;
	}

	/// The sum of term(i) over [0, count) in double precision; `term` may also write element i
	/// (a pass that updates a vector and sums over it). In parallel from kParallelElements
	/// elements on.
	template <typename Term>
	double fixedBlockSum(long long count, Term&& term)
	{
		return fixedBlockReduce(
			count, kFixedSumBlock, 0.0,
			[&](double& sum, long long begin, long long end)
			{
				for (long long i = begin; i < end; ++i)
					sum += term(i);
			},
			[](double& total, double partial) { total += partial; }, count >= kParallelElements);
	}
}
