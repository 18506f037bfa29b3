#pragma once
// Multi-level random walker: builds image pyramids, solves the graph Laplacian restricted to the
// unknown nodes from the coarsest level down to "Min Level", each level starting from the
// coarser result, and hands over the probability of reaching an object seed first as a float
// image named "Probability".

#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Quorvane
{
	class GraphLaplacian;
	class GridStencilMatrix;
	class MemImage;
	class SharedImage;
	class SparseSolver;

	class GraphLaplacianAlgorithm : public Algorithm
	{
	public:
		GraphLaplacianAlgorithm(SharedImage& image, SharedImage& labels, SharedImage* prior);
		~GraphLaplacianAlgorithm() override;

		/// Whether the data are an image, a one-channel unsigned 8-bit label map and optionally a
		/// prior of the image's grid; with `algorithm` given, also creates the algorithm on them.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		void compute() override;
		OwningDataList takeOutput() override;

		/// Solves the level whose graph `graph` holds, with the level's prior (may be null).
		/// `onShare`, when given, is told the share of the solve done so far, in [0, 1], by passes
		/// over the grid: for an iterative solve the system's assembly, the solver's set-up as it
		/// goes, then its iterations by the residual's reduction so far over the reduction the
		/// tolerance asks for, on a logarithmic scale.
		Eigen::VectorXf solveLaplace(SharedImage* prior, const std::function<void(double share)>& onShare = {});
		/// Whether the label image holds both the object label and the background label.
		bool checkLabels(SharedImage* labels) const;

		/// Which kinds of seed a label image holds: the object label L, the background label L + 1.
		struct SeedKinds
		{
			bool object = false;
			bool background = false;
		};
		/// Reads the labels as true values rounded to integers; none for a missing or empty image.
		static SeedKinds findSeeds(const MemImage* labels, int objectLabel);
		/// The error naming the kind of seed a label map lacks; empty when it holds both.
		static std::string missingSeedsMessage(SeedKinds kinds, int objectLabel);
		/// Estimated bytes of a solve at a 1-based level.
		uint64_t memoryEstimation(int level) const;
		/// Replaces the label image and keeps everything else.
		void updateLabels(SharedImage& labels);
		/// Forgets the previous solutions, so the next solve starts without them.
		void reset();

		/// The solver of a "Solver ID", or null for an unknown one.
		static std::unique_ptr<SparseSolver> createSolver(int id, int iterations, float tolerance);

		SharedImage* inputImage;
		SharedImage* labelImage;
		SharedImage* priorImage;
		std::unique_ptr<SharedImage> probability;
		std::unique_ptr<SharedImage> outputLabels;
		std::unique_ptr<GraphLaplacian> graph;
		bool verbose = true;
		int numLevels = 1;
		int minLevel = 1;
		bool propagateUp = true;
		int16_t graphType = 0;
		float priorWeight = 1.f;
		int16_t solverId = 4;
		int solverIterations = 200;
		int solverToleranceLog = -8;
		bool reuseSolution = false;
		Eigen::VectorXf previousSolution = Eigen::VectorXf::Zero(1);
		/// The probability of the finest level solved by the last compute, on that level's grid
		/// (null before one). With "Re-Use Solution", a compute whose finest level has this grid
		/// starts that level from it and skips the coarser levels.
		std::unique_ptr<SharedImage> lastSolution;
		int lastSolutionLevel = -1;

		/// Why the last solve failed, as "solver: reason"; empty after a solve that succeeded.
		/// After `compute` it holds the outcome of the finest solved level.
		std::string solverFailure;
		/// Iterations and relative residual of the last solve.
		int solverIterationsUsed = 0;
		double solverError = 0.0;

	private:
		/// Solves a grid system by a sparse factorisation when that is cheap; false (x untouched)
		/// when it is not.
		bool solveGridDirectly(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x);
		void recordSolve(const SparseSolver& solver, bool solved);
	};
}
