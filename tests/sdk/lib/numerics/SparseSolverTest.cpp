/*
 * Runs direct and iterative sparse solvers on symmetric systems and checks their solutions,
 * iteration counts and refusal messages. The random systems come from gridSystem and are compared
 * with a double-precision LDLT solution; the chain and the uniform volume have solutions known in
 * closed form. Iterative solvers take a start vector and stop at a tolerance or an iteration
 * limit, while direct ones are steered by memory and work budgets set before solve. After solve,
 * the tests read the outcome from the solver object itself. The OpenMP thread count is shared by
 * the whole process, so the test that changes it puts it back.
 */
#include "sdk/lib/numerics/SparseSolvers.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

using namespace Quorvane;

namespace
{
	// Random-walker system of a w x h grid with random edge weights: the left column is fixed
	// at 1, the right one at 0, every other node is unknown.
	struct System
	{
		// Holds rows for the unknown nodes only; the fixed columns survive in the diagonal and in
		// b.
		SparseSolver::Matrix A;
		Eigen::VectorXf b;
	};

	// Each edge adds its weight to the diagonal of both its unknown ends and minus its weight to
	// the two entries that couple them, so A is symmetric. The edges to the fixed columns make it
	// positive definite. The grid needs w of at least 3 to have unknowns: 17 x 13 gives 15 * 13 =
	// 195.
	System gridSystem(int w, int h, unsigned seed)
	{
		std::mt19937 rng(seed);
		std::uniform_real_distribution<float> weight(0.01f, 1.f);
		// Unknowns row by row; -1 for the seed columns.
		auto unknown = [&](int x, int y) { return x == 0 || x == w - 1 ? -1 : y * (w - 2) + x - 1; };
		const int nu = (w - 2) * h;
		std::vector<Eigen::Triplet<double>> entries;
		Eigen::VectorXd b = Eigen::VectorXd::Zero(nu);
		auto edge = [&](int xa, int ya, int xc, int yc)
		{
			// Drawn once per edge and used for both ends, which keeps A symmetric.
			const double wgt = weight(rng);
			const int a = unknown(xa, ya), c = unknown(xc, yc);
			// Handles the edge from both ends. The x of the far end goes along because unknown()
			// gives -1 for both seed columns, and only x tells the one at 1 from the one at 0.
			for (const auto& [row, other, otherX] : {std::tuple{a, c, xc}, std::tuple{c, a, xa}})
			{
				if (row < 0)
					continue;
				// The same diagonal position is added once per edge; setFromTriplets sums such
				// duplicates into the node's total weight.
				entries.emplace_back(row, row, wgt);
				// An unknown neighbour gives a coupling. A left seed has the known value 1, so its
				// term wgt * 1 moves to b; a right seed has the value 0 and leaves its mark in the
				// diagonal alone.
				if (other >= 0)
					entries.emplace_back(row, other, -wgt);
				else if (otherX == 0)
					b[row] += wgt;
			}
		};
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				// Looking back to the left and up only visits every edge exactly once.
				if (x > 0)
					edge(x, y, x - 1, y);
				if (y > 0)
					edge(x, y, x, y - 1);
			}
		Eigen::SparseMatrix<double> A(nu, nu);
		A.setFromTriplets(entries.begin(), entries.end());
		// Sums are gathered in double and rounded to float once, here.
		return {A.cast<float>(), b.cast<float>()};
	}
}

TEST(SparseSolver, EverySolverAgreesWithDenseSolutionWithinItsTolerance)
{
	const System s = gridSystem(17, 13, 7);
	const Eigen::VectorXd reference = Eigen::MatrixXd(s.A.cast<double>()).ldlt().solve(s.b.cast<double>());
	// Shows that the left column's 1 has reached the solution; with a reference near 0, a solver
	// returning zeros could pass.
	ASSERT_GT(reference.maxCoeff(), 0.5);

	// The second value is the largest error allowed in an entry of x. It is much wider than the
	// 1e-6 given to the iterative solvers, because that limits the residual and a small residual
	// can still leave a larger error in x.
	const std::vector<std::pair<std::function<std::unique_ptr<SparseSolver>()>, double>> solvers = {
		{[] { return std::make_unique<LLTFloatSolver>(); }, 1e-4},
		{[] { return std::make_unique<LLTEigenSolver>(); }, 1e-5},
		{[] { return std::make_unique<CGSolver>(2000, 1e-6f); }, 1e-3},
		{[] { return std::make_unique<BiCGStabSolver>(2000, 1e-6f); }, 1e-3},
		{[] { return std::make_unique<BiCGStabEigenSolver>(true, 2000, 1e-6f); }, 1e-3},
		{[] { return std::make_unique<BiCGStabEigenSolver>(false, 2000, 1e-6f); }, 1e-3},
		{[] { return std::make_unique<BiCGStabViennaCPUSolver>(2000, 1e-6f); }, 1e-3},
		{[] { return std::make_unique<BiCGStabViennaGPUSolver>(2000, 1e-6f); }, 1e-3},
	};
	for (const auto& [make, tolerance] : solvers)
	{
		auto solver = make();
		Eigen::VectorXf x;
		EXPECT_TRUE(solver->solve(s.A, s.b, x, Eigen::VectorXf::Zero(s.b.size()))) << solver->name();
		ASSERT_EQ(x.size(), s.b.size()) << solver->name();
		EXPECT_LT((x.cast<double>() - reference).cwiseAbs().maxCoeff(), tolerance) << solver->name();
	}
}

TEST(SparseSolver, IterativeSolverStartsFromGuessAndStopsAtLimit)
{
	const System s = gridSystem(30, 30, 3);
	const Eigen::VectorXd exact = Eigen::MatrixXd(s.A.cast<double>()).ldlt().solve(s.b.cast<double>());

	BiCGStabViennaCPUSolver limited(3, 1e-8f);
	Eigen::VectorXf x;
	EXPECT_FALSE(limited.solve(s.A, s.b, x, Eigen::VectorXf::Zero(s.b.size())));
	EXPECT_EQ(limited.iterations(), 3);

	// Starting at the solution converges at once.
	BiCGStabViennaCPUSolver fromSolution(3, 1e-4f);
	// The exact solution rounded to float still leaves a small residual, so the tolerance here is
	// 1e-4 and not the 1e-8 used above.
	EXPECT_TRUE(fromSolution.solve(s.A, s.b, x, exact.cast<float>()));
	EXPECT_EQ(fromSolution.iterations(), 0);
}

TEST(SparseSolver, EmptyAndMismatchedSystems)
{
	// An initializer_list only hands out const elements, from which a unique_ptr could not be
	// moved, so raw pointers are listed and each pass takes ownership of its own.
	for (auto* solver : std::initializer_list<SparseSolver*>{new LLTFloatSolver, new CGSolver(10, 1e-5f),
															  new BiCGStabViennaCPUSolver(10, 1e-5f)})
	{
		std::unique_ptr<SparseSolver> owned(solver);
		Eigen::VectorXf x = Eigen::VectorXf::Ones(3);
		// x comes in with three entries and must be resized to none: an empty system counts as
		// solved.
		EXPECT_TRUE(solver->solve(SparseSolver::Matrix(0, 0), Eigen::VectorXf(), x, Eigen::VectorXf()));
		EXPECT_EQ(x.size(), 0);

		SparseSolver::Matrix A(3, 3);
		A.setIdentity();
		// Three rows against two right-hand side entries must be reported as a failure.
		EXPECT_FALSE(solver->solve(A, Eigen::VectorXf::Ones(2), x, Eigen::VectorXf()));
	}
}

TEST(SparseSolver, ZeroRightHandSideGivesZeroSolution)
{
	const System s = gridSystem(5, 5, 1);
	BiCGStabViennaCPUSolver solver(50, 1e-6f);
	Eigen::VectorXf x;
	// The start of ones is deliberately wrong, and the result must be exactly 0, not merely close
	// to it.
	EXPECT_TRUE(solver.solve(s.A, Eigen::VectorXf::Zero(s.b.size()), x, Eigen::VectorXf::Ones(s.b.size())));
	EXPECT_EQ(x.cwiseAbs().maxCoeff(), 0.f);
}

TEST(SparseSolver, ParallelSolverTakesMatrixWithSpareRoom)
{
	// A matrix that took insertions keeps spare room in its columns; the parallel solver reads
	// the columns' arrays directly and must see only the real entries.
	const System s = gridSystem(17, 13, 5);
	const Eigen::VectorXd reference = Eigen::MatrixXd(s.A.cast<double>()).ldlt().solve(s.b.cast<double>());
	SparseSolver::Matrix loose = s.A;
	// Reserving room per column switches Eigen to its uncompressed mode, where gaps lie between
	// the columns' entries.
	loose.reserve(Eigen::VectorXi::Constant(loose.cols(), 3));
	ASSERT_FALSE(loose.isCompressed());

	BiCGStabViennaCPUSolver solver(2000, 1e-6f);
	Eigen::VectorXf x;
	EXPECT_TRUE(solver.solve(loose, s.b, x, Eigen::VectorXf::Zero(s.b.size())));
	ASSERT_EQ(x.size(), s.b.size());
	EXPECT_LT((x.cast<double>() - reference).cwiseAbs().maxCoeff(), 1e-3);
}

TEST(SparseSolver, ParallelSolverAgreesWithDirectSolutionOnEveryThreadCount)
{
	// Large enough for the parallel passes (small systems run on one thread).
	const System s = gridSystem(262, 200, 11);
	// 260 * 200 = 52000 unknowns. A dense reference would need some 20 GB, hence the sparse
	// factorisation below.
	ASSERT_GE(s.b.size(), 50000);
	const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> direct(s.A.cast<double>());
	const Eigen::VectorXd reference = direct.solve(s.b.cast<double>());
	const int previous = omp_get_max_threads();
	for (int threads : {1, 3, 8})
	{
		omp_set_num_threads(threads);
		BiCGStabViennaCPUSolver solver(20000, 1e-6f);
		Eigen::VectorXf x;
		EXPECT_TRUE(solver.solve(s.A, s.b, x, Eigen::VectorXf::Zero(s.b.size()))) << threads;
		ASSERT_EQ(x.size(), s.b.size());
		EXPECT_LT((x.cast<double>() - reference).cwiseAbs().maxCoeff(), 1e-3) << threads;
	}
	omp_set_num_threads(previous);
}

TEST(SparseSolver, IterativeSolverThatMissesTheToleranceSaysWhy)
{
	const System s = gridSystem(30, 30, 3);
	CGSolver limited(2, 1e-8f);
	Eigen::VectorXf x;
	EXPECT_FALSE(limited.solve(s.A, s.b, x, Eigen::VectorXf::Zero(s.b.size())));
	EXPECT_NE(limited.failure().find("stopped after 2 iterations at relative residual"), std::string::npos)
		<< limited.failure();
	// The error kept after a miss is the one reached, still above the tolerance asked for.
	EXPECT_GT(limited.error(), 1e-8);

	CGSolver enough(500, 1e-6f);
	EXPECT_TRUE(enough.solve(s.A, s.b, x, Eigen::VectorXf::Zero(s.b.size())));
	EXPECT_TRUE(enough.failure().empty());
}

TEST(SparseSolver, DirectSolverRefusesASystemBeyondItsMemoryBudget)
{
	const System s = gridSystem(40, 30, 2);
	// The count, 1140, is the one the refusal message must quote below.
	ASSERT_EQ(s.b.size(), 38 * 30);
	const Eigen::VectorXd reference = Eigen::MatrixXd(s.A.cast<double>()).ldlt().solve(s.b.cast<double>());
	for (auto* solver : std::initializer_list<DirectSparseSolver*>{new LLTFloatSolver, new LLTEigenSolver})
	{
		std::unique_ptr<DirectSparseSolver> owned(solver);
		solver->setMemoryBudget(1000);
		Eigen::VectorXf x;
		EXPECT_FALSE(solver->solve(s.A, s.b, x, Eigen::VectorXf()));
		EXPECT_GT(solver->estimatedBytes(), 1000u);
		EXPECT_NE(solver->failure().find("1140 unknowns"), std::string::npos) << solver->failure();
		EXPECT_NE(solver->failure().find("iterative solver"), std::string::npos) << solver->failure();

		// Zero lifts the limit. The same object is used again, so a refusal must not spoil a later
		// solve.
		solver->setMemoryBudget(0);
		ASSERT_TRUE(solver->solve(s.A, s.b, x, Eigen::VectorXf())) << solver->failure();
		EXPECT_LT((x.cast<double>() - reference).cwiseAbs().maxCoeff(), 1e-5) << solver->name();
	}
}

TEST(SparseSolver, DirectSolverAcceptsOrRefusesByItsWorkBudget)
{
	// The chain -x[i-1] + 2 x[i] - x[i+1] with b = (0, ..., 0, n + 1) has the solution x[i] = i + 1.
	// Its factor has two entries in every column but the last, so the factorisation takes
	// 4 (n - 1) + 1 = 397 operations as the symbolic analysis counts them (the sum of the
	// squared column counts).
	const int n = 100;
	std::vector<Eigen::Triplet<float>> entries;
	for (int i = 0; i < n; ++i)
	{
		entries.emplace_back(i, i, 2.f);
		if (i + 1 < n)
		{
			entries.emplace_back(i, i + 1, -1.f);
			entries.emplace_back(i + 1, i, -1.f);
		}
	}
	SparseSolver::Matrix A(n, n);
	A.setFromTriplets(entries.begin(), entries.end());
	Eigen::VectorXf b = Eigen::VectorXf::Zero(n);
	// The last row reads -99 + 2 * 100 = 101 = n + 1.
	b[n - 1] = float(n + 1);

	struct Case
	{
		double budget;
		bool accepted;
	};
	// No limit, the exact count, one operation short, and far short (turned down by the
	// minimum-degree counts before the full analysis).
	for (const Case& c : {Case{0.0, true}, Case{397.0, true}, Case{396.0, false}, Case{30.0, false}})
		for (auto* solver : std::initializer_list<DirectSparseSolver*>{new LLTFloatSolver, new LLTEigenSolver})
		{
			std::unique_ptr<DirectSparseSolver> owned(solver);
			solver->setWorkBudget(c.budget);
			// Refusals are expected here; failure() must still hold the text with reporting off.
			solver->setReportFailures(false);
			Eigen::VectorXf x;
			ASSERT_EQ(solver->solve(A, b, x, Eigen::VectorXf()), c.accepted) << c.budget << " " << solver->failure();
			if (c.accepted)
			{
				ASSERT_EQ(x.size(), n);
				for (int i = 0; i < n; ++i)
					EXPECT_NEAR(x[i], float(i + 1), 1e-4f * float(i + 1)) << i;
				continue;
			}
			const std::string& why = solver->failure();
			EXPECT_NE(why.find("100 unknowns"), std::string::npos) << why;
			// The count is also 397 for the budget of 30: minimum degree eliminates a chain from
			// its ends without fill, so its counts are already exact.
			EXPECT_NE(why.find("about 397 floating-point operations"), std::string::npos) << why;
			EXPECT_NE(why.find("ids 2 to 7"), std::string::npos) << why;
		}
}

TEST(SparseSolver, DirectSolverRefusesALargeVolumeByDefaultBeforeAnalysingItFully)
{
	// A 48^3 grid needs about 5e10 operations with the best ordering, 1.4e11 with minimum
	// degree: minutes of factorising, turned down from the minimum-degree counts alone.
	const int n = 48;
	auto index = [n](int x, int y, int z) { return (z * n + y) * n + x; };
	std::vector<Eigen::Triplet<float>> entries;
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const int i = index(x, y, z);
				// Larger than the at most six couplings of 1 in a row, so A is positive definite
				// and a refusal cannot stem from a failed factorisation.
				entries.emplace_back(i, i, 6.1f);
				for (const int j : {x + 1 < n ? index(x + 1, y, z) : -1, y + 1 < n ? index(x, y + 1, z) : -1,
									z + 1 < n ? index(x, y, z + 1) : -1})
					if (j >= 0)
					{
						entries.emplace_back(i, j, -1.f);
						entries.emplace_back(j, i, -1.f);
					}
			}
	SparseSolver::Matrix A(n * n * n, n * n * n);
	A.setFromTriplets(entries.begin(), entries.end());
	LLTEigenSolver solver;
	solver.setReportFailures(false);
	Eigen::VectorXf x;
	EXPECT_FALSE(solver.solve(A, Eigen::VectorXf::Ones(A.rows()), x, Eigen::VectorXf()));
	// Still 0, since the refusal comes before the analysis that would estimate the memory.
	EXPECT_EQ(solver.estimatedBytes(), 0u);
	EXPECT_NE(solver.failure().find("110592 unknowns"), std::string::npos) << solver.failure();
	EXPECT_NE(solver.failure().find("ids 2 to 7"), std::string::npos) << solver.failure();
}

TEST(SparseSolver, DirectSolverFactorisesAVolume)
{
	// Uniform weights on a 30^3 grid, the face x = 0 fixed at 1 and x = 29 at 0: the solution
	// falls linearly along x, 1 - x / 29, whatever y and z.
	const int n = 30;
	auto unknown = [n](int x, int y, int z) { return x == 0 || x == n - 1 ? -1 : ((z * n + y) * (n - 2) + x - 1); };
	std::vector<Eigen::Triplet<float>> entries;
	Eigen::VectorXf b = Eigen::VectorXf::Zero((n - 2) * n * n);
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 1; x < n - 1; ++x)
			{
				const int i = unknown(x, y, z);
				const std::array<std::array<int, 3>, 6> neighbours{
					{{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z}, {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}}};
				float degree = 0.f;
				for (const auto& [nx, ny, nz] : neighbours)
				{
					// Only y and z can leave the grid, as x runs from 1 to n - 2. A missing
					// neighbour adds nothing to the degree, so nothing flows through those faces
					// and the solution stays independent of y and z.
					if (ny < 0 || ny >= n || nz < 0 || nz >= n)
						continue;
					degree += 1.f;
					const int j = unknown(nx, ny, nz);
					if (j >= 0)
						entries.emplace_back(i, j, -1.f);
					else if (nx == 0)
						b[i] += 1.f;
				}
				// The degree counts fixed neighbours too. At x = 1 inside the volume, 6 u1 - 4 u1
				// - u2 = 1, which u1 = 28/29 and u2 = 27/29 satisfy.
				entries.emplace_back(i, i, degree);
			}
	SparseSolver::Matrix A(b.size(), b.size());
	A.setFromTriplets(entries.begin(), entries.end());
	LLTEigenSolver solver;
	Eigen::VectorXf x;
	ASSERT_TRUE(solver.solve(A, b, x, Eigen::VectorXf())) << solver.failure();
	// At least one 8-byte number per unknown: 8 * 25200 = 201600 bytes.
	EXPECT_GT(solver.estimatedBytes(), uint64_t(8 * b.size()));
	double worst = 0.0;
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int xx = 1; xx < n - 1; ++xx)
				worst = std::max(worst, std::abs(double(x[unknown(xx, y, z)]) - (1.0 - xx / double(n - 1))));
	EXPECT_LT(worst, 1e-5);
}
