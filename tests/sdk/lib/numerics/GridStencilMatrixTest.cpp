#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/SparseSolvers.h"
#include "tests/sdk/lib/numerics/GridCases.h"

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <random>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Test;

TEST(GridStencilMatrix, ProductMatchesTheMatrixOfEveryGridShape)
{
	// Lines along each axis, planes, volumes and a single node: a coupling must never wrap
	// from the end of one row, column or slice to the start of the next.
	const std::vector<std::array<int, 3>> shapes = {{1, 1, 1}, {7, 1, 1}, {1, 6, 1}, {1, 1, 5}, {5, 4, 1},
													{4, 1, 3}, {1, 4, 3}, {4, 3, 5}};
	for (const auto& [w, h, d] : shapes)
	{
		const GridCase c = gridCase(w, h, d, 0, 7);
		const Eigen::VectorXf v = Eigen::VectorXf::LinSpaced(c.b.size(), -1.f, 2.f);
		const Eigen::VectorXd expected = c.expected * v.cast<double>();
		const Eigen::VectorXf product = c.stencil * v;
		ASSERT_EQ(product.size(), expected.size());
		EXPECT_LT((product.cast<double>() - expected).cwiseAbs().maxCoeff(), 1e-5) << w << "x" << h << "x" << d;
		EXPECT_LT((c.stencil.toSparse().cast<double>() - c.expected).norm(), 1e-6) << w << "x" << h << "x" << d;
	}
}

TEST(GridStencilMatrix, ParallelSolverSolvesTheStencilOnEveryThreadCount)
{
	// Small grids run on one thread, the large one in parallel.
	const int previous = omp_get_max_threads();
	for (const auto& [w, h, d] : std::vector<std::array<int, 3>>{{9, 1, 1}, {13, 11, 1}, {40, 40, 40}})
	{
		const GridCase c = gridCase(w, h, d, 5, 3);
		const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> direct(c.expected);
		const Eigen::VectorXd reference = direct.solve(c.b.cast<double>());
		for (int threads : {1, 3, 8})
		{
			omp_set_num_threads(threads);
			BiCGStabViennaCPUSolver solver(5000, 1e-6f);
			Eigen::VectorXf x = Eigen::VectorXf::Zero(c.b.size());
			EXPECT_TRUE(solver.solveGrid(c.stencil, c.b, x)) << w << "x" << h << "x" << d << ", " << threads;
			ASSERT_EQ(x.size(), c.b.size());
			EXPECT_LT((x.cast<double>() - reference).cwiseAbs().maxCoeff(), 1e-4) << w << "x" << h << "x" << d;
			// The true residual, within single-precision drift of the solver's own.
			EXPECT_LE((c.stencil * x - c.b).norm(), 1e-5 * c.b.norm());
		}
	}
	omp_set_num_threads(previous);
}

TEST(GridStencilMatrix, SolveGridFollowsTheSolverContract)
{
	const GridCase c = gridCase(12, 10, 1, 7, 5);
	const Eigen::VectorXd exact = Eigen::MatrixXd(c.expected).ldlt().solve(c.b.cast<double>());

	// Stopped at the iteration limit: not converged, the limit counted.
	BiCGStabViennaCPUSolver limited(3, 1e-8f);
	Eigen::VectorXf x = Eigen::VectorXf::Zero(c.b.size());
	EXPECT_FALSE(limited.solveGrid(c.stencil, c.b, x));
	EXPECT_EQ(limited.iterations(), 3);

	// Started at the solution it converges at once; a start of another size starts from b.
	BiCGStabViennaCPUSolver solver(2000, 1e-5f);
	x = exact.cast<float>();
	EXPECT_TRUE(solver.solveGrid(c.stencil, c.b, x));
	EXPECT_EQ(solver.iterations(), 0);
	x.resize(0);
	EXPECT_TRUE(solver.solveGrid(c.stencil, c.b, x));
	EXPECT_GT(solver.iterations(), 0);

	// b = 0 gives x = 0 whatever the start; a right-hand side of another size fails.
	x = Eigen::VectorXf::Ones(c.b.size());
	EXPECT_TRUE(solver.solveGrid(c.stencil, Eigen::VectorXf::Zero(c.b.size()), x));
	EXPECT_EQ(x.cwiseAbs().maxCoeff(), 0.f);
	EXPECT_FALSE(solver.solveGrid(c.stencil, Eigen::VectorXf::Ones(5), x));
}
