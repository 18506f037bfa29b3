#include "graph/GraphBasedSegmentation.h"

#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/GraphLaplacianGridSystem.h"
#include "graph/GraphLaplacianImage.h"
#include "sdk/lib/numerics/GridStencilMatrix.h"
#include "sdk/lib/numerics/SparseSolvers.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/io/PngIO.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	const std::filesystem::path protonDensityDir = "/usr/share/doc/insighttoolkit5-examples/examples/Data";

	// The 181 x 217 proton-density slice of the sample data with sparse seeds as a person paints
	// them: a 7 x 7 block of object seeds in the brain and a one-pixel frame of background seeds.
	struct ProtonDensityCase
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
	};

	ProtonDensityCase protonDensitySlice()
	{
		ProtonDensityCase c;
		auto read = PngIO::read(protonDensityDir / "BrainProtonDensitySlice.png");
		if (!read)
			return c;
		c.image = std::move(read.value());
		const ImageDescriptor desc = c.image->get(0)->descriptor();
		auto labels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, desc.width, desc.height, 1));
		for (int y = 0; y < desc.height; ++y)
			for (int x = 0; x < desc.width; ++x)
			{
				const bool frame = x == 0 || y == 0 || x == desc.width - 1 || y == desc.height - 1;
				const bool block = x >= 87 && x <= 93 && y >= 105 && y <= 111;
				labels->at(x, y, 0) = block ? 1 : (frame ? 2 : 0);
			}
		c.labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		c.labels->setModality(Data::LABEL);
		return c;
	}

	struct SolveDefaults
	{
		const char* name;
		int iterations;
		double tolerance;
		int levels;
	};

	// The full-size probability of one computation with the given solver and settings.
	std::vector<float> fullProbability(const ProtonDensityCase& c, int solverId, const SolveDefaults& s, int& status)
	{
		auto labels = c.labels->clone();
		GraphBasedSegmentation seg(c.image.get(), labels.get(), nullptr);
		seg.settings.verbose = false;
		seg.settings.solverId = solverId;
		seg.settings.solverIterations = s.iterations;
		seg.settings.solverTolerance = s.tolerance;
		seg.settings.numLevels = s.levels;
		seg.settings.minLevel = 1;
		seg.compute();
		status = seg.status();
		if (!seg.probabilitySet)
			return {};
		const auto& p = static_cast<const TypedImage<float>&>(*seg.probabilitySet->mem(0));
		return std::vector<float>(p.pointer(), p.pointer() + p.elementCount());
	}

	size_t labelCount(const TypedImage<uint8_t>& labels, uint8_t value)
	{
		return size_t(std::count(labels.pointer(), labels.pointer() + labels.elementCount(), value));
	}
}

TEST(GraphBasedSegmentation, EveryIterativeSolverReachesTheDirectLabelsAtTheDefaults)
{
	const ProtonDensityCase c = protonDensitySlice();
	ASSERT_TRUE(c.image);
	ASSERT_EQ(c.image->get(0)->descriptor().width, 181);
	ASSERT_EQ(c.image->get(0)->descriptor().height, 217);

	int status = -1;
	const std::vector<float> direct = fullProbability(c, 1, {"direct", 200, 1e-8, 1}, status);
	ASSERT_EQ(status, Algorithm::Success);
	ASSERT_EQ(direct.size(), size_t(181 * 217));
	const auto object = size_t(std::count_if(direct.begin(), direct.end(), [](float p) { return p >= 0.5f; }));
	// Sparse seeds leave the slice to the solve: the object (the brain inside the skull) is some
	// 400 times the 49 seeds, and far from the whole slice.
	EXPECT_GT(object, 15000u);
	EXPECT_LT(object, 30000u);

	// The panel's defaults (200 iterations, 1e-8, one level) and the algorithm's own (1e-5, four
	// levels); the object must match the direct solve except where the direct probability is
	// within 1e-3 of 0.5.
	for (const SolveDefaults& s : {SolveDefaults{"panel", 200, 1e-8, 1}, SolveDefaults{"host", 200, 1e-5, 4}})
		for (int id = 2; id <= 7; ++id)
		{
			const std::vector<float> p = fullProbability(c, id, s, status);
			ASSERT_EQ(status, Algorithm::Success) << s.name << ", solver " << id;
			ASSERT_EQ(p.size(), direct.size());
			size_t differing = 0;
			for (size_t k = 0; k < p.size(); ++k)
				if ((p[k] >= 0.5f) != (direct[k] >= 0.5f) && std::abs(direct[k] - 0.5f) >= 1e-3f)
					++differing;
			EXPECT_EQ(differing, 0u) << s.name << ", solver " << id;
		}
}

TEST(GraphBasedSegmentation, IterativeSolversConvergeOnTheSliceWithinTheirDefaultLimit)
{
	// The slice's own system, solved by iterating rather than by the factorisation the
	// segmentation takes for a slice: real MR weights span five orders of magnitude, where a
	// diagonal preconditioner needs some 3 000 iterations. Every iterative id must reach the
	// panel's tolerance (1e-8) and the host's (1e-5) within 200 iterations, with the direct
	// solver's labels.
	const ProtonDensityCase c = protonDensitySlice();
	ASSERT_TRUE(c.image);
	GraphLaplacianImage graph;
	graph.generateGraph(*c.image->get(0), *c.labels->get(0));
	GridStencilMatrix A;
	Eigen::VectorXf b;
	ASSERT_TRUE(buildGridSystem(graph, 181, 217, 1, 0.f, A, b));
	LLTEigenSolver direct;
	Eigen::VectorXf reference;
	ASSERT_TRUE(direct.solve(A.toSparse(), b, reference, b)) << direct.failure();

	for (const float tolerance : {1e-8f, 1e-5f})
		for (int id = 2; id <= 7; ++id)
		{
			auto solver = GraphLaplacianAlgorithm::createSolver(id, 200, tolerance);
			auto* iterative = dynamic_cast<IterativeSparseSolver*>(solver.get());
			ASSERT_TRUE(iterative) << id;
			Eigen::VectorXf x;
			EXPECT_TRUE(iterative->solveGrid(A, b, x)) << id << ": " << iterative->failure();
			EXPECT_LE(iterative->error(), tolerance) << id;
			ASSERT_EQ(x.size(), reference.size());
			size_t differing = 0;
			for (Eigen::Index k = 0; k < x.size(); ++k)
				if ((x[k] >= 0.5f) != (reference[k] >= 0.5f) && std::abs(reference[k] - 0.5f) >= 1e-3f)
					++differing;
			EXPECT_EQ(differing, 0u) << "solver " << id << ", tolerance " << tolerance;
		}
}

TEST(GraphBasedSegmentation, ObjectSeedsOnTheOutlineSurviveComputeAndClear)
{
	// A 31-voxel object stroke beside a background stroke: the outline of the result runs along
	// the object stroke itself.
	Phantom ph = makeBallPhantom(48, 48, 1, Eigen::Vector3d::Ones(), 14.0, 5.0);
	std::fill(ph.labelFrame().pointer(), ph.labelFrame().pointer() + ph.labelFrame().elementCount(), uint8_t(0));
	for (int x = 8; x <= 38; ++x)
	{
		ph.label(x, 20) = 1;
		ph.label(x, 23) = 2;
	}
	ph.label(40, 40) = 7; // another label inside the box
	const std::vector<uint8_t> painted(ph.labelFrame().pointer(), ph.labelFrame().pointer() + ph.labelFrame().elementCount());

	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	EXPECT_EQ(labelCount(ph.labelFrame(), 1), 31u);
	EXPECT_EQ(labelCount(ph.labelFrame(), 2), 31u);
	EXPECT_EQ(ph.label(40, 40), 7);
	EXPECT_GT(labelCount(ph.labelFrame(), 255), 0u);

	seg.clearResult();
	const std::vector<uint8_t> cleared(ph.labelFrame().pointer(), ph.labelFrame().pointer() + ph.labelFrame().elementCount());
	EXPECT_EQ(cleared, painted);
}

TEST(GraphBasedSegmentation, OtherLabelsOutsideTheSolvedBoxAreNeverTheObject)
{
	Phantom ph = makeBallPhantom(100, 100, 1, Eigen::Vector3d::Ones(), 10.0, 0.0);
	std::fill(ph.labelFrame().pointer(), ph.labelFrame().pointer() + ph.labelFrame().elementCount(), uint8_t(0));
	for (int y = 47; y <= 53; ++y)
		for (int x = 47; x <= 53; ++x)
			ph.label(x, y) = 1;
	for (int x = 30; x <= 70; ++x)
	{
		ph.label(x, 30) = 2;
		ph.label(x, 70) = 2;
	}
	// A block of label 5 far from the seeds, outside the crop box.
	for (int y = 88; y <= 96; ++y)
		for (int x = 88; x <= 96; ++x)
			ph.label(x, y) = 5;

	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	const Eigen::Vector3i offset = seg.preparation().cropOffset, size = seg.preparation().cropSize;
	ASSERT_LT(offset.x() + size.x(), 88);
	ASSERT_TRUE(seg.probabilitySet);
	const auto& p = static_cast<const TypedImage<float>&>(*seg.probabilitySet->mem(0));
	EXPECT_EQ(p.at(92, 92, 0), 0.f);
	EXPECT_EQ(p.at(5, 95, 0), 0.f);
	EXPECT_GE(p.at(50, 50, 0), 0.5f);
	EXPECT_EQ(ph.label(92, 92), 5);
	// The object region lies inside the box: no fullProbability of 0.5 or more outside it.
	for (int y = 0; y < 100; ++y)
		for (int x = 0; x < 100; ++x)
		{
			const bool inBox = x >= offset.x() && x < offset.x() + size.x() && y >= offset.y() && y < offset.y() + size.y();
			if (!inBox)
			{
				ASSERT_EQ(p.at(x, y, 0), 0.f) << x << ", " << y;
			}
		}
}

TEST(GraphBasedSegmentation, SolveThatMissesItsToleranceIsAFailure)
{
	// A volume large enough to be solved by iterating rather than by a factorisation.
	Phantom ph = makeBallPhantom(44, 44, 30, Eigen::Vector3d::Ones(), 12.0, 10.0);
	const std::vector<uint8_t> painted(ph.labelFrame().pointer(), ph.labelFrame().pointer() + ph.labelFrame().elementCount());
	GraphBasedSegmentation seg(ph.image.get(), ph.labels.get(), nullptr);
	seg.settings.verbose = false;
	seg.settings.solverId = 6;
	seg.settings.solverIterations = 1;
	seg.settings.solverTolerance = 1e-8;
	seg.settings.numLevels = 1;
	seg.compute();
	EXPECT_NE(seg.status(), Algorithm::Success);
	ASSERT_TRUE(seg.preparation().solve);
	EXPECT_NE(seg.preparation().solve->solverFailure.find("relative residual"), std::string::npos)
		<< seg.preparation().solve->solverFailure;
	// Nothing of a failed solve reaches the label map.
	const std::vector<uint8_t> after(ph.labelFrame().pointer(), ph.labelFrame().pointer() + ph.labelFrame().elementCount());
	EXPECT_EQ(after, painted);
	EXPECT_FALSE(seg.probabilitySet);
}
