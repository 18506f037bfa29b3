#include "sdk/lib/numerics/GridMultigrid.h"

#include "sdk/core/HugePages.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quorvane
{
	namespace
	{
		/// Levels stop coarsening at this many nodes; the last one is factorised.
		constexpr Eigen::Index kMultigridCoarsestNodes = 512;
		/// A coarsest level that could not be coarsened further is factorised up to this size and
		/// smoothed beyond it.
		constexpr Eigen::Index kMultigridFactorisedNodes = 20000;
		/// Coarsening that keeps more than this share of the nodes has stalled.
		constexpr double kMultigridStalled = 0.8;
		/// A coupling is strong when it is at least this share of the node's strongest one. Half
		/// keeps an aggregate to nodes that share most of their weight; with a quarter, aggregates
		/// reach across an image's noise and the coarse correction fits the errors worse.
		constexpr float kMultigridStrong = 0.5f;
		/// A row whose diagonal is at least five times its couplings (what it loses elsewhere at
		/// least four times) is left to the smoother.
		constexpr double kMultigridDominant = 4.0;
		/// Gauss-Seidel sweeps before and after the coarse correction, on the fine level and on
		/// the coarse ones. The cycle visits the coarse levels below the first many times, and one
		/// sweep there takes as few conjugate-gradient iterations as two (13 on a 128^3 phantom,
		/// 11 with sparse seeds in noise) for about two thirds of the coarse work.
		constexpr int kMultigridSweeps = 2;
		constexpr int kMultigridCoarseSweeps = 1;
		/// Piecewise-constant prolongation makes the coarse correction too small on smooth errors;
		/// scaling it (below 2, so the cycle stays positive definite) brings the cycle close to
		/// the two-level rate.
		constexpr float kMultigridCorrection = 1.4f;
		/// Rows of a share of the aggregation, and of a share that the coarse smoother sweeps on
		/// its own, and the most shares of a level. The shares follow the rows alone, never the
		/// team, so every team builds and applies the same operator. A level of a few hundred
		/// thousand rows is joined in about as many shares as there are cores; a larger level has
		/// larger shares, which cut fewer strong couplings (a volume's share spans planes rather
		/// than strips of one). The smoother's shares are smaller: the cycle visits every coarse
		/// level below the first twice, so the small levels are swept many times per cycle, and a
		/// level of tens of thousands of rows swept in one share would keep the team waiting.
		constexpr Eigen::Index kMultigridAggregationRows = Eigen::Index(1) << 15;
		constexpr Eigen::Index kMultigridSmoothingRows = Eigen::Index(1) << 12;
		constexpr Eigen::Index kMultigridMostShares = 16;

		/// The work of a level's build per entry of its matrix (a row's diagonal or one of its
		/// couplings), in passes over the entries, as measured at 64^3 and 128^3: the aggregation
		/// reads every row's couplings for their strength (half its time, most of it the first
		/// touch of its arrays), to join the nodes (a third) and to number the aggregates; the
		/// Galerkin product counts a coarse row's entries (a third of its time), then sums them
		/// into fresh memory.
		constexpr double kMultigridAggregationWork = 2.0;
		constexpr double kMultigridAggregationStrengths = 0.5, kMultigridAggregationJoined = 0.85;
		constexpr double kMultigridGalerkinWork = 2.5;
		constexpr double kMultigridGalerkinCounted = 0.3;
		constexpr double kMultigridLevelWork = kMultigridAggregationWork + kMultigridGalerkinWork;
		/// An entry of a coarse level costs more than one of the stencil: its column is read from
		/// memory, and its neighbours lie anywhere.
		constexpr double kMultigridCoarseEntryWork = 1.5;
		/// The coarse levels' build as a share of the fine level's, until the first coarse level
		/// shows it: from a third on a noisy phantom to about as much on smooth regions, which
		/// coarsen slowly.
		constexpr double kMultigridCoarseWork = 0.7;

		/// Shares of at least `rows` rows each over n rows, at most kMultigridMostShares of them;
		/// one where n holds fewer than two such shares.
		int multigridShares(Eigen::Index n, Eigen::Index rows)
		{
			return n >= 2 * rows ? int(std::min<Eigen::Index>(n / rows, kMultigridMostShares)) : 1;
		}

		/// Fills v with n copies of `value`; a large v is first advised onto huge pages, which
		/// spares most of the page faults of its first touch.
		template <typename T>
		void multigridAssign(std::vector<T>& v, size_t n, T value)
		{
			if (v.capacity() < n)
			{
				std::vector<T>().swap(v);
				v.reserve(n);
				adviseHugePages(v.data(), n * sizeof(T));
			}
			v.assign(n, value);
		}

		/// A zero vector of n entries, on huge pages when large.
		void multigridZero(Eigen::VectorXf& v, Eigen::Index n)
		{
			v.resize(n);
			adviseHugePages(v.data(), sizeof(float) * size_t(n));
			v.setZero();
		}

		/// Sorts the `count` entries of a coarse row by column (a row has a few dozen at most).
		void multigridSortRow(int* columns, double* values, size_t count)
		{
			for (size_t e = 1; e < count; ++e)
			{
				const int column = columns[e];
				const double value = values[e];
				size_t at = e;
				for (; at > 0 && columns[at - 1] > column; --at)
				{
					columns[at] = columns[at - 1];
					values[at] = values[at - 1];
				}
				columns[at] = column;
				values[at] = value;
			}
		}

		/// The rows of the fine level: the stencil, and what every row loses outside its couplings.
		struct MultigridStencilRows
		{
			const GridStencilMatrix& A;

			Eigen::Index size() const { return A.size(); }
			template <typename F>
			void forEach(Eigen::Index i, F f) const
			{
				for (int a = 0; a < 3; ++a)
				{
					const Eigen::Index s = A.step(a);
					if (s == 0)
						continue;
					const float* c = A.couplingData(a);
					if (c[i] != 0.f)
						f(i + s, c[i]);
					if (c[i - s] != 0.f)
						f(i - s, c[i - s]);
				}
			}
			/// What row i loses outside its couplings, whose magnitudes sum to `couplings`.
			double excess(Eigen::Index i, double couplings) const
			{
				return std::max(0.0, double(A.diagonal(i)) - couplings);
			}
		};

		/// The rows of a coarse level.
		struct MultigridCoarseRows
		{
			const GridMultigrid::CoarseMatrix& A;
			const std::vector<double>& losses;

			Eigen::Index size() const { return A.rows(); }
			template <typename F>
			void forEach(Eigen::Index i, F f) const
			{
				for (GridMultigrid::CoarseMatrix::InnerIterator it(A, i); it; ++it)
					if (it.col() != i)
						f(Eigen::Index(it.col()), it.value());
			}
			double excess(Eigen::Index i, double) const { return losses[size_t(i)]; }
		};

		/// Σ values[e] value(columns[e]) over the entries [begin, end) of a coarse row, in four
		/// partial sums added in a fixed order. One running sum would make every entry wait for
		/// the one before it; four let the products of a row overlap, and the order still follows
		/// the row alone, never the team.
		template <typename Value>
		float multigridRowSum(const int* columns, const float* values, int begin, int end, Value value)
		{
			float s0 = 0.f, s1 = 0.f, s2 = 0.f, s3 = 0.f;
			int e = begin;
			for (; e + 4 <= end; e += 4)
			{
				s0 += values[e] * value(columns[e]);
				s1 += values[e + 1] * value(columns[e + 1]);
				s2 += values[e + 2] * value(columns[e + 2]);
				s3 += values[e + 3] * value(columns[e + 3]);
			}
			if (e < end)
				s0 += values[e] * value(columns[e]);
			if (e + 1 < end)
				s1 += values[e + 1] * value(columns[e + 1]);
			if (e + 2 < end)
				s2 += values[e + 2] * value(columns[e + 2]);
			return (s0 + s1) + (s2 + s3);
		}

		/// The shares of n rows: share `part` holds rows [first(part), first(part + 1)).
		struct MultigridShares
		{
			Eigen::Index n;
			int parts;

			Eigen::Index first(int part) const { return n * part / parts; }
			/// The share that holds row i.
			int of(Eigen::Index i) const
			{
				int part = int(i * parts / n);
				while (first(part) > i)
					--part;
				while (first(part + 1) <= i)
					++part;
				return part;
			}
		};

		/// Whether every coupling between two of the smoother's shares of A joins neighbouring
		/// shares, so that no share reads another share of its own turn. A row's columns are
		/// sorted: its first and last tell.
		bool multigridSharesApart(const GridMultigrid::CoarseMatrix& A, int shares)
		{
			const MultigridShares parts{A.rows(), shares};
			const int* outer = A.outerIndexPtr();
			const int* columns = A.innerIndexPtr();
			for (Eigen::Index i = 0; i < A.rows(); ++i)
			{
				if (outer[i] == outer[i + 1])
					continue;
				const int share = parts.of(i);
				if (parts.of(columns[outer[i]]) < share - 1 || parts.of(columns[outer[i + 1] - 1]) > share + 1)
					return false;
			}
			return true;
		}

		/// Joins the nodes along their strong couplings: first every node whose strong neighbours
		/// are all free starts an aggregate with them, then the nodes left join the aggregate they
		/// are most strongly coupled to, and what remains forms aggregates of its own.
		///
		/// The rows are cut into shares sized by the level alone. The even shares are joined first,
		/// each on its own with its couplings into other shares left aside; then the odd ones, each
		/// against the finished aggregates of the even shares, which its nodes may join. So the
		/// couplings across shares are kept, and every team builds the same aggregates.
		/// `passDone` is told the share of the aggregation's work done as each pass ends.
		template <typename Rows>
		GridMultigridAggregation aggregateStrongCouplings(const Rows& rows, std::vector<double>& excess,
														  const std::function<void(double share)>& passDone)
		{
			const Eigen::Index n = rows.size();
			std::vector<float> strongest;
			std::vector<int> aggregate;
			multigridAssign(excess, size_t(n), 0.0);
			multigridAssign(strongest, size_t(n), 0.f);
			multigridAssign(aggregate, size_t(n), -1);
			// -2 marks a node that stays out of the coarser levels.
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (Eigen::Index i = 0; i < n; ++i)
			{
				double couplings = 0.0;
				float most = 0.f;
				rows.forEach(i,
							 [&](Eigen::Index, float a)
							 {
								 couplings += std::abs(double(a));
								 most = std::max(most, -a);
							 });
				excess[size_t(i)] = rows.excess(i, couplings);
				strongest[size_t(i)] = most;
				if (most <= 0.f || excess[size_t(i)] >= kMultigridDominant * couplings)
					aggregate[size_t(i)] = -2;
			}
			passDone(kMultigridAggregationStrengths);
			const MultigridShares shares{n, multigridShares(n, kMultigridAggregationRows)};
			const int parts = shares.parts;
			// While the shares are joined, a share's k-th aggregate is known by the share's first
			// row plus k, so a node of an odd share can name an aggregate of an even one.
			std::vector<int> partCount(size_t(parts) + 1, 0);
			auto joinShare = [&](int part)
			{
				const Eigen::Index first = shares.first(part), end = shares.first(part + 1);
				const bool odd = part % 2 == 1;
				auto own = [&](Eigen::Index j) { return j >= first && j < end; };
				// An odd share reads the even shares, which are finished; the other odd shares are
				// being joined beside it.
				auto visible = [&](Eigen::Index j) { return own(j) || (odd && shares.of(j) % 2 == 0); };
				auto strong = [&](Eigen::Index i, Eigen::Index j, float a)
				{
					return visible(j) && aggregate[size_t(j)] != -2 &&
						   -a >= kMultigridStrong * std::max(strongest[size_t(i)], strongest[size_t(j)]);
				};
				int count = 0;
				for (Eigen::Index i = first; i < end; ++i)
				{
					if (aggregate[size_t(i)] != -1)
						continue;
					bool free = true, any = false;
					rows.forEach(i,
								 [&](Eigen::Index j, float a)
								 {
									 const bool s = strong(i, j, a);
									 any = any || s;
									 free = free && !(s && aggregate[size_t(j)] >= 0);
								 });
					if (!free || !any)
						continue;
					const int started = int(first) + count;
					aggregate[size_t(i)] = started;
					rows.forEach(i,
								 [&](Eigen::Index j, float a)
								 {
									 if (own(j) && strong(i, j, a))
										 aggregate[size_t(j)] = started;
								 });
					++count;
				}
				// A node left over joins through its own strongest coupling: its value follows
				// that neighbour, whereas pulling a neighbour in through a coupling that is weak
				// for the neighbour would tie regions that the weights separate. Of the share's
				// own aggregates, only the first `below` count.
				auto strongestAggregate = [&](Eigen::Index i, int below)
				{
					float best = 0.f;
					int chosen = -1;
					rows.forEach(i,
								 [&](Eigen::Index j, float a)
								 {
									 if (!visible(j))
										 return;
									 const int J = aggregate[size_t(j)];
									 const bool finished = J >= 0 && (!own(J) || J < first + below);
									 if (finished && -a > best && -a >= kMultigridStrong * strongest[size_t(i)])
									 {
										 best = -a;
										 chosen = J;
									 }
								 });
					return chosen;
				};
				const int started = count;
				// -4 - J marks a node that joins aggregate J once this pass is done.
				for (Eigen::Index i = first; i < end; ++i)
					if (aggregate[size_t(i)] == -1)
					{
						const int J = strongestAggregate(i, started);
						if (J >= 0)
							aggregate[size_t(i)] = -4 - J;
					}
				for (Eigen::Index i = first; i < end; ++i)
					if (aggregate[size_t(i)] <= -4)
						aggregate[size_t(i)] = -4 - aggregate[size_t(i)];
				for (Eigen::Index i = first; i < end; ++i)
				{
					if (aggregate[size_t(i)] != -1)
						continue;
					const int J = strongestAggregate(i, count);
					if (J >= 0)
					{
						aggregate[size_t(i)] = J;
						continue;
					}
					const int added = int(first) + count;
					aggregate[size_t(i)] = added;
					rows.forEach(i,
								 [&](Eigen::Index j, float a)
								 {
									 if (own(j) && strong(i, j, a) && aggregate[size_t(j)] == -1)
										 aggregate[size_t(j)] = added;
								 });
					++count;
				}
				partCount[size_t(part) + 1] = count;
			};
			for (int parity = 0; parity < 2; ++parity)
			{
#pragma omp parallel for schedule(dynamic, 1) if (parts > 2)
				for (int part = parity; part < parts; part += 2)
					joinShare(part);
			}
			passDone(kMultigridAggregationJoined);
			for (size_t part = 0; part < size_t(parts); ++part)
				partCount[part + 1] += partCount[part];
			const int count = partCount.back();
			// Each share numbers its nodes' aggregates and counts the members of its own
			// aggregates; the nodes of an odd share in an even share's aggregate are counted and
			// listed after, in the order of the shares.
			GridMultigridAggregation result;
			result.memberStart.assign(size_t(count) + 1, 0);
			std::vector<std::vector<int>> joined(static_cast<size_t>(parts));
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
			for (int part = 0; part < parts; ++part)
				exceptions.run([&] {
					const Eigen::Index first = shares.first(part), end = shares.first(part + 1);
					for (Eigen::Index i = first; i < end; ++i)
					{
						int& a = aggregate[size_t(i)];
						if (a < 0)
						{
							a = -1;
							continue;
						}
						const int owner = a >= first && a < end ? part : shares.of(a);
						a = partCount[size_t(owner)] + a - int(shares.first(owner));
						if (owner == part)
							++result.memberStart[size_t(a) + 1];
						else
							joined[size_t(part)].push_back(int(i));
					}
				});
			exceptions.rethrow();
			for (const std::vector<int>& nodes : joined)
				for (const int i : nodes)
					++result.memberStart[size_t(aggregate[size_t(i)]) + 1];
			for (size_t I = 0; I < size_t(count); ++I)
				result.memberStart[I + 1] += result.memberStart[I];
			multigridAssign(result.members, size_t(result.memberStart.back()), 0);
			// Where the next member of each aggregate goes.
			std::vector<int> fill(result.memberStart.begin(), result.memberStart.end() - 1);
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
			for (int part = 0; part < parts; ++part)
			{
				const Eigen::Index first = shares.first(part), end = shares.first(part + 1);
				for (Eigen::Index i = first; i < end; ++i)
					if (const int a = aggregate[size_t(i)]; a >= partCount[size_t(part)] && a < partCount[size_t(part) + 1])
						result.members[size_t(fill[size_t(a)]++)] = int(i);
			}
			for (const std::vector<int>& nodes : joined)
				for (const int i : nodes)
					result.members[size_t(fill[size_t(aggregate[size_t(i)])]++)] = int(i);
			result.aggregate = std::move(aggregate);
			passDone(1.0);
			return result;
		}

		/// The Galerkin product Pᵀ A P of the aggregation's piecewise-constant prolongation. The
		/// diagonal of a coarse node is what its members lose outside the aggregate: their excess,
		/// their couplings to nodes left out, and the couplings to other aggregates. The rows are
		/// counted first and then written in place, so no buffer of the whole product is needed
		/// (fresh memory costs more than a second look at the members). `passDone` is told the share
		/// of the product's work done as each of the two passes ends.
		template <typename Rows>
		GridMultigrid::CoarseMatrix galerkinAggregate(const Rows& rows, const std::vector<double>& excess,
													  const GridMultigridAggregation& g, std::vector<double>& losses,
													  const std::function<void(double share)>& passDone)
		{
			const int m = g.coarseSize();
			const bool parallel = rows.size() >= kParallelElements;
			losses.assign(size_t(m), 0.0);
			std::vector<int> outer(size_t(m) + 1, 0);
			ParallelExceptions exceptions;
#pragma omp parallel if (parallel)
			{
				std::vector<int> mark;
				exceptions.run([&] { mark.assign(size_t(m), -1); });
#pragma omp for schedule(static)
				for (int I = 0; I < m; ++I)
					exceptions.run([&] {
						int entries = 1;
						for (int k = g.memberStart[size_t(I)]; k < g.memberStart[size_t(I) + 1]; ++k)
							rows.forEach(g.members[size_t(k)],
										 [&](Eigen::Index j, float)
										 {
											 const int J = g.aggregate[size_t(j)];
											 if (J >= 0 && J != I && mark[size_t(J)] != I)
											 {
												 mark[size_t(J)] = I;
												 ++entries;
											 }
										 });
						outer[size_t(I) + 1] = entries;
					});
			}
			exceptions.rethrow();
			for (size_t I = 0; I < size_t(m); ++I)
				outer[I + 1] += outer[I];
			passDone(kMultigridGalerkinCounted);

			GridMultigrid::CoarseMatrix C(m, m);
			C.resizeNonZeros(outer.back());
			adviseHugePages(C.innerIndexPtr(), sizeof(int) * size_t(outer.back()));
			adviseHugePages(C.valuePtr(), sizeof(float) * size_t(outer.back()));
			std::copy(outer.begin(), outer.end(), C.outerIndexPtr());
			int* columns = C.innerIndexPtr();
			float* values = C.valuePtr();
#pragma omp parallel if (parallel)
			{
				// Where column J sits in the row being summed; a slot before the row's start is stale.
				std::vector<int> slot;
				exceptions.run([&] { slot.assign(size_t(m), -1); });
				std::vector<double> sums;
#pragma omp for schedule(static)
				for (int I = 0; I < m; ++I)
					exceptions.run([&] {
						const int start = outer[size_t(I)];
						int end = start + 1;
						columns[start] = I;
						sums.assign(size_t(outer[size_t(I) + 1] - start), 0.0);
						double lost = 0.0;
						for (int k = g.memberStart[size_t(I)]; k < g.memberStart[size_t(I) + 1]; ++k)
						{
							const int i = g.members[size_t(k)];
							lost += excess[size_t(i)];
							rows.forEach(i,
										 [&](Eigen::Index j, float a)
										 {
											 const int J = g.aggregate[size_t(j)];
											 if (J < 0)
												 lost += std::abs(double(a));
											 else if (J != I)
											 {
												 int& at = slot[size_t(J)];
												 if (at <= start)
												 {
													 at = end++;
													 columns[at] = J;
												 }
												 sums[size_t(at - start)] += double(a);
											 }
										 });
						}
						double couplings = 0.0;
						for (size_t e = 1; e < sums.size(); ++e)
							couplings += std::abs(sums[e]);
						sums[0] = lost + couplings;
						losses[size_t(I)] = lost;
						multigridSortRow(columns + start, sums.data(), sums.size());
						for (size_t e = 0; e < sums.size(); ++e)
							values[size_t(start) + e] = float(sums[e]);
					});
			}
			exceptions.rethrow();
			passDone(1.0);
			return C;
		}
	}

	/// Tells the share of the levels' build done as each of its passes ends. Each phase takes
	/// the share of what is left of the build that its work is of the work planned from it on,
	/// so the shares only grow however far the plan is off. The fine level's work follows from
	/// its entries; the coarse levels' sizes show only as they are built: until the first one
	/// exists they are planned as a fixed share of the fine level, and after each level as that
	/// level's work again times the ratio of its entries to those of the level above (the levels
	/// shrink ever faster, so two terms of the series fit better than its sum).
	class MultigridBuildProgress
	{
	public:
		explicit MultigridBuildProgress(const GridMultigrid::BuildObserver& observer)
			: m_observer(observer)
		{
		}

		/// Starts a phase of `work` followed by `rest` planned; the function returned tells the
		/// share of the phase done.
		std::function<void(double share)> phase(double work, double rest)
		{
			const double start = m_shown;
			const double span = work + rest > 0.0 ? (1.0 - start) * work / (work + rest) : 0.0;
			m_shown = start + span;
			return [this, start, span](double share)
			{
				if (m_observer)
					m_observer(start + share * span);
			};
		}

		void finish() const
		{
			if (m_observer)
				m_observer(1.0);
		}

	private:
		const GridMultigrid::BuildObserver& m_observer;
		double m_shown = 0.0;
	};

	GridMultigrid::GridMultigrid(const GridStencilMatrix& A, const BuildObserver& observer)
		: m_fine(&A)
	{
		const Eigen::Index n = A.size();
		multigridZero(m_x, n + 2 * A.halo());
		multigridZero(m_b, n);
		multigridZero(m_r, n);
		int axes = 0;
		for (int a = 0; a < 3; ++a)
			axes += A.step(a) != 0 ? 1 : 0;
		// A fine row reads its diagonal and two couplings per axis.
		const double fineEntries = double(n) * double(1 + 2 * axes);
		MultigridBuildProgress progress(observer);
		if (n > kMultigridCoarsestNodes)
		{
			const double coarsePlanned = kMultigridCoarseWork * kMultigridLevelWork * fineEntries;
			std::vector<double> excess;
			m_fineAggregation = aggregateStrongCouplings(
				MultigridStencilRows{A}, excess,
				progress.phase(kMultigridAggregationWork * fineEntries, kMultigridGalerkinWork * fineEntries + coarsePlanned));
			if (m_fineAggregation.coarseSize() > 0)
			{
				CoarseLevel& first = m_coarse.emplace_back();
				CoarseMatrix coarse = galerkinAggregate(MultigridStencilRows{A}, excess, m_fineAggregation, first.excess,
														progress.phase(kMultigridGalerkinWork * fineEntries, coarsePlanned));
				first.A.swap(coarse);
				addCoarseLevels(excess, fineEntries, progress);
			}
		}
		progress.finish();
	}

	void GridMultigrid::addCoarseLevels(std::vector<double>& excess, double fineEntries, MultigridBuildProgress& progress)
	{
		double entriesAbove = fineEntries;
		for (;;)
		{
			CoarseLevel& last = m_coarse.back();
			const Eigen::Index size = last.A.rows();
			multigridZero(last.inverseDiagonal, size);
#pragma omp parallel for schedule(static) if (size >= kParallelElements)
			for (Eigen::Index I = 0; I < size; ++I)
			{
				const float d = last.A.coeff(I, I);
				last.inverseDiagonal[I] = d > 0.f ? 1.f / d : 0.f;
			}
			for (Eigen::VectorXf* v : {&last.x, &last.b, &last.r, &last.before, &last.firstVisit})
				multigridZero(*v, size);
			last.shares = multigridShares(size, kMultigridSmoothingRows);
			last.sharesApart = last.shares > 1 && multigridSharesApart(last.A, last.shares);
			last.parallel = last.shares > 2;
			if (size <= kMultigridCoarsestNodes)
				break;
			const MultigridCoarseRows rows{last.A, last.excess};
			const double entries = kMultigridCoarseEntryWork * double(last.A.nonZeros());
			const double below = kMultigridLevelWork * entries * std::min(1.0, entries / entriesAbove);
			entriesAbove = entries;
			Aggregation next = aggregateStrongCouplings(
				rows, excess, progress.phase(kMultigridAggregationWork * entries, kMultigridGalerkinWork * entries + below));
			if (next.coarseSize() == 0 || double(next.coarseSize()) > kMultigridStalled * double(size))
				break;
			last.next = std::move(next);
			CoarseLevel& added = m_coarse.emplace_back();
			CoarseMatrix coarse =
				galerkinAggregate(rows, excess, last.next, added.excess, progress.phase(kMultigridGalerkinWork * entries, below));
			added.A.swap(coarse);
		}
		const CoarseMatrix& coarsest = m_coarse.back().A;
		if (coarsest.rows() <= kMultigridFactorisedNodes)
		{
			m_coarsest.compute(Eigen::SparseMatrix<double>(coarsest.cast<double>()));
			m_coarsestFactorised = m_coarsest.info() == Eigen::Success;
		}
	}

	GridMultigrid::~GridMultigrid() = default;

	const std::vector<int>& GridMultigrid::aggregates(int k) const
	{
		return k == 0 ? m_fineAggregation.aggregate : m_coarse[size_t(k - 1)].next.aggregate;
	}

	void GridMultigrid::smoothFine(int colour) const
	{
		const GridStencilMatrix& A = *m_fine;
		float* x = m_x.data() + A.halo();
		const float* b = m_b.data();
		const int w = A.dimension(0), h = A.dimension(1);
		const Eigen::Index rows = Eigen::Index(h) * A.dimension(2);
#pragma omp for schedule(static)
		for (Eigen::Index row = 0; row < rows; ++row)
		{
			const int y = int(row % h), z = int(row / h);
			const Eigen::Index base = row * w;
			for (int col = (y + z + colour) & 1; col < w; col += 2)
			{
				const Eigen::Index i = base + col;
				const float d = A.diagonal(i);
				float sum = b[i];
				for (int a = 0; a < 3; ++a)
				{
					const float* c = A.couplingData(a);
					const Eigen::Index s = A.step(a);
					sum -= c[i] * x[i + s] + c[i - s] * x[i - s];
				}
				x[i] = d != 0.f ? sum / d : 0.f;
			}
		}
	}

	void GridMultigrid::smoothCoarse(const CoarseLevel& level, bool forward, int sweeps) const
	{
		const CoarseMatrix& A = level.A;
		const Eigen::Index n = A.rows();
		const int shares = level.shares;
		float* x = level.x.data();
		const float* b = level.b.data();
		const float* inverse = level.inverseDiagonal.data();
		const int* outer = A.outerIndexPtr();
		const int* columns = A.innerIndexPtr();
		const float* values = A.valuePtr();
		// The even shares are swept first and the odd ones after (the other way round backwards),
		// so the couplings across shares see the values just swept. A share sweeps its own rows
		// and reads the other shares of its turn from before the turn: straight from x where no
		// coupling joins two shares of one turn, else from a copy taken before the turn.
		const bool copy = shares > 1 && !level.sharesApart;
		float* before = level.before.data();
		// Each row is updated in correction form, x_i += (b_i - (A x)_i) / a_ii, which is the
		// Gauss-Seidel step with the diagonal summed like any other entry instead of skipped.
		auto sweepShare = [&](int share)
		{
			const Eigen::Index first = n * share / shares, end = n * (share + 1) / shares;
			const auto span = size_t(end - first);
			auto current = [&](int j) { return size_t(j - first) < span ? x[j] : before[j]; };
			auto direct = [&](int j) { return x[j]; };
			for (Eigen::Index k = 0; k < end - first; ++k)
			{
				const Eigen::Index i = forward ? first + k : end - 1 - k;
				const float sum = copy ? multigridRowSum(columns, values, outer[i], outer[i + 1], current)
									   : multigridRowSum(columns, values, outer[i], outer[i + 1], direct);
				x[i] += (b[i] - sum) * inverse[i];
			}
		};
		auto copyShare = [&](int share)
		{
			const Eigen::Index first = n * share / shares, end = n * (share + 1) / shares;
			std::copy(x + first, x + end, before + first);
		};
		for (int sweep = 0; sweep < sweeps; ++sweep)
		{
			if (copy)
			{
#pragma omp for schedule(static)
				for (int share = 0; share < shares; ++share)
					copyShare(share);
			}
			for (int turn = 0; turn < 2; ++turn)
			{
				const int parity = forward ? turn : 1 - turn;
#pragma omp for schedule(static)
				for (int share = parity; share < shares; share += 2)
					sweepShare(share);
				if (turn == 0 && copy)
				{
#pragma omp for schedule(static)
					for (int share = parity; share < shares; share += 2)
						copyShare(share);
				}
			}
		}
	}

	void GridMultigrid::coarseResidual(const CoarseLevel& level, const Eigen::VectorXf& xLevel) const
	{
		const CoarseMatrix& A = level.A;
		const Eigen::Index n = A.rows();
		const int* outer = A.outerIndexPtr();
		const int* columns = A.innerIndexPtr();
		const float* values = A.valuePtr();
		const float* x = xLevel.data();
#pragma omp for schedule(static)
		for (Eigen::Index i = 0; i < n; ++i)
			level.r[i] = level.b[i] - multigridRowSum(columns, values, outer[i], outer[i + 1], [&](int j) { return x[j]; });
	}

	void GridMultigrid::restrictResidual(const Aggregation& g, const float* r, Eigen::VectorXf& coarse) const
	{
		const int m = g.coarseSize();
#pragma omp for schedule(static)
		for (int I = 0; I < m; ++I)
		{
			float sum = 0.f;
			for (int k = g.memberStart[size_t(I)]; k < g.memberStart[size_t(I) + 1]; ++k)
				sum += r[g.members[size_t(k)]];
			coarse[I] = sum;
		}
	}

	void GridMultigrid::prolongate(const Aggregation& g, const Eigen::VectorXf& coarse, const Eigen::VectorXf* added,
								   float* x) const
	{
		const Eigen::Index n = Eigen::Index(g.aggregate.size());
#pragma omp for schedule(static)
		for (Eigen::Index i = 0; i < n; ++i)
		{
			const int I = g.aggregate[size_t(i)];
			if (I >= 0)
				x[i] += kMultigridCorrection * (added ? coarse[I] + (*added)[I] : coarse[I]);
		}
	}

	// A level's passes before its coarser levels run in one parallel region, and those after in
	// another: the team waits at the end of each pass, but starts and stops twice per visit. A
	// level of fewer than three shares is swept by the calling thread alone.
	void GridMultigrid::cycle(size_t index) const
	{
		const CoarseLevel& level = m_coarse[index];
		const Eigen::Index n = level.A.rows();
		if (index + 1 == m_coarse.size())
		{
			if (m_coarsestFactorised)
			{
				level.x = m_coarsest.solve(level.b.cast<double>()).cast<float>();
				return;
			}
#pragma omp parallel if (level.parallel)
			{
#pragma omp for schedule(static)
				for (Eigen::Index i = 0; i < n; ++i)
					level.x[i] = 0.f;
				smoothCoarse(level, true, 2 * kMultigridSweeps);
				smoothCoarse(level, false, 2 * kMultigridSweeps);
			}
			return;
		}
		const CoarseLevel& next = m_coarse[index + 1];
#pragma omp parallel if (level.parallel)
		{
#pragma omp for schedule(static)
			for (Eigen::Index i = 0; i < n; ++i)
				level.x[i] = 0.f;
			smoothCoarse(level, true, kMultigridCoarseSweeps);
			coarseResidual(level, level.x);
			restrictResidual(level.next, level.r.data(), next.b);
		}
		cycle(index + 1);
		const bool twice = index + 2 < m_coarse.size() || !m_coarsestFactorised;
		if (twice)
		{
			// A second visit of the next level, on what the first one left: x + B (b - A x) is
			// (2B - BAB) b, still symmetric, and corrects what one cycle of the next level misses.
			next.firstVisit.swap(next.x);
#pragma omp parallel if (next.parallel)
			coarseResidual(next, next.firstVisit);
			next.b.swap(next.r);
			cycle(index + 1);
		}
#pragma omp parallel if (level.parallel)
		{
			prolongate(level.next, next.x, twice ? &next.firstVisit : nullptr, level.x.data());
			smoothCoarse(level, false, kMultigridCoarseSweeps);
		}
	}

	void GridMultigrid::cycleFine() const
	{
		const GridStencilMatrix& A = *m_fine;
		const Eigen::Index n = A.size();
		const bool parallel = n >= kParallelElements;
		float* x = m_x.data() + A.halo();
		std::fill(x, x + n, 0.f);
		if (m_coarse.empty())
		{
			// A single level is smoothed only.
#pragma omp parallel if (parallel)
			{
				for (int sweep = 0; sweep < 2 * kMultigridSweeps; ++sweep)
				{
					smoothFine(0);
					smoothFine(1);
				}
				for (int sweep = 0; sweep < 2 * kMultigridSweeps; ++sweep)
				{
					smoothFine(1);
					smoothFine(0);
				}
			}
			return;
		}
#pragma omp parallel if (parallel)
		{
			for (int sweep = 0; sweep < kMultigridSweeps; ++sweep)
			{
				smoothFine(0);
				smoothFine(1);
			}
#pragma omp for schedule(static)
			for (Eigen::Index i = 0; i < n; ++i)
				m_r[i] = m_b[i] - A.rowProduct(x, i);
			restrictResidual(m_fineAggregation, m_r.data(), m_coarse.front().b);
		}
		cycle(0);
#pragma omp parallel if (parallel)
		{
			prolongate(m_fineAggregation, m_coarse.front().x, nullptr, x);
			for (int sweep = 0; sweep < kMultigridSweeps; ++sweep)
			{
				smoothFine(1);
				smoothFine(0);
			}
		}
	}

	void GridMultigrid::apply(const float* r, float* z) const
	{
		const Eigen::Index n = m_fine->size();
		m_b = Eigen::Map<const Eigen::VectorXf>(r, n);
		cycleFine();
		const float* x = m_x.data() + m_fine->halo();
		std::copy(x, x + n, z);
	}
}
