#include "sdk/lib/numerics/GridMultigrid.h"
#include "sdk/lib/numerics/SparseSolvers.h"
#include "tests/sdk/lib/numerics/GridCases.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	// Piecewise-constant prolongation from the coarse grid of 2 x 2 x 2 blocks, written from node
	// coordinates: fine node (x, y, z) belongs to block (x / 2, y / 2, z / 2) unless its row of
	// the fine matrix has no off-diagonal entry.
	Eigen::MatrixXd blockProlongation(const Eigen::MatrixXd& A, int w, int h, int d)
	{
		const int cw = (w + 1) / 2, ch = (h + 1) / 2, cd = (d + 1) / 2;
		Eigen::MatrixXd P = Eigen::MatrixXd::Zero(w * h * d, cw * ch * cd);
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const int i = (z * h + y) * w + x;
					const bool coupled = (A.row(i).array() != 0.0).count() > (A(i, i) != 0.0 ? 1 : 0);
					if (coupled)
						P(i, ((z / 2) * ch + y / 2) * cw + x / 2) = 1.0;
				}
		return P;
	}
}

TEST(GridMultigrid, CoarseLevelIsTheGalerkinProductOfBlockProlongation)
{
	// Odd and even sizes, a line, a plane and a volume, each with fixed rows.
	for (const auto& [w, h, d] : std::vector<std::array<int, 3>>{{700, 1, 1}, {30, 21, 1}, {11, 9, 7}, {10, 8, 8}})
	{
		const GridCase c = gridCase(w, h, d, 4, 9);
		const GridMultigrid mg(c.stencil);
		ASSERT_GE(mg.levels(), 2) << w << "x" << h << "x" << d;
		const Eigen::MatrixXd A(c.expected);
		const Eigen::MatrixXd P = blockProlongation(A, w, h, d);
		Eigen::MatrixXd expected = P.transpose() * A * P;
		// A block of fixed rows only is an identity row of its own.
		for (Eigen::Index k = 0; k < expected.rows(); ++k)
			if (P.col(k).sum() == 0.0)
				expected(k, k) = 1.0;
		const Eigen::MatrixXd coarse(mg.level(1).toSparse().cast<double>());
		ASSERT_EQ(coarse.rows(), expected.rows());
		EXPECT_LT((coarse - expected).cwiseAbs().maxCoeff(), 1e-4 * expected.cwiseAbs().maxCoeff())
			<< w << "x" << h << "x" << d;
		EXPECT_EQ(mg.level(1).dimension(0), (w + 1) / 2);
		EXPECT_EQ(mg.level(1).dimension(2), (d + 1) / 2);
	}
}

TEST(GridMultigrid, VCycleIsSymmetricAndPositiveOnEveryThreadCount)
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
	// thousands of iterations here; the V-cycle needs a few dozen.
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
