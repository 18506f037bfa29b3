// Brain vessel segmentation on two synthetic MR volumes: B = A + bright tubes inside an
// ellipsoidal brain. The tubes come back as the label map; a second label map cuts its region
// out; volumes on other grids, empty brains and missing inputs are refused with status 2.
#include "ClassificationTestImages.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include "sdk/core/Properties.h"
#include "specialised/BrainVesselSegmentationAlgorithm.h"

#include <gtest/gtest.h>

#include <random>

using namespace Quorvane;
using Quorvane::Testing::makeSet;

namespace
{
	// Builds synthetic brain volumes from closed formulas, runs the segmentation on them and
	// scores its label map against the same formulas. The position, brain and tube functions
	// define the ground truth; BrainVesselVolumes samples them into two MR volumes and a brain
	// mask, and brainVesselDice evaluates them again, voxel by voxel, on the output. Both uses
	// must share one voxel-to-world mapping, or the score would measure a shift instead of the
	// segmentation. Each accepted case runs compute, checks the status and only then takes the
	// output, which the test owns while it reads the labels.
	const Eigen::Vector3i brainVesselDims(48, 44, 32);

	/// World position (millimetres, unit spacing, grid centred on the origin) of a voxel.
	Eigen::Vector3d brainVesselPoint(int x, int y, int z, const Eigen::Vector3i& dims = brainVesselDims)
	{
		// Subtracting (dims − 1) / 2 puts the middle of the grid at the origin: with 48 voxels
		// along x, index 0 lies at −23.5 and index 47 at +23.5. Even sizes therefore give
		// half-integer coordinates, and no voxel centre lies on an axis.
		return Eigen::Vector3d(x, y, z) - (dims.cast<double>() - Eigen::Vector3d::Ones()) / 2.0;
	}

	bool brainVesselInBrain(int x, int y, int z, const Eigen::Vector3i& dims = brainVesselDims)
	{
		const Eigen::Vector3d p = brainVesselPoint(x, y, z, dims);
		// Half axes of 19, 17 and 12 mm inside a grid reaching 23.5, 21.5 and 15.5 mm leave a rim
		// of background on every side.
		return std::pow(p.x() / 19.0, 2) + std::pow(p.y() / 17.0, 2) + std::pow(p.z() / 12.0, 2) < 1.0;
	}

	/// 1 on the two tubes (radius 2.2): one along x at y = −5, z = 1, one along y at x = 6, z = −3.
	int brainVesselTube(int x, int y, int z, const Eigen::Vector3i& dims = brainVesselDims)
	{
		const Eigen::Vector3d p = brainVesselPoint(x, y, z, dims);
		// Clips the tubes to the brain, since vessel voxels outside the mask could not be asked of
		// the segmentation.
		if (!brainVesselInBrain(x, y, z, dims))
			return 0;
		// The return value tells the tubes apart: 1 for this one, 2 for the next, 0 elsewhere. The
		// order of the two tests does not matter on these grids: the axes are 4 mm apart in z, and
		// the layer z = −0.5 is 1.5 from the first axis but at least 2.5 from the second.
		if (std::hypot(p.y() + 5.0, p.z() - 1.0) < 2.2)
			return 1;
		if (std::hypot(p.x() - 6.0, p.z() + 3.0) < 2.2)
			return 2;
		return 0;
	}

	struct BrainVesselVolumes
	{
		explicit BrainVesselVolumes(const Eigen::Vector3i& secondDims = brainVesselDims)
		{
			// A fixed seed repeats the same noise at every run. Both volumes draw from this one
			// generator in turn, so their noise differs and does not cancel in the difference,
			// where its deviation is 8·√2, about 11.
			std::mt19937 random(3);
			std::normal_distribution<double> noise(0.0, 8.0);
			auto tissue = [&](int x, int y, int z, const Eigen::Vector3i& dims) {
				const Eigen::Vector3d p = brainVesselPoint(x, y, z, dims);
				// The tissue varies smoothly between 300 and 500, with 40 outside the brain. It
				// depends on the world position, not the index, so a second volume of another size
				// shows the same anatomy.
				return brainVesselInBrain(x, y, z, dims) ? 400.0 + 100.0 * std::sin(p.x() / 5.0) * std::cos(p.y() / 7.0) : 40.0;
			};
			first = makeSet<short>(brainVesselDims.x(), brainVesselDims.y(), brainVesselDims.z(), 1,
								   [&](int x, int y, int z, int) { return tissue(x, y, z, brainVesselDims) + noise(random); }, Data::MR);
			second = makeSet<short>(secondDims.x(), secondDims.y(), secondDims.z(), 1, [&](int x, int y, int z, int) {
				// Either tube adds the same 600, far above the noise; a tube number of 1 or 2 only
				// counts as true here.
				return tissue(x, y, z, secondDims) + (brainVesselTube(x, y, z, secondDims) ? 600.0 : 0.0) + noise(random);
			}, Data::MR);
			// The mask stays on the first volume's grid whatever secondDims is.
			brain = makeSet<unsigned char>(brainVesselDims.x(), brainVesselDims.y(), brainVesselDims.z(), 1,
										   [&](int x, int y, int z, int) { return brainVesselInBrain(x, y, z) ? 1.0 : 0.0; },
										   Data::LABEL);
		}
		std::unique_ptr<SharedImageSet> first, second, brain;
	};

	/// Dice of the output label map against the tubes (the ones listed in `tubes`).
	double brainVesselDice(const MemImage& labels, const std::vector<int>& tubes)
	{
		double both = 0, inOut = 0, inTube = 0;
		for (int z = 0; z < brainVesselDims.z(); ++z)
			for (int y = 0; y < brainVesselDims.y(); ++y)
				for (int x = 0; x < brainVesselDims.x(); ++x)
				{
					const int t = brainVesselTube(x, y, z);
					// A voxel of a tube that is not listed is no truth, yet still counts as output
					// if labelled. Asking for {1} alone thus lowers the score for labels left on
					// tube 2.
					const bool tube = t && std::find(tubes.begin(), tubes.end(), t) != tubes.end();
					const bool out = labels.value(x, y, z) > 0;
					both += tube && out;
					inOut += out;
					inTube += tube;
				}
		// With 100 labelled voxels, 100 true ones and 80 in common this is 160 / 200 = 0.8. An
		// empty output scores 0 as long as a listed tube has voxels.
		return 2.0 * both / (inOut + inTube);
	}

	class BrainVesselSegmentation : public Testing::GlTest
	{
	};
}

TEST_F(BrainVesselSegmentation, FindsTheTubesAddedToTheSecondVolume)
{
	BrainVesselVolumes v;
	Algorithm* created = nullptr;
	ASSERT_TRUE(BrainVesselSegmentationAlgorithm::createCompatible(DataList({v.first.get(), v.second.get(), v.brain.get()}), &created));
	// The test takes ownership of the created algorithm, so it is deleted even when a later
	// assertion leaves the test early.
	std::unique_ptr<Algorithm> algorithm(created);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::Success);
	OwningDataList out = algorithm->takeOutput();
	const SharedImageSet* labels = out.dataListView().getImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	EXPECT_EQ(labels->get(0)->descriptor().dimensions(), brainVesselDims);
	EXPECT_EQ(labels->get(0)->descriptor().pixelType, PixelType::UByte);
	EXPECT_GT(brainVesselDice(*labels->mem(0), {1, 2}), 0.6);
	// The first takeOutput handed the result over, so a second call must come back empty.
	EXPECT_EQ(algorithm->takeOutput().size(), 0);
}

// A second label map (16-bit) over the second tube removes it from the brain mask.
TEST_F(BrainVesselSegmentation, SecondLabelMapIsCutOutOfTheBrain)
{
	BrainVesselVolumes v;
	auto cut = makeSet<unsigned short>(brainVesselDims.x(), brainVesselDims.y(), brainVesselDims.z(), 1,
									   [](int x, int, int z, int) {
										   // The distance uses x and z only, so any y will do and
										   // the cut runs through the whole volume along the
										   // second tube. Its radius of 5 exceeds the tube's 2.2,
										   // and its label is 3, so a value other than 1 must
										   // count too.
										   const Eigen::Vector3d p = brainVesselPoint(x, 0, z);
										   return std::hypot(p.x() - 6.0, p.z() + 3.0) < 5.0 ? 3.0 : 0.0;
									   },
									   Data::LABEL);
	BrainVesselSegmentationAlgorithm algorithm(v.first.get(), v.second.get(), v.brain.get(), cut.get());
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	const SharedImageSet* labels = out.dataListView().getImage();
	ASSERT_TRUE(labels);
	// The cut also takes a piece out of the first tube, which passes 4 mm above its axis: the
	// voxel at z = −0.5 near x = 6 lies about 2.5 from it. Those true voxels cannot be found,
	// hence a lower bound than for the uncut brain.
	EXPECT_GT(brainVesselDice(*labels->mem(0), {1}), 0.4);
	// Counts labelled voxels on the removed tube; not a single one is tolerated.
	int onCut = 0;
	for (int z = 0; z < brainVesselDims.z(); ++z)
		for (int y = 0; y < brainVesselDims.y(); ++y)
			for (int x = 0; x < brainVesselDims.x(); ++x)
				onCut += brainVesselTube(x, y, z) == 2 && labels->mem(0)->value(x, y, z) > 0;
	EXPECT_EQ(onCut, 0);
}

// A second volume on another grid (fewer voxels, centred on the same world point) is resampled
// onto the first volume's grid.
TEST_F(BrainVesselSegmentation, ResamplesASecondVolumeOnAnotherGrid)
{
	// Along x the 42 voxels run from −20.5 to +20.5, still covering the brain's 19 mm. Index 17
	// there and index 20 in the first volume are both x = −3.5, so comparing by index would be 3
	// voxels off.
	BrainVesselVolumes other(Eigen::Vector3i(42, 44, 32));
	BrainVesselSegmentationAlgorithm algorithm(other.first.get(), other.second.get(), other.brain.get(), nullptr);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	const SharedImageSet* labels = out.dataListView().getImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->get(0)->descriptor().dimensions(), brainVesselDims);
	EXPECT_GT(brainVesselDice(*labels->mem(0), {1, 2}), 0.5);
}

// Thin vessels (radius 1.3 voxels, along each axis and two diagonals) 300 brighter in the second
// volume, with noise of ±10: thresholding the plain difference finds them exactly, so the
// smoothing must keep them as thin as they are instead of spreading them into the tissue.
TEST_F(BrainVesselSegmentation, ThinVesselsKeepTheirWidth)
{
	struct Vessel
	{
		// The direction need not have unit length; inVessel normalises it.
		Eigen::Vector3d point, direction;
	};
	const Vessel vessels[] = {{{0, -6, 2}, {1, 0, 0}},	{{7, 0, -3}, {0, 1, 0}},  {{-8, 4, 0}, {0, 0, 1}},
							  {{0, 6, -4}, {1, 1, 0}},	{{-4, -2, 5}, {1, -1, 1}}};
	auto inVessel = [&](int x, int y, int z) {
		const Eigen::Vector3d p = brainVesselPoint(x, y, z);
		if (!brainVesselInBrain(x, y, z))
			return false;
		for (const Vessel& v : vessels)
		{
			const Eigen::Vector3d d = v.direction.normalized(), r = p - v.point;
			// Removing the part of r along d leaves the distance to the axis. For the first
			// vessel, y = −5.5 and z = 2.5 leave (0, 0.5, 0.5), length 0.71, inside; z = 3.5
			// leaves 1.58, outside. The vessels along the axes are thus 2 × 2 voxels thick.
			if ((r - r.dot(d) * d).norm() < 1.3)
				return true;
		}
		return false;
	};
	std::mt19937 random(5);
	// Bounded noise keeps the difference within ±20 on tissue and between 280 and 320 on vessels,
	// apart from the conversion to short, so the two never overlap.
	std::uniform_real_distribution<double> noise(-10.0, 10.0);
	auto tissue = [](int x, int y, int z) {
		const Eigen::Vector3d p = brainVesselPoint(x, y, z);
		return brainVesselInBrain(x, y, z) ? 400.0 + 100.0 * std::sin(p.x() / 5.0) * std::cos(p.y() / 7.0) : 40.0;
	};
	const Eigen::Vector3i& n = brainVesselDims;
	auto first = makeSet<short>(n.x(), n.y(), n.z(), 1, [&](int x, int y, int z, int) { return tissue(x, y, z) + noise(random); },
								Data::MR);
	auto second = makeSet<short>(n.x(), n.y(), n.z(), 1, [&](int x, int y, int z, int) {
		return tissue(x, y, z) + (inVessel(x, y, z) ? 300.0 : 0.0) + noise(random);
	}, Data::MR);
	auto brain = makeSet<unsigned char>(n.x(), n.y(), n.z(), 1,
										[&](int x, int y, int z, int) { return brainVesselInBrain(x, y, z) ? 1.0 : 0.0; }, Data::LABEL);
	BrainVesselSegmentationAlgorithm algorithm(first.get(), second.get(), brain.get(), nullptr);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	OwningDataList out = algorithm.takeOutput();
	const SharedImageSet* labels = out.dataListView().getImage();
	ASSERT_TRUE(labels);
	int both = 0, found = 0, truth = 0;
	for (int z = 0; z < n.z(); ++z)
		for (int y = 0; y < n.y(); ++y)
			for (int x = 0; x < n.x(); ++x)
			{
				const bool vessel = inVessel(x, y, z), labelled = labels->mem(0)->value(x, y, z) > 0;
				both += vessel && labelled;
				found += labelled;
				truth += vessel;
			}
	// Makes sure the brain holds enough vessel voxels for the score to mean something.
	ASSERT_GT(truth, 500);
	// Sensitive to widening: a cross-section of 4 voxels grown by one voxel on each side has 12,
	// which gives 2 · 4 / (12 + 4) = 0.5.
	EXPECT_GT(2.0 * both / (found + truth), 0.9) << found << " labelled, " << truth << " vessel voxels, " << both << " both";
}

TEST_F(BrainVesselSegmentation, RefusesEmptyBrainsAndMissingInputs)
{
	// Never computed: it shows that construction copes with null inputs and serves below for
	// reading the default settings.
	BrainVesselSegmentationAlgorithm mismatched(nullptr, nullptr, nullptr, nullptr);

	BrainVesselVolumes v;
	auto empty = makeSet<unsigned char>(brainVesselDims.x(), brainVesselDims.y(), brainVesselDims.z(), 1,
										[](int, int, int, int) { return 0.0; }, Data::LABEL);
	BrainVesselSegmentationAlgorithm noBrain(v.first.get(), v.second.get(), empty.get(), nullptr);
	noBrain.compute();
	EXPECT_EQ(noBrain.status(), 2);

	BrainVesselSegmentationAlgorithm missing(v.first.get(), nullptr, v.brain.get(), nullptr);
	missing.compute();
	EXPECT_EQ(missing.status(), 2);

	auto ct = makeSet<short>(8, 8, 8, 1, [](int, int, int, int) { return 0.0; }, Data::CT);
	// Three images do not suffice when none of them is a label map. The null second argument asks
	// for the verdict without creating an algorithm.
	EXPECT_FALSE(BrainVesselSegmentationAlgorithm::createCompatible(DataList({v.first.get(), v.second.get(), ct.get()}), nullptr));
	EXPECT_FALSE(BrainVesselSegmentationAlgorithm::createCompatible(DataList({v.first.get(), v.second.get()}), nullptr));
	// The label maps may stand between the volumes, and an empty one is still accepted here; an
	// empty brain is refused only by compute.
	EXPECT_TRUE(BrainVesselSegmentationAlgorithm::createCompatible(
		DataList({v.first.get(), v.brain.get(), v.second.get(), empty.get()}), nullptr));

	Properties p;
	mismatched.configuration(&p);
	double threshold = 0.0;
	ASSERT_TRUE(p.param("Threshold", threshold));
	EXPECT_EQ(threshold, 0.45);
}
