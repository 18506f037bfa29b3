#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/SeedKinds.h"

#include "graph/GraphLaplacianGridSystem.h"
#include "graph/GraphLaplacianImage.h"
#include "graph/GraphLaplacianImageAttenuation.h"
#include "graph/GraphLaplacianSuperpixels.h"
#include "graph/GraphLaplacianSuperpixelsAttenuation.h"
#include "graph/MessageText.h"
#include "sdk/core/HugePages.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/SystemResources.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/ImagePyramid.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/numerics/SparseSolvers.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		// The work of a level in passes over its grid, each taking about as long as an iteration
		// of the solve: the graph's build makes two (the range of the differences, then a weight
		// per edge); the solve's set-up about ten, one and a half of them the system's assembly
		// and the rest the start's residual and the multigrid's levels (at 64^3 and 128^3, 7 to
		// 12 iterations' time on one thread, 4 to 8 on six); and each iteration one, the residual
		// falling by about this factor per iteration.
		constexpr double graphBuildPasses = 2.0;
		constexpr double solveSetupPasses = 10.0;
		constexpr double systemAssemblyPasses = 1.5;
		constexpr double residualFactorPerIteration = 0.4;

		/// The iterations a solve to the relative `tolerance` is expected to take, at most `most`.
		double expectedIterations(double tolerance, int most)
		{
			return std::clamp(std::log(tolerance) / std::log(residualFactorPerIteration), 1.0, double(std::max(1, most)));
		}

		/// The passes of a solve to the relative `tolerance` in at most `most` iterations: its
		/// set-up and its expected iterations.
		double solvePasses(double tolerance, int most)
		{
			return solveSetupPasses + expectedIterations(tolerance, most);
		}

		// A level coarser than the finest one sees a thin seed merged into its neighbours (each
		// block of voxels takes its most frequent label), so the result carried up from it may
		// leave a seed voxel on the wrong side of one half. Every seed voxel of the finest level
		// takes its seed's probability again, as a solve there gives it: 1 for an object seed
		// (`objectLabel`), 0 for a background seed (the label above).
		void keepFinestSeeds(const TypedImage<uint8_t>& labels, int objectLabel, TypedImage<float>& probability)
		{
			const std::array<SeedKind, 256> kinds = seedKindsOfStoredValues(labels.scale(), labels.shift(), objectLabel);
			const uint8_t* in = labels.pointer();
			float* out = probability.pointer();
			const long long n = (long long)std::min(labels.elementCount(), probability.elementCount());
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long k = 0; k < n; ++k)
				if (const SeedKind kind = kinds[in[k]]; kind != SeedKind::Unknown)
					out[k] = kind == SeedKind::Object ? 1.f : 0.f;
		}

		// A = S_U^T K S_U and b = -S_U^T K S_S x_S, read straight from the columns of K: column j
		// of A is column unknownIndices[j] of K without the seed rows, whose entries go into b.
		void reduceSystem(const GraphLaplacian& g, Eigen::SparseMatrix<float>& A, Eigen::VectorXf& b)
		{
			const auto& K = g.laplacian;
			const size_t N = size_t(K.cols());
			const Eigen::Index nU = Eigen::Index(g.unknownIndices.size());
			// Arrays of a whole volume are set up on huge pages and first written in parallel.
			const bool parallel = Eigen::Index(N) >= kParallelElements;
			Eigen::VectorXi position(N);
			adviseHugePages(position.data(), sizeof(int) * N);
#pragma omp parallel for schedule(static) if (parallel)
			for (Eigen::Index i = 0; i < Eigen::Index(N); ++i)
				position[i] = -1;
			// The lists hold distinct nodes, so their entries are written in parallel.
#pragma omp parallel for schedule(static) if (parallel)
			for (Eigen::Index j = 0; j < nU; ++j)
				position[Eigen::Index(g.unknownIndices[size_t(j)])] = int(j);
			// Read only at the seeds (position -1).
			const Eigen::VectorXf seedValue = g.seedValuePerNode();

			Eigen::VectorXi outer(nU + 1);
			outer[0] = 0;
			b.resize(nU);
			adviseHugePages(b.data(), sizeof(float) * size_t(nU));
#pragma omp parallel for schedule(static) if (parallel)
			for (Eigen::Index j = 0; j < nU; ++j)
			{
				int count = 0;
				float rhs = 0.f;
				for (std::remove_reference_t<decltype(K)>::InnerIterator it(K, Eigen::Index(g.unknownIndices[j])); it; ++it)
				{
					if (position[it.row()] >= 0)
						++count;
					else
						rhs -= it.value() * seedValue[it.row()];
				}
				outer[j + 1] = count;
				b[j] = rhs;
			}
			for (Eigen::Index j = 0; j < nU; ++j)
				outer[j + 1] += outer[j];

			A.resize(nU, nU);
			A.resizeNonZeros(outer[nU]);
			adviseHugePages(A.valuePtr(), sizeof(float) * size_t(outer[nU]));
			adviseHugePages(A.innerIndexPtr(), sizeof(int) * size_t(outer[nU]));
			std::copy(outer.data(), outer.data() + nU + 1, A.outerIndexPtr());
			int* rows = A.innerIndexPtr();
			float* values = A.valuePtr();
			const bool ascending = std::is_sorted(g.unknownIndices.begin(), g.unknownIndices.end());
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(static) if (parallel)
			for (Eigen::Index j = 0; j < nU; ++j)
				exceptions.run([&] {
					int k = outer[j];
					for (std::remove_reference_t<decltype(K)>::InnerIterator it(K, Eigen::Index(g.unknownIndices[j])); it; ++it)
					{
						const int row = position[it.row()];
						if (row < 0)
							continue;
						rows[k] = row;
						values[k] = it.value();
						++k;
					}
					if (!ascending)
					{
						std::vector<std::pair<int, float>> entries;
						for (int e = outer[j]; e < outer[j + 1]; ++e)
							entries.emplace_back(rows[e], values[e]);
						std::sort(entries.begin(), entries.end());
						for (int e = outer[j]; e < outer[j + 1]; ++e)
							std::tie(rows[e], values[e]) = entries[size_t(e - outer[j])];
					}
				});
			exceptions.rethrow();
		}
	}

	GraphLaplacianAlgorithm::GraphLaplacianAlgorithm(SharedImage& image, SharedImage& labels, SharedImage* prior)
		: inputImage(&image)
		, labelImage(&labels)
		, priorImage(prior)
		, graph(std::make_unique<GraphLaplacianImage>())
	{
	}

	GraphLaplacianAlgorithm::~GraphLaplacianAlgorithm() = default;

	bool GraphLaplacianAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const std::vector<SharedImageSet*> images = data.getImages(Data::UNKNOWN, Data::NONE);
		if (int(images.size()) != data.size() || images.size() < 2 || data.size() > 3)
			return false;
		SharedImage* image = images[0]->get(-1);
		SharedImage* labels = images[1]->get(-1);
		SharedImage* prior = images.size() == 3 ? images[2]->get(-1) : nullptr;
		if (!image || !labels)
			return false;
		const ImageDescriptor labelDesc = labels->descriptor();
		if (labelDesc.channels != 1 || labelDesc.pixelType != PixelType::UByte)
			return false;
		if (images.size() == 3 && !Image::compatible(prior ? prior->img() : nullptr, image->img(), true, false, false))
			return false;
		if (algorithm)
			*algorithm = new GraphLaplacianAlgorithm(*image, *labels, prior);
		return true;
	}

	void GraphLaplacianAlgorithm::configure(const Properties* p)
	{
		if (!p)
			return;
		p->param("Verbose", verbose);
		p->param("Graph Type", graphType);
		p->param("Prior Weight", priorWeight);
		p->param("Solver ID", solverId);
		p->param("Solver Iterations", solverIterations);
		if (!p->param("Solver Tolerance (Log)", solverToleranceLog))
		{
			// A decimal logarithm handed over as a double that is not quite whole (1e-6 gives
			// -5.999999999999999) means the nearest integer.
			double logTolerance = 0.0;
			if (p->param("Solver Tolerance (Log)", logTolerance) && std::isfinite(logTolerance) &&
				std::abs(logTolerance) < 1e6)
				solverToleranceLog = int(std::lround(logTolerance));
		}
		p->param("Re-Use Solution", reuseSolution);
		p->param("Propagate Up", propagateUp);
		p->param("Min Level", minLevel);
		p->param("Num Levels", numLevels);

		switch (graphType)
		{
			case 0:
				if (!dynamic_cast<GraphLaplacianImage*>(graph.get()))
					graph = std::make_unique<GraphLaplacianImage>();
				break;
			case 1:
				if (!dynamic_cast<GraphLaplacianSuperpixels*>(graph.get()))
					graph = std::make_unique<GraphLaplacianSuperpixels>();
				break;
			case 2:
				if (!dynamic_cast<GraphLaplacianImageAttenuation*>(graph.get()))
					graph = std::make_unique<GraphLaplacianImageAttenuation>();
				break;
			case 3:
				if (!dynamic_cast<GraphLaplacianSuperpixelsAttenuation*>(graph.get()))
					graph = std::make_unique<GraphLaplacianSuperpixelsAttenuation>();
				break;
			default:
				break;
		}
		graph->configure(p);
	}

	void GraphLaplacianAlgorithm::configuration(Properties* p) const
	{
		if (!p)
			return;
		p->setParam("Verbose", verbose, true);
		p->setParam("Graph Type", int(graphType), 0);
		p->setParam("Prior Weight", priorWeight, 1.f);
		p->setParam("Solver ID", int(solverId), 4);
		p->setParam("Solver Iterations", solverIterations, 200);
		p->setParam("Solver Tolerance (Log)", solverToleranceLog, -8);
		p->setParam("Re-Use Solution", reuseSolution, false);
		p->setParam("Propagate Up", propagateUp, true);
		p->setParam("Min Level", minLevel, 1);
		p->setParam("Num Levels", numLevels, 1);
		graph->configuration(p);
	}

	std::unique_ptr<SparseSolver> GraphLaplacianAlgorithm::createSolver(int id, int iterations, float tolerance)
	{
		switch (id)
		{
			case 0:
				return std::make_unique<LLTFloatSolver>();
			case 1:
				return std::make_unique<LLTEigenSolver>();
			case 2:
				return std::make_unique<CGSolver>(iterations, tolerance);
			case 3:
				return std::make_unique<BiCGStabSolver>(iterations, tolerance);
			case 4:
				return std::make_unique<BiCGStabEigenSolver>(true, iterations, tolerance);
			case 5:
				return std::make_unique<BiCGStabEigenSolver>(false, iterations, tolerance);
			case 6:
				return std::make_unique<BiCGStabViennaCPUSolver>(iterations, tolerance);
			case 7:
				return std::make_unique<BiCGStabViennaGPUSolver>(iterations, tolerance);
			default:
				return nullptr;
		}
	}

	GraphLaplacianAlgorithm::SeedKinds GraphLaplacianAlgorithm::findSeeds(const MemImage* labels, int objectLabel)
	{
		SeedKinds kinds;
		auto* bytes = dynamic_cast<const TypedImage<uint8_t>*>(labels);
		if (!bytes)
			return kinds;
		const std::array<SeedKind, 256> seedKinds = seedKindsOfStoredValues(bytes->scale(), bytes->shift(), objectLabel);
		const uint8_t* data = bytes->pointer();
		for (size_t i = 0, n = bytes->elementCount(); i < n && !(kinds.object && kinds.background); ++i)
		{
			kinds.object = kinds.object || seedKinds[data[i]] == SeedKind::Object;
			kinds.background = kinds.background || seedKinds[data[i]] == SeedKind::Background;
		}
		return kinds;
	}

	std::string GraphLaplacianAlgorithm::missingSeedsMessage(SeedKinds kinds, int objectLabel)
	{
		const int L = objectLabel;
		if (kinds.object && kinds.background)
			return {};
		if (kinds.object)
			return text("No background seeds: the label map holds object seeds (label ", L,
						") but no background seeds (label ", L + 1, ")");
		if (kinds.background)
			return text("No object seeds: the label map holds background seeds (label ", L + 1,
						") but no object seeds (label ", L, ")");
		return text("No seeds: the label map holds neither object seeds (label ", L, ") nor background seeds (label ",
					L + 1, ")");
	}

	bool GraphLaplacianAlgorithm::checkLabels(SharedImage* labels) const
	{
		const SeedKinds kinds = findSeeds(labels ? labels->mem() : nullptr, int(graph->activeLabel.value));
		return kinds.object && kinds.background;
	}

	uint64_t GraphLaplacianAlgorithm::memoryEstimation(int level) const
	{
		const MemImage* image = inputImage ? inputImage->mem() : nullptr;
		const MemImage* labels = labelImage ? labelImage->mem() : nullptr;
		if (!image || !labels)
			return 0;
		const int d = image->slices() > 1 ? 3 : (image->height() > 1 ? 2 : 1);
		const uint64_t f = uint64_t(std::pow(double(std::max(level, 1)), double(d)));
		uint64_t n = uint64_t(labels->elementCount()) / f;
		uint64_t s = 0;
		if (graphType == 1 || graphType == 3)
		{
			s = 8 * n;
			Properties record;
			graph->configuration(&record);
			record.param("Superpixels Number", n);
		}
		const uint64_t k = image->slices() > 1 ? 7 : 5;
		const uint64_t e = n * k;
		const uint64_t r = 40 * n + 8 * e;
		uint64_t total = r + s + 16 * n + 4 * (e + n);
		if (solverId == 4)
			total += r;
		return uint64_t(float(total) * 1.3f);
	}

	void GraphLaplacianAlgorithm::updateLabels(SharedImage& labels)
	{
		labelImage = &labels;
	}

	void GraphLaplacianAlgorithm::reset()
	{
		previousSolution = Eigen::VectorXf::Zero(1);
		lastSolution.reset();
		lastSolutionLevel = -1;
	}

	Eigen::VectorXf GraphLaplacianAlgorithm::solveLaplace(SharedImage* prior, const std::function<void(double share)>& onShare)
	{
		Timer timer;
		const size_t nS = graph->seedIndices.size(), nU = graph->unknownIndices.size();
		if (verbose)
			QV_LOG(Log::Results, "", text(nS, " labelled pixels / ", nU, " unknowns"));
		solverFailure.clear();
		if (!graph->isConsistent())
		{
			QV_LOG(Log::Error, "", "The graph of this level could not be built");
			solverFailure = "the graph of the level could not be built";
			return previousSolution;
		}
		const float tolerance = std::pow(10.f, float(solverToleranceLog));
		const double passes = solvePasses(std::pow(10.0, solverToleranceLog), solverIterations);
		auto passesDone = [&](double done)
		{
			if (onShare)
				onShare(std::clamp(done / passes, 0.0, 1.0));
		};
		std::unique_ptr<SparseSolver> solver = createSolver(solverId, solverIterations, tolerance);
		if (!solver)
		{
			QV_LOG(Log::Error, "", "Incorrect solver ID");
			solverFailure = "incorrect solver ID";
			return previousSolution;
		}
		solver->setVerbose(verbose);

		// The prior pulls every unknown towards its value: lambda on the diagonal, lambda p / max(p)
		// on the right-hand side.
		Eigen::VectorXf priorValues;
		float lambda = 0.f, priorScale = 0.f;
		if (prior && nU >= 1)
		{
			priorValues = graph->generateVectorFromImage(*prior);
			lambda = priorWeight / 10000.f;
			float M = 0.f;
			for (Eigen::Index i = 0; i < priorValues.size(); ++i)
				M = std::max(M, priorValues[i]);
			// A prior without a positive value has nothing to pull towards; dividing by its
			// maximum would make the right-hand side infinite.
			if (M > 0.f && std::isfinite(M))
				priorScale = lambda * (1.f / M);
		}
		const Eigen::Index P = previousSolution.size();
		const bool reuse = reuseSolution && P != 1;
		if (verbose && reuse)
			QV_LOG(Log::Results, "", text("Re-using previous solution (", P, " / ", nU, ")"));

		// Iterative solvers solve a pixel graph on its grid stencil, where a multigrid V-cycle
		// preconditions them; every other pairing uses the reduced matrix.
		auto* gridSolver = dynamic_cast<IterativeSparseSolver*>(solver.get());
		const ImageDescriptor grid = graph->image ? graph->image->descriptor() : ImageDescriptor();
		GridStencilMatrix stencil;
		Eigen::VectorXf b;
		if (gridSolver && buildGridSystem(*graph, grid.width, grid.height, grid.slices, lambda, stencil, b))
		{
			if (priorScale > 0.f)
				scatterUnknowns(*graph, gatherUnknowns(*graph, b) + priorScale * priorValues, b);
			if (verbose)
				QV_LOG(Log::Results, "",
					   text("[GraphSegmentation] 2) Assembly of the linear system: ", timer.getPassedMsAndReset(), " ms"));
			passesDone(systemAssemblyPasses);
			// The start, b or the previous solution as far as it reaches, is solved in place.
			Eigen::VectorXf x = b;
			if (reuse)
				scatterUnknowns(*graph, previousSolution, x);
			SolveObservers observers;
			observers.setup = [&](double share)
			{ passesDone(systemAssemblyPasses + share * (solveSetupPasses - systemAssemblyPasses)); };
			// Each iteration reduces the residual by about the same factor: the share of the
			// iterations done is the logarithm of the reduction so far over that of the reduction
			// to the tolerance.
			double startResidual = 0.0;
			observers.residual = [&](double residual)
			{
				if (startResidual == 0.0)
					startResidual = residual;
				if (residual > 0.0 && startResidual > tolerance)
					passesDone(solveSetupPasses + (passes - solveSetupPasses) *
													  std::clamp(std::log(startResidual / residual) /
																	 std::log(startResidual / tolerance),
																 0.0, 1.0));
			};
			if (!solveGridDirectly(stencil, b, x))
				recordSolve(*gridSolver, gridSolver->solveGrid(stencil, b, x, observers));
			if (verbose)
			{
				QV_LOG(Log::Results, "",
					   text("[GraphSegmentation] 3) Resolution of the system: ", timer.getPassedMsAndReset(), " ms"));
				QV_LOG(Log::Results, "", text("Residual : ", (stencil * x - b).norm()));
			}
			return gatherUnknowns(*graph, x);
		}

		Eigen::SparseMatrix<float> A;
		reduceSystem(*graph, A, b);
		if (lambda != 0.f)
		{
			for (Eigen::Index i = 0; i < Eigen::Index(nU); ++i)
				A.coeffRef(i, i) += lambda;
			if (priorScale > 0.f)
				b += priorScale * priorValues;
		}
		if (verbose)
			QV_LOG(Log::Results, "",
				   text("[GraphSegmentation] 2) Assembly of the linear system: ", timer.getPassedMsAndReset(), " ms"));

		// The start is b unless a previous solution is re-used, as far as it reaches.
		Eigen::VectorXf start = b;
		if (reuse)
		{
			const Eigen::Index count = std::min<Eigen::Index>(P, Eigen::Index(nU));
			start.head(count) = previousSolution.head(count);
		}
		Eigen::VectorXf x = b;
		recordSolve(*solver, solver->solve(A, b, x, start));
		if (verbose)
		{
			QV_LOG(Log::Results, "",
				   text("[GraphSegmentation] 3) Resolution of the system: ", timer.getPassedMsAndReset(), " ms"));
			const float residual = x.size() == b.size() && b.size() > 0 ? (A * x - b).norm() : 0.f;
			QV_LOG(Log::Results, "", text("Residual : ", residual));
		}
		return x;
	}

	bool GraphLaplacianAlgorithm::solveGridDirectly(const GridStencilMatrix& A, const Eigen::VectorXf& b, Eigen::VectorXf& x)
	{
		// A slice, or a small volume, factorises quickly and exactly; the symbolic analysis
		// decides, and a larger factor is left to iterating.
		constexpr Eigen::Index kSliceNodes = 1'000'000, kVolumeNodes = 40'000;
		constexpr double kOperations = 1e9;
		constexpr uint64_t kBytes = 512ull << 20;
		const Eigen::Index n = A.size();
		if (n > (A.dimension(2) == 1 ? kSliceNodes : kVolumeNodes))
			return false;
		LLTEigenSolver direct;
		direct.setReportFailures(false);
		direct.setWorkBudget(kOperations);
		const uint64_t available = availableMemoryBytes();
		direct.setMemoryBudget(available > 0 ? std::min(kBytes, available / 4) : kBytes);
		Eigen::VectorXf solution;
		if (!direct.solve(A.toSparse(), b, solution, x))
			return false;
		x = solution;
		solverFailure.clear();
		solverIterationsUsed = 0;
		const double bNorm = double(b.norm());
		solverError = bNorm > 0.0 ? double((A * x - b).norm()) / bNorm : 0.0;
		return true;
	}

	void GraphLaplacianAlgorithm::recordSolve(const SparseSolver& solver, bool solved)
	{
		solverFailure = solved ? std::string() : solver.name() + ": " + solver.failure();
		solverIterationsUsed = solver.iterations();
		solverError = solver.error();
	}

	void GraphLaplacianAlgorithm::compute()
	{
		Timer step, total;
		const MemImage* labelMem = labelImage ? labelImage->mem() : nullptr;
		probability.reset();
		solverFailure.clear();
		if (!inputImage || !inputImage->mem() || !labelMem)
		{
			QV_LOG(Log::Error, "", "The image or the label image has no data");
			setStatus(IncompleteInput);
			return;
		}
		// The solver of the chosen id, asked only what kind it is.
		const std::unique_ptr<SparseSolver> solverKind = createSolver(solverId, 1, 1.f);
		if (!solverKind)
		{
			// Every level would fail alike: nothing is solved and no probability is handed over.
			QV_LOG(Log::Error, "", "Incorrect solver ID");
			setStatus(InvalidInput);
			return;
		}
		// Without both kinds of seed no level can be solved: say which kind is missing.
		const int objectLabel = int(graph->activeLabel.value);
		if (const std::string missing = missingSeedsMessage(findSeeds(labelMem, objectLabel), objectLabel);
			!missing.empty())
		{
			QV_LOG(Log::Error, "", missing);
			setStatus(IncompleteInput);
			return;
		}
		auto floatLabels = ImageProcessing::createFloat(*labelMem, ImageProcessing::UnitRange);
		if (!floatLabels)
		{
			QV_LOG(Log::Error, "", "Not enough memory for the probability image");
			setStatus(OutOfMemoryHost);
			return;
		}
		probability = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(floatLabels)));
		probability->setMatrix(labelImage->matrix());
		if (verbose)
			QV_LOG(Log::Results, "",
				   text("[GraphSegmentation] Memory estimation : ", memoryEstimation(minLevel) / 1000, " KB"));

		std::unique_ptr<SharedImage> replacement;
		bool solved = false;
		{
			// A pixel graph with an iterative solver is solved on its grid stencil by conjugate
			// gradients with a multigrid preconditioner (or factorised when small), which take
			// about as many iterations from b as from a coarser result: the levels coarser than
			// the minimum level are neither built nor solved, which saves a quarter of the time of
			// a volume.
			const bool gridSolve = dynamic_cast<const GraphLaplacianImage*>(graph.get()) &&
								   dynamic_cast<const IterativeSparseSolver*>(solverKind.get());
			const int levelCount = gridSolve ? std::min(numLevels, std::max(1, minLevel)) : numLevels;
			ImagePyramid images(inputImage, false, true, true);
			ImagePyramid labels(labelImage, true, true, true);
			ImagePyramid priors(priorImage, false, true, true);
			ImagePyramid probabilities(probability.get(), false, true, true);
			images.createLevels(levelCount);
			labels.createLevels(levelCount);
			if (priorImage)
				priors.createLevels(levelCount);
			const int n = probabilities.createLevels(levelCount);
			const int m = std::max(1, std::min(n, minLevel));

			Eigen::VectorXf local = previousSolution;
			int finestSolved = n;
			std::string finestFailure;
			// A re-run on the grid of the last finest solution (the seeds changed, the image did
			// not) starts there from that solution, a far better start than the coarser levels
			// give, so those are skipped.
			const bool warm = reuseSolution && lastSolution && lastSolutionLevel == m - 1 && labels.level(m - 1) &&
							  lastSolution->descriptor().dimensions() == labels.level(m - 1)->descriptor().dimensions() &&
							  checkLabels(labels.level(m - 1));
			const int coarsest = warm ? m : n;
			// The bar follows the work: each level from the coarsest to the minimum level takes a
			// share of the steps by its voxels, and moves through it as its solve converges.
			constexpr int progressSteps = 1000;
			auto levelVoxels = [&](int H)
			{
				const SharedImage* level = labels.level(H - 1);
				return level ? level->descriptor().dimensions().cast<double>().prod() : 0.0;
			};
			double allVoxels = 0.0, voxelsDone = 0.0;
			for (int H = coarsest; H >= m; --H)
				allVoxels += levelVoxels(H);
			std::vector<double> shareDoneAfter(size_t(coarsest) + 2, 0.0);
			for (int H = coarsest; H >= m; --H)
			{
				voxelsDone += levelVoxels(H);
				shareDoneAfter[size_t(H)] = allVoxels > 0.0 ? voxelsDone / allVoxels : 1.0;
			}
			Progress::Task task(progress(), progressSteps, "Computing Segmentation...");
			for (int H = coarsest; H >= 1; --H)
			{
				if (H < m && solved)
					break;
				const int level = H - 1;
				if (verbose)
					QV_LOG(Log::Results, "", text("LEVEL ", level, " -> ", m - 1));
				const double levelStart = H >= m && H < coarsest ? shareDoneAfter[size_t(H) + 1] : 0.0;
				const double levelLast = H >= m ? shareDoneAfter[size_t(H)] : 1.0;
				// The graph's build takes its share of the level, by its passes over the grid, before
				// the solve's set-up and iterations.
				const double levelPasses =
					graphBuildPasses + solvePasses(std::pow(10.0, solverToleranceLog), solverIterations);
				const double levelBuilt = levelStart + graphBuildPasses / levelPasses * (levelLast - levelStart);
				auto levelProgress = [&](double share)
				{ task.advanceTo(int(progressSteps * (levelBuilt + share * (levelLast - levelBuilt)))); };
				SharedImage* labelLevel = labels.level(level);
				SharedImage* imageLevel = images.level(level);
				SharedImage* probabilityLevel = probabilities.level(level);
				if (!checkLabels(labelLevel) || !imageLevel || !probabilityLevel)
				{
					if (verbose)
						QV_LOG(Log::Results, "", "Not enough seeds at this level - Skipping");
					continue;
				}
				SubTaskProgress build(task, int(progressSteps * levelStart), int(progressSteps * levelBuilt));
				graph->setBuildProgress(&build);
				graph->generateGraph(*imageLevel, *labelLevel);
				graph->setBuildProgress(nullptr);
				if (verbose)
					QV_LOG(Log::Results, "",
						   text("[GraphSegmentation] 1) Generation of the graph: ", step.getPassedMsAndReset(), " ms"));
				if (!graph->isConsistent())
				{
					QV_LOG(Log::Error, "", "The graph of this level could not be built");
					continue;
				}
				if (warm && level == m - 1)
					previousSolution = graph->generateVectorFromImage(*lastSolution);
				else if (H != coarsest)
					previousSolution = graph->generateVectorFromImage(*probabilityLevel);
				else if (gridSolve)
					previousSolution = Eigen::VectorXf::Zero(1); // no coarser result: the solve starts from b
				local = solveLaplace(priors.level(level), levelProgress);
				// A failed solve did not do the level's work: the bar stays where it stopped.
				if (solverFailure.empty())
					levelProgress(1.0);
				finestFailure = solverFailure;
				graph->generateImageFromVector(local, *probabilityLevel);
				solved = true;
				finestSolved = level;
				lastSolution = probabilityLevel->clone();
				lastSolutionLevel = lastSolution ? level : -1;
				if (level > 0)
					probabilities.propagateUp(level);
			}
			previousSolution = local;
			step.reset();

			// The result starts at the finest solved level: when seeds were found only below the
			// minimum level, level m - 1 holds no solution and must not overwrite it. That level
			// was already carried one level up right after its solve.
			const int first = std::min(m - 1, finestSolved);
			if (solved && propagateUp)
			{
				for (int k = first - 1; k >= 1; --k)
					probabilities.propagateUp(k);
			}
			else if (solved && first > 1)
				replacement = probabilities.level(first)->clone();
			// A result carried up to the finest level from a coarser one.
			const auto* finestLabels = dynamic_cast<const TypedImage<uint8_t>*>(labelMem);
			auto* result = dynamic_cast<TypedImage<float>*>(probability->mem());
			if (solved && !replacement && finestSolved > 0 && finestLabels && result)
			{
				keepFinestSeeds(*finestLabels, objectLabel, *result);
				probability->setDirtyMem();
			}
			solverFailure = finestFailure;
			// Full only for a result: a failed solve leaves the bar where the work stopped.
			if (solved && finestFailure.empty())
				task.setCurrentStep(progressSteps);
		}
		if (replacement)
			probability = std::move(replacement);

		if (!solved)
		{
			QV_LOG(Log::Error, "", "The minimum level is too high - no seeds were available");
			probability.reset();
		}
		// A result whose last solve failed (no convergence, a refused factorisation) is no
		// result: nothing is handed over, and `solverFailure` says why.
		const bool failed = solved && !solverFailure.empty();
		if (failed)
			probability.reset();
		setStatus(solved && !failed ? Success : Error);
		if (verbose)
		{
			QV_LOG(Log::Results, "",
				   text("[GraphSegmentation] 4) Mapping the result to the label map: ", step.getPassedMsAndReset(), " ms"));
			QV_LOG(Log::Results, "", text("Segmentation computed in ", total.getPassedMs() / 1000.0, "s"));
		}
	}

	OwningDataList GraphLaplacianAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (probability)
		{
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(probability)));
			set->setName("Probability");
			list.add(std::move(set));
		}
		if (outputLabels)
		{
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(outputLabels)));
			set->setName("Output Labels");
			list.add(std::move(set));
		}
		return list;
	}
}
