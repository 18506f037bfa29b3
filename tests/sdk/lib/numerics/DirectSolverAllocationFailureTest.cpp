// The direct solver when the sparse Cholesky library's memory runs out: every allocation the
// library makes through its configurable allocator is failed in turn (alone, and with every one
// after it), and the solve either gives the right answer (the library found another way) or
// fails saying there is not enough memory; it never crashes and leaks nothing.
#include "sdk/lib/numerics/SparseSolvers.h"

#include <suitesparse/SuiteSparse_config.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	/// Counts the library's allocations and fails the chosen ones, while it lives.
	class CholmodAllocationFault
	{
	public:
		/// `failAt` 0 fails none; k fails the k-th allocation, and each one after it too when
		/// `andAfter`.
		CholmodAllocationFault(long failAt, bool andAfter)
			: m_saved(SuiteSparse_config)
		{
			s_count = 0;
			s_failAt = failAt;
			s_andAfter = andAfter;
			SuiteSparse_config.malloc_func = [](size_t size) { return fails() ? nullptr : std::malloc(size); };
			SuiteSparse_config.calloc_func = [](size_t n, size_t size) { return fails() ? nullptr : std::calloc(n, size); };
			SuiteSparse_config.realloc_func = [](void* p, size_t size) { return fails() ? nullptr : std::realloc(p, size); };
		}
		~CholmodAllocationFault() { SuiteSparse_config = m_saved; }
		CholmodAllocationFault(const CholmodAllocationFault&) = delete;
		CholmodAllocationFault& operator=(const CholmodAllocationFault&) = delete;

		static long count() { return s_count; }

	private:
		static bool fails()
		{
			++s_count;
			return s_failAt > 0 && (s_count == s_failAt || (s_andAfter && s_count > s_failAt));
		}

		SuiteSparse_config_struct m_saved;
		static inline long s_count = 0;
		static inline long s_failAt = 0;
		static inline bool s_andAfter = false;
	};

	/// The Laplacian of an n^3 grid with the face x = 0 held at 1 and x = n - 1 at 0, over the
	/// unknowns between: its solution falls linearly along x, 1 - x / (n - 1).
	struct LinearRampSystem
	{
		explicit LinearRampSystem(int n)
			: n(n)
		{
			std::vector<Eigen::Triplet<float>> entries;
			b = Eigen::VectorXf::Zero((n - 2) * n * n);
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < n; ++y)
					for (int x = 1; x < n - 1; ++x)
					{
						const int i = unknown(x, y, z);
						float degree = 0.f;
						const int neighbours[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z},
													  {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
						for (const auto& [nx, ny, nz] : neighbours)
						{
							if (ny < 0 || ny >= n || nz < 0 || nz >= n)
								continue;
							degree += 1.f;
							if (const int j = unknown(nx, ny, nz); j >= 0)
								entries.emplace_back(i, j, -1.f);
							else if (nx == 0)
								b[i] += 1.f;
						}
						entries.emplace_back(i, i, degree);
					}
			A.resize(b.size(), b.size());
			A.setFromTriplets(entries.begin(), entries.end());
		}
		int unknown(int x, int y, int z) const { return x == 0 || x == n - 1 ? -1 : (z * n + y) * (n - 2) + x - 1; }

		/// The largest difference of `x` from the ramp.
		double error(const Eigen::VectorXf& x) const
		{
			double worst = 0.0;
			for (int z = 0; z < n; ++z)
				for (int y = 0; y < n; ++y)
					for (int xx = 1; xx < n - 1; ++xx)
						worst = std::max(worst, std::abs(double(x[unknown(xx, y, z)]) - (1.0 - xx / double(n - 1))));
			return worst;
		}

		int n;
		SparseSolver::Matrix A;
		Eigen::VectorXf b;
	};
}

TEST(DirectSolverAllocationFailure, EveryFailedAllocationEndsInTheRightAnswerOrNotEnoughMemory)
{
	// 12^3 nodes factorise supernodally, through the same steps as a large system.
	const LinearRampSystem s(12);
	long allocations = 0;
	{
		const CholmodAllocationFault none(0, false);
		LLTEigenSolver solver;
		Eigen::VectorXf x;
		ASSERT_TRUE(solver.solve(s.A, s.b, x, Eigen::VectorXf())) << solver.failure();
		EXPECT_LT(s.error(x), 1e-5);
		allocations = CholmodAllocationFault::count();
	}
	ASSERT_GT(allocations, 10);

	int refused = 0;
	for (const bool andAfter : {false, true})
		for (long k = 1; k <= allocations; ++k)
		{
			const std::string what = "allocation " + std::to_string(k) + (andAfter ? " and every one after it" : " alone");
			const CholmodAllocationFault fault(k, andAfter);
			LLTEigenSolver solver;
			solver.setReportFailures(false);
			Eigen::VectorXf x;
			if (solver.solve(s.A, s.b, x, Eigen::VectorXf()))
			{
				EXPECT_LT(s.error(x), 1e-5) << what;
				continue;
			}
			++refused;
			EXPECT_NE(solver.failure().find("not enough memory"), std::string::npos) << what << ": " << solver.failure();
			EXPECT_EQ(solver.failure().find('\n'), std::string::npos) << what;
		}
	// Running out of memory for good leaves the library no way around it.
	EXPECT_GE(refused, allocations);
}
