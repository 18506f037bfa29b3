#include "sdk/core/FixedBlockReduction.h"
#include "sdk/lib/numerics/GridMultigrid.h"
#include "sdk/lib/numerics/MultigridConjugateGradient.h"
#include "sdk/lib/numerics/SparseSolvers.h"
#include "tests/sdk/lib/numerics/GridCases.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	// Piecewise-constant prolongation of an aggregation: column I is 1 on the members of I.
	Eigen::MatrixXd aggregateProlongation(const std::vector<int>& aggregate, Eigen::Index coarse)
	{
		Eigen::MatrixXd P = Eigen::MatrixXd::Zero(Eigen::Index(aggregate.size()), coarse);
		for (size_t i = 0; i < aggregate.size(); ++i)
			if (aggregate[i] >= 0)
				P(Eigen::Index(i), aggregate[i]) = 1.0;
		return P;
	}
}

TEST(GridMultigrid, CoarseLevelsAreTheGalerkinProductsOfTheirAggregation)
{
	// Odd and even sizes, a line, a plane and a volume, each with fixed rows; then every level of a
	// high-contrast system.
	for (const auto& [w, h, d] : std::vector<std::array<int, 3>>{{700, 1, 1}, {30, 21, 1}, {11, 9, 7}, {10, 8, 8}})
	{
		const GridCase c = gridCase(w, h, d, 4, 9);
		const GridMultigrid mg(c.stencil);
		ASSERT_GE(mg.levels(), 2) << w << "x" << h << "x" << d;
		const Eigen::MatrixXd A(c.expected);
		const std::vector<int>& aggregate = mg.aggregates(0);
		ASSERT_EQ(aggregate.size(), size_t(A.rows()));
		const Eigen::MatrixXd coarse(mg.coarseMatrix(1).cast<double>());
		const Eigen::MatrixXd P = aggregateProlongation(aggregate, coarse.rows());
		const Eigen::MatrixXd expected = P.transpose() * A * P;
		EXPECT_LT((coarse - expected).cwiseAbs().maxCoeff(), 1e-4 * expected.cwiseAbs().maxCoeff())
			<< w << "x" << h << "x" << d;
		// Rows without couplings (the fixed ones) and rows whose diagonal is at least five times
		// their couplings take no part; every other node does, and every aggregate has members.
		for (Eigen::Index i = 0; i < A.rows(); ++i)
		{
			const double couplings = A.row(i).cwiseAbs().sum() - std::abs(A(i, i));
			EXPECT_EQ(aggregate[size_t(i)] < 0, couplings == 0.0 || A(i, i) >= 5.0 * couplings) << i;
		}
		EXPECT_EQ((P.colwise().sum().array() == 0.0).count(), 0);
		// The coarse level is smaller by a factor of the neighbourhood's size or so.
		EXPECT_LT(coarse.rows(), A.rows() / 2);
	}

	// Above the parallel size, so that the finest level is joined in several shares.
	const GridCase c = randomWalkerCase(48, 48, 48, 14.0, 5);
	const GridMultigrid mg(c.stencil);
	ASSERT_GE(mg.levels(), 3);
	Eigen::SparseMatrix<double> A = c.expected;
	for (int k = 1; k < mg.levels(); ++k)
	{
		Eigen::SparseMatrix<double> P(A.rows(), mg.coarseMatrix(k).rows());
		std::vector<Eigen::Triplet<double>> ones;
		for (size_t i = 0; i < mg.aggregates(k - 1).size(); ++i)
			if (mg.aggregates(k - 1)[i] >= 0)
				ones.emplace_back(int(i), mg.aggregates(k - 1)[i], 1.0);
		P.setFromTriplets(ones.begin(), ones.end());
		const Eigen::SparseMatrix<double> expected = P.transpose() * A * P;
		const Eigen::SparseMatrix<double> coarse = Eigen::SparseMatrix<double>(mg.coarseMatrix(k).cast<double>());
		const double largest = expected.coeffs().cwiseAbs().maxCoeff();
		const Eigen::SparseMatrix<double> difference = coarse - expected;
		EXPECT_LT(difference.coeffs().cwiseAbs().maxCoeff(), 1e-5 * largest) << k;
		// Weights of 1e-5 beside weights of 1: the coarse rows must keep what an aggregate loses
		// through its weak couplings to within the rounding of their largest entry.
		const Eigen::VectorXd onesC = Eigen::VectorXd::Ones(coarse.cols());
		EXPECT_LT((coarse * onesC - expected * onesC).cwiseAbs().maxCoeff(), 1e-6 * largest) << k;
		A = coarse;
	}
}

TEST(GridMultigrid, AggregatesNeverJoinAcrossWeakCouplings)
{
	// A 24 x 24 x 24 grid whose couplings are 1 inside two interleaved families of slabs along x
	// (x / 3 even or odd) and 1e-5 between them: no aggregate may hold nodes of both, or the coarse
	// correction would tie values that the weights separate.
	const int n = 24;
	GridStencilMatrix A(n, n, n);
	auto family = [](int x) { return (x / 3) % 2; };
	std::vector<int> familyOf(size_t(n * n * n));
	forEachEdge(n, n, n,
				[&](int i, int j, int a)
				{
					const int xi = i % n, xj = j % n;
					const float w = family(xi) == family(xj) ? 1.f : 1e-5f;
					A.coupling(a, i) = -w;
					A.diagonal(i) += w;
					A.diagonal(j) += w;
				});
	for (int i = 0; i < n * n * n; ++i)
	{
		A.diagonal(i) += 1e-3f;
		familyOf[size_t(i)] = family(i % n);
	}
	const GridMultigrid mg(A);
	ASSERT_GE(mg.levels(), 2);
	const std::vector<int>& aggregate = mg.aggregates(0);
	std::vector<int> seen(aggregate.size(), -1);
	int members = 0;
	for (size_t i = 0; i < aggregate.size(); ++i)
	{
		const int I = aggregate[i];
		if (I < 0)
			continue;
		++members;
		if (seen[size_t(I)] < 0)
			seen[size_t(I)] = familyOf[i];
		EXPECT_EQ(seen[size_t(I)], familyOf[i]) << "node " << i << " in aggregate " << I;
	}
	EXPECT_EQ(members, n * n * n);
	EXPECT_LT(mg.coarseMatrix(1).rows(), n * n * n / 3);
}

TEST(GridMultigrid, CycleIsSymmetricAndPositiveOnEveryThreadCount)
{
	// Large enough for parallel passes and four levels.
	const GridCase c = gridCase(40, 40, 40, 7, 4);
	std::mt19937 rng(2);
	std::normal_distribution<float> normal;
	Eigen::VectorXf u(c.b.size()), v(c.b.size());
	for (Eigen::Index i = 0; i < u.size(); ++i)
	{
		u[i] = normal(rng);
		v[i] = normal(rng);
	}
	const int previous = omp_get_max_threads();
	for (int threads : {1, 3, 8})
	{
		omp_set_num_threads(threads);
		const GridMultigrid mg(c.stencil);
		EXPECT_GE(mg.levels(), 4);
		Eigen::VectorXf Mu(u.size()), Mv(v.size());
		mg.apply(u.data(), Mu.data());
		mg.apply(v.data(), Mv.data());
		const double uMv = u.cast<double>().dot(Mv.cast<double>());
		const double vMu = v.cast<double>().dot(Mu.cast<double>());
		EXPECT_NEAR(uMv, vMu, 1e-4 * std::sqrt(u.cast<double>().dot(Mu.cast<double>()) * v.cast<double>().dot(Mv.cast<double>())))
			<< threads;
		EXPECT_GT(u.cast<double>().dot(Mu.cast<double>()), 0.0) << threads;
		EXPECT_GT(v.cast<double>().dot(Mv.cast<double>()), 0.0) << threads;
	}
	omp_set_num_threads(previous);
}

TEST(GridMultigrid, PreconditionedSolveReachesTheDirectSolutionOfHighContrastSystems)
{
	// Weights from 1e-5 to 1 across the ball's surface: a diagonal preconditioner needs
	// thousands of iterations here; the multigrid cycle needs a few dozen.
	struct Case
	{
		int w, h, d;
		double radius;
	};
	for (const Case& k : {Case{232, 232, 1, 70.0}, Case{32, 32, 32, 10.0}})
	{
		const GridCase c = randomWalkerCase(k.w, k.h, k.d, k.radius, 3);
		const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> direct(c.expected);
		ASSERT_EQ(direct.info(), Eigen::Success);
		const Eigen::VectorXd reference = direct.solve(c.b.cast<double>());
		const std::vector<std::function<std::unique_ptr<IterativeSparseSolver>()>> solvers = {
			[] { return std::make_unique<CGSolver>(100, 1e-6f); },
			[] { return std::make_unique<BiCGStabSolver>(100, 1e-6f); },
			[] { return std::make_unique<BiCGStabEigenSolver>(true, 100, 1e-6f); },
			[] { return std::make_unique<BiCGStabEigenSolver>(false, 100, 1e-6f); },
			[] { return std::make_unique<BiCGStabViennaCPUSolver>(100, 1e-6f); },
			[] { return std::make_unique<BiCGStabViennaGPUSolver>(100, 1e-6f); },
		};
		for (const auto& make : solvers)
		{
			const std::unique_ptr<IterativeSparseSolver> solver = make();
			Eigen::VectorXf x;
			EXPECT_TRUE(solver->solveGrid(c.stencil, c.b, x)) << solver->name() << " " << solver->failure();
			EXPECT_LT(solver->iterations(), 100);
			ASSERT_EQ(x.size(), c.b.size());
			EXPECT_LT((x.cast<double>() - reference).cwiseAbs().maxCoeff(), 1e-3) << solver->name();
			// The object seeds' region is the ball: its centre is object, the corner background.
			EXPECT_GT(reference.maxCoeff(), 0.5);
		}
	}
}

TEST(GridMultigrid, ConjugateGradientConvergesInFewIterationsOnNoisyHighContrastSystems)
{
	// Volumes and slices whose weights span five orders of magnitude over noise: a cycle that
	// corrects the smooth errors the aggregates leave reaches the tolerance within nine iterations
	// (one visit of each coarse level needed ten to fourteen).
	struct Case
	{
		int w, h, d;
		double radius;
		unsigned seed;
		float tolerance;
	};
	for (const Case& k : {Case{48, 48, 48, 15.0, 5, 1e-5f}, Case{300, 300, 1, 90.0, 5, 1e-5f},
						  Case{32, 32, 32, 10.0, 3, 1e-6f}, Case{232, 232, 1, 70.0, 3, 1e-6f}})
	{
		const GridCase c = randomWalkerCase(k.w, k.h, k.d, k.radius, k.seed);
		Eigen::VectorXf x = c.b;
		const ConjugateGradientResult result =
			multigridConjugateGradient(c.stencil, c.b.data(), x.data(), 200, k.tolerance);
		EXPECT_TRUE(result.converged) << k.w << " x " << k.h << " x " << k.d;
		EXPECT_LE(result.iterations, 9) << k.w << " x " << k.h << " x " << k.d;
	}
}

TEST(GridMultigrid, SolveGivesTheSameBitsWhateverTheTeam)
{
	// Above the parallel size, so that the levels' aggregation, the smoothing and the conjugate
	// gradient's sums all run in parallel; a volume and a slice.
	struct Case
	{
		int w, h, d;
		double radius;
	};
	const int previous = omp_get_max_threads();
	for (const Case& k : {Case{48, 48, 48, 15.0}, Case{300, 300, 1, 90.0}})
	{
		const GridCase c = randomWalkerCase(k.w, k.h, k.d, k.radius, 5);
		ConjugateGradientResult single;
		Eigen::VectorXf singleX;
		for (const int threads : {1, 2, 3, 4, 6, 8})
		{
			omp_set_num_threads(threads);
			Eigen::VectorXf x = c.b;
			const ConjugateGradientResult result =
				multigridConjugateGradient(c.stencil, c.b.data(), x.data(), 200, 1e-5f);
			EXPECT_TRUE(result.converged) << k.w << " x " << k.h << " x " << k.d << ", " << threads << " threads";
			if (threads == 1)
			{
				single = result;
				singleX = x;
				continue;
			}
			EXPECT_EQ(result.iterations, single.iterations) << k.w << " x " << k.h << " x " << k.d << ", " << threads << " threads";
			EXPECT_EQ(std::memcmp(x.data(), singleX.data(), sizeof(float) * size_t(x.size())), 0)
				<< k.w << " x " << k.h << " x " << k.d << ", " << threads << " threads";
		}
	}
	omp_set_num_threads(previous);
}

TEST(GridMultigrid, SetUpTellsItsShareAsEachLevelIsBuiltTheSameAtEveryTeam)
{
	// The set-up's shares grow from the start's residual through the aggregation and the
	// Galerkin product of every level built (at least two values per coarse level), reach 1
	// before the residual of the start is told, and are the same values at every team.
	const GridCase c = randomWalkerCase(48, 48, 48, 15.0, 5);
	const int levels = GridMultigrid(c.stencil).levels();
	ASSERT_GE(levels, 4);
	const int previous = omp_get_max_threads();
	std::vector<double> single;
	for (const int threads : {1, 3, 6})
	{
		omp_set_num_threads(threads);
		// Set-up shares as they are, residuals as -1 - the residual.
		std::vector<double> told;
		SolveObservers observers;
		observers.setup = [&](double share) { told.push_back(share); };
		observers.residual = [&](double residual) { told.push_back(-1.0 - residual); };
		Eigen::VectorXf x = c.b;
		multigridConjugateGradient(c.stencil, c.b.data(), x.data(), 200, 1e-5f, observers);
		const auto firstResidual = std::find_if(told.begin(), told.end(), [](double v) { return v < 0.0; });
		ASSERT_NE(firstResidual, told.begin()) << threads << " threads";
		const std::vector<double> setup(told.begin(), firstResidual);
		EXPECT_TRUE(std::is_sorted(setup.begin(), setup.end())) << threads << " threads";
		EXPECT_GT(setup.front(), 0.0) << threads << " threads";
		EXPECT_EQ(setup.back(), 1.0) << threads << " threads";
		EXPECT_GE(std::count_if(setup.begin(), setup.end(), [](double v) { return v < 1.0; }), 1 + 2 * (levels - 1))
			<< threads << " threads";
		EXPECT_TRUE(std::none_of(firstResidual, told.end(), [](double v) { return v >= 0.0; }))
			<< "set-up told after the start's residual, " << threads << " threads";
		if (threads == 1)
			single = told;
		else
			EXPECT_EQ(told, single) << threads << " threads";
	}
	omp_set_num_threads(previous);
}

TEST(GridMultigrid, ConjugateGradientSumsRzInFixedBlocksAtEveryTeam)
{
	// A diagonal system, which the cycle inverts exactly (no couplings: the smoother alone), so
	// the first step's z is b / d and A z is b. Every block of the sums starts with the terms
	// r z = +2^53, -2^53, +1 (b = 2^27 over d = 2 and -2, then b = 1 over d = 1), the rest 0;
	// the negative row makes the terms cancel, and the step needs only p A p > 0. Summed block by
	// block and the blocks in order, r z is 16 = p A p and the step lands on x = b / d with
	// nothing left. Summed on across the blocks, 1 + 2^53 rounds to 2^53 and a block's 1 is
	// lost: a sum over the team's shares gives r z of at most the team size, and the step misses.
	const Eigen::Index block = Eigen::Index(kFixedSumBlock), blocks = 16;
	GridStencilMatrix A(64, 64, 32);
	ASSERT_EQ(A.size(), blocks * block);
	Eigen::VectorXf b = Eigen::VectorXf::Zero(A.size()), expected = b;
	for (Eigen::Index i = 0; i < A.size(); ++i)
		A.diagonal(i) = 1.f;
	for (Eigen::Index k = 0; k < blocks; ++k)
	{
		const Eigen::Index first = k * block;
		struct Row
		{
			Eigen::Index offset;
			float b, d;
		};
		for (const Row& row : {Row{0, 0x1p27f, 2.f}, Row{1, 0x1p27f, -2.f}, Row{2, 1.f, 1.f}})
		{
			b[first + row.offset] = row.b;
			A.diagonal(first + row.offset) = row.d;
			expected[first + row.offset] = row.b / row.d;
		}
	}
	const int previous = omp_get_max_threads();
	for (int threads = 1; threads <= 8; ++threads)
	{
		omp_set_num_threads(threads);
		Eigen::VectorXf x = Eigen::VectorXf::Zero(A.size());
		const ConjugateGradientResult result = multigridConjugateGradient(A, b.data(), x.data(), 10, 1e-6f);
		EXPECT_EQ(result.iterations, 1) << threads << " threads";
		EXPECT_EQ(result.error, 0.0) << threads << " threads";
		EXPECT_TRUE(x == expected) << threads << " threads, x differs from b / d at "
								   << (x - expected).cwiseAbs().maxCoeff();
	}
	omp_set_num_threads(previous);
}
