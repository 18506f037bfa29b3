/*
 * Checks the pixel graph from edge weights to the written result, on images small enough to work
 * out by hand. generateGraph turns an image and its labels into a Laplacian plus lists of seeds
 * and unknowns; a solution vector ordered like unknownIndices is then written back to an image or
 * read from one. Several tests call generateGraph repeatedly on one object, so each call has to
 * replace the previous matrix and lists. Mismatched labels, vectors and targets must be refused
 * without altering the target's pixels.
 */
#include "graph/GraphLaplacianImage.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "tests/graph/GraphTestImages.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	Eigen::MatrixXf dense(const GraphLaplacian& g) { return Eigen::MatrixXf(g.laplacian); }

	// Symmetric, columns summing to 0, diagonal = degree.
	void expectLaplacian(const GraphLaplacian& g)
	{
		const Eigen::MatrixXf K = dense(g);
		EXPECT_LT((K - K.transpose()).cwiseAbs().maxCoeff(), 1e-7f);
		// With a zero column sum, the diagonal equals the negated sum of the off-diagonal entries,
		// which is the pixel's degree.
		for (int i = 0; i < K.cols(); ++i)
			EXPECT_NEAR(K.col(i).sum(), 0.f, 1e-5f);
	}
}

TEST(GraphLaplacian, EdgeWeightAndDiagonal)
{
	EXPECT_FLOAT_EQ(GraphLaplacian::computeEdgeWeight(0.3f, 7.f, 0.3f, 1e-5f), 1.f + 1e-5f);
	EXPECT_FLOAT_EQ(GraphLaplacian::computeEdgeWeight(-4.f, 0.f, 1.f, 1e-5f), 1.f + 1e-5f);
	// The expected values fit exp(-beta * (|d| - dmin)) + floor with arguments d, beta, dmin,
	// floor. Here |-2| - 1 = 1, times 0.5 gives exp(-0.5), so the sign of the difference must not
	// matter.
	EXPECT_FLOAT_EQ(GraphLaplacian::computeEdgeWeight(-2.f, 0.5f, 1.f, 0.f), std::exp(-0.5f));

	GraphLaplacianImage g;
	g.laplacian.resize(3, 3);
	g.laplacian.insert(1, 0) = -0.5f;
	g.laplacian.insert(2, 0) = -0.25f;
	// Each diagonal entry is the negated sum of its column: 0.5 + 0.25 = 0.75 for column 0.
	// Columns 1 and 2 hold no entries and get 0, which also shows that the one-sided entries are
	// not mirrored.
	g.fillLaplacianDiagonal();
	EXPECT_FLOAT_EQ(g.laplacian.coeff(0, 0), 0.75f);
	EXPECT_EQ(g.laplacian.coeff(1, 1), 0.f);
	EXPECT_EQ(g.laplacian.coeff(2, 2), 0.f);
}

TEST(GraphLaplacian, KeysAndDefaults)
{
	GraphLaplacianImage g;
	Properties empty;
	// Configuring from properties without any of the keys must keep the defaults.
	g.configure(&empty);
	EXPECT_EQ(g.activeLabel.value, 1);
	EXPECT_EQ(g.adaptiveness.value, 100.0);
	EXPECT_FALSE(g.imageEdgesAsBackground.value);
	ASSERT_EQ(g.parameters().size(), 3u);
	EXPECT_EQ(g.parameters()[0]->name(), "Active Label");
	EXPECT_EQ(g.parameters()[1]->name(), "Adaptiveness");
	EXPECT_EQ(g.parameters()[2]->name(), "Image Edges as Background");

	Properties p;
	p.setParam("Active Label", 7);
	p.setParam("Adaptiveness", 5.5);
	p.setParam("Image Edges as Background", true);
	g.configure(&p);
	EXPECT_EQ(g.activeLabel.value, 7);
	EXPECT_EQ(g.adaptiveness.value, 5.5);
	EXPECT_TRUE(g.imageEdgesAsBackground.value);
}

TEST(GraphLaplacianImage, WeightsFollowTheDifferenceRange)
{
	GraphLaplacianImage g;
	auto labels = filledImage<uint8_t>(3, 2, 1, 0);

	// Constant image: every weight is 1 + 1e-5; 3 x 2 has 7 edges.
	auto constant = filledImage<float>(3, 2, 1, 4.f);
	g.generateGraph(*constant, *labels);
	ASSERT_EQ(g.laplacian.rows(), 6);
	expectLaplacian(g);
	EXPECT_FLOAT_EQ(g.laplacian.coeff(1, 0), -(1.f + 1e-5f));
	EXPECT_FLOAT_EQ(g.laplacian.coeff(3, 0), -(1.f + 1e-5f));
	EXPECT_EQ(g.laplacian.coeff(4, 0), 0.f);
	// Pixel 4 is the middle of the second row and touches 3, 5 and 1, hence three unit weights.
	EXPECT_FLOAT_EQ(g.laplacian.coeff(4, 4), 3 * (1.f + 1e-5f));
	// Six diagonal entries, plus each of the 4 horizontal and 3 vertical edges stored in both
	// triangles: 20 in all.
	EXPECT_EQ(g.laplacian.nonZeros(), 6 + 2 * 7);

	// Two values 0 and 9 (a step between columns 0 and 1): the step's edges get exp(-100) + 1e-5.
	for (PixelType type : {PixelType::UByte, PixelType::Short, PixelType::Double, PixelType::Byte})
	{
		std::unique_ptr<SharedImage> step;
		Utils::typeSwitch(type, [&]<typename T>() { step = makeImage<T>(3, 2, 1, {0, 9, 9, 0, 9, 9}); });
		g.generateGraph(*step, *labels);
		expectLaplacian(g);
		// Differences are 0 or 9, so the step's exponent is the full default adaptiveness of 100.
		// exp(-100) is about 4e-44 and vanishes beside 1e-5 in float, leaving just the floor.
		EXPECT_FLOAT_EQ(g.laplacian.coeff(1, 0), -1e-5f);
		EXPECT_FLOAT_EQ(g.laplacian.coeff(2, 1), -(1.f + 1e-5f));
		EXPECT_FLOAT_EQ(g.laplacian.coeff(3, 0), -(1.f + 1e-5f));
	}

	// Two channels: the difference is the sum of both channels' absolute differences.
	auto twoChannels = makeImage<float>(2, 1, 1, {0.f, 0.f, 1.f, -2.f}, 2);
	auto twoLabels = filledImage<uint8_t>(2, 1, 1, 0);
	g.adaptiveness.setValue(0.5);
	g.generateGraph(*twoChannels, *twoLabels);
	// One edge: dmin = dmax = 3, beta = 0.5 / 1e-5, weight exp(0) + 1e-5.
	EXPECT_FLOAT_EQ(g.laplacian.coeff(1, 0), -(1.f + 1e-5f));

	auto single = filledImage<float>(1, 1, 1, 2.f);
	auto singleLabel = filledImage<uint8_t>(1, 1, 1, 0);
	// A single pixel has no edges, so there is no difference range to take; the graph must still
	// have one row, with degree 0.
	g.generateGraph(*single, *singleLabel);
	ASSERT_EQ(g.laplacian.rows(), 1);
	EXPECT_EQ(g.laplacian.coeff(0, 0), 0.f);
}

TEST(GraphLaplacianImage, VolumesUseSixNeighbours)
{
	GraphLaplacianImage g;
	auto volume = filledImage<uint16_t>(2, 2, 2, 3);
	auto labels = filledImage<uint8_t>(2, 2, 2, 0);
	g.generateGraph(*volume, *labels);
	ASSERT_EQ(g.laplacian.rows(), 8);
	expectLaplacian(g);
	for (int i = 0; i < 8; ++i)
		EXPECT_FLOAT_EQ(g.laplacian.coeff(i, i), 3 * (1.f + 1e-5f));
	// Voxels 0 and 4 are one slice (2 * 2 voxels) apart and joined; 0 and 3 are diagonal within a
	// slice and are not.
	EXPECT_FLOAT_EQ(g.laplacian.coeff(4, 0), -(1.f + 1e-5f));
	EXPECT_EQ(g.laplacian.coeff(3, 0), 0.f);
}

TEST(GraphLaplacianImage, SeedsFromLabelsAndBorder)
{
	GraphLaplacianImage g;
	auto image = filledImage<float>(3, 2, 1, 0.f);
	auto labels = makeImage<uint8_t>(3, 2, 1, {1, 0, 2, 5, 1, 0});
	g.generateGraph(*image, *labels);
	// Label 1 is the active label and gives seed value 1, label 2 gives 0. Label 5 is neither, so
	// pixel 3 stays unknown just like the pixels labelled 0.
	EXPECT_EQ(g.seedIndices, (std::vector<size_t>{0, 2, 4}));
	EXPECT_EQ(g.seedValues, (std::vector<float>{1.f, 0.f, 1.f}));
	EXPECT_EQ(g.unknownIndices, (std::vector<size_t>{1, 3, 5}));
	EXPECT_TRUE(g.isConsistent());

	// Value scale 2: a stored 4 is label 2.
	static_cast<MemImage*>(labels->mem())->setScale(2.0);
	pixels<uint8_t>(*labels)[1] = 4;
	g.generateGraph(*image, *labels);
	EXPECT_EQ(g.seedIndices, (std::vector<size_t>{0, 1, 2, 4}));

	GraphLaplacianImage border;
	border.imageEdgesAsBackground.setValue(true);
	auto cube = filledImage<float>(3, 3, 3, 0.f);
	auto cubeLabels = filledImage<uint8_t>(3, 3, 3, 0);
	border.generateGraph(*cube, *cubeLabels);
	EXPECT_EQ(border.seedIndices.size(), 26u);
	// The only voxel off all six faces is the centre, 1 + 3 * 1 + 9 * 1 = 13.
	EXPECT_EQ(border.unknownIndices, std::vector<size_t>{13});

	// One slice: only its border rows and columns are background.
	auto plane = filledImage<float>(4, 3, 1, 0.f);
	auto planeLabels = filledImage<uint8_t>(4, 3, 1, 0);
	border.generateGraph(*plane, *planeLabels);
	// Interior pixels have x = 1 or 2 and y = 1, so 4 + 1 and 4 + 2. If the slice axis counted as
	// a border here, no unknown would be left.
	EXPECT_EQ(border.unknownIndices, (std::vector<size_t>{5, 6}));
}

TEST(GraphLaplacianImage, WriteBackIntoFloatAndLabelImages)
{
	GraphLaplacianImage g;
	g.activeLabel.setValue(255);
	auto image = filledImage<float>(4, 1, 1, 0.f);
	auto labels = makeImage<uint8_t>(4, 1, 1, {255, 0, 0, 7});
	g.generateGraph(*image, *labels);
	// Label 7 does not match the active label 255, so pixel 3 is solved for and later overwritten.
	ASSERT_EQ(g.unknownIndices, (std::vector<size_t>{1, 2, 3}));

	auto probability = filledImage<float>(4, 1, 1, -1.f);
	static_cast<MemImage*>(probability->mem())->setShift(3.0);
	// Vector entries go to pixels 1, 2 and 3 in the order of unknownIndices, and pixel 0 receives
	// its seed value 1. The shift of 3 must be reset to 0, or the stored probabilities would read
	// back shifted.
	g.generateImageFromVector(Eigen::Vector3f(0.25f, 0.5f, 0.75f), *probability);
	EXPECT_EQ(std::vector<float>(pixels<float>(*probability), pixels<float>(*probability) + 4),
			  (std::vector<float>{1.f, 0.25f, 0.5f, 0.75f}));
	EXPECT_EQ(probability->mem()->shift(), 0.0);

	auto out = filledImage<uint8_t>(4, 1, 1, 9);
	// An 8-bit target gets the active label only where the value exceeds 0.5; exactly 0.5 becomes
	// 0. The old fill of 9 must not survive anywhere.
	g.generateImageFromVector(Eigen::Vector3f(0.25f, 0.5f, 0.75f), *out);
	EXPECT_EQ(std::vector<uint8_t>(pixels<uint8_t>(*out), pixels<uint8_t>(*out) + 4),
			  (std::vector<uint8_t>{255, 0, 0, 255}));

	// The start vector reads the image at the unknowns.
	EXPECT_EQ(g.generateVectorFromImage(*probability), Eigen::Vector3f(0.25f, 0.5f, 0.75f));
	auto other = filledImage<float>(5, 1, 1, 1.f);
	Log::Capture capture;
	// Five pixels do not match a graph of four, so the result is zeros, still sized to the three
	// unknowns.
	EXPECT_EQ(g.generateVectorFromImage(*other), Eigen::Vector3f::Zero());
	EXPECT_TRUE(capture.contains("[GraphLaplacianSuperpixels] Image is not compatible", Log::Error));
}

TEST(GraphLaplacianImage, RefusedWriteBacksLeaveTheTargetAlone)
{
	GraphLaplacianImage g;
	auto image = filledImage<float>(3, 1, 1, 0.f);
	auto labels = makeImage<uint8_t>(3, 1, 1, {1, 0, 2});
	g.generateGraph(*image, *labels);

	Log::Capture capture;
	auto probability = filledImage<float>(3, 1, 1, 0.125f);
	// Only pixel 1 is unknown, so a vector of two entries does not fit and nothing may be written.
	g.generateImageFromVector(Eigen::Vector2f(0.5f, 0.5f), *probability);
	EXPECT_TRUE(capture.contains("Problem in vector size", Log::Warning));
	EXPECT_EQ(pixels<float>(*probability)[1], 0.125f);

	// Neither float nor 8-bit: an error, and its value mapping is kept.
	auto shorts = filledImage<int16_t>(3, 1, 1, 4);
	shorts->mem()->setScale(2.0);
	shorts->mem()->setShift(-1.0);
	g.generateImageFromVector(Eigen::VectorXf::Constant(1, 0.7f), *shorts);
	EXPECT_TRUE(capture.contains("Problem with label image", Log::Error));
	EXPECT_EQ(shorts->mem()->scale(), 2.0);
	EXPECT_EQ(shorts->mem()->shift(), -1.0);
	EXPECT_EQ(pixels<int16_t>(*shorts)[1], 4);

	// A target smaller than the graph is not written past its end.
	auto small = filledImage<float>(2, 1, 1, 0.f);
	// The vector fits this time, and pixel 1 exists in the target, yet it stays 0: the whole write
	// is refused, not just the part past the end.
	g.generateImageFromVector(Eigen::VectorXf::Constant(1, 0.7f), *small);
	EXPECT_EQ(pixels<float>(*small)[1], 0.f);
}

TEST(GraphLaplacianImage, MismatchedLabelImagesGiveNoSeeds)
{
	GraphLaplacianImage g;
	auto image = filledImage<float>(3, 3, 1, 0.f);
	Log::Capture capture;
	std::vector<std::unique_ptr<SharedImage>> wrong;
	// The first image is one column too wide, the second has two channels. Both are filled with
	// the active label, so accepting either would show up as seeds.
	wrong.push_back(filledImage<uint8_t>(4, 3, 1, 1));
	wrong.push_back(filledImage<uint8_t>(3, 3, 1, 1, 2));
	for (auto& labels : wrong)
	{
		g.generateGraph(*image, *labels);
		EXPECT_TRUE(g.seedIndices.empty());
		EXPECT_TRUE(g.unknownIndices.empty());
		// Either outcome is allowed: a graph reported as inconsistent, or one with an empty
		// Laplacian.
		EXPECT_FALSE(g.isConsistent() && g.laplacian.rows() > 0);
	}
	// The size fits here and only the pixel type is wrong, which must also yield no seeds.
	auto floatLabels = filledImage<float>(3, 3, 1, 1.f);
	g.generateGraph(*image, *floatLabels);
	EXPECT_TRUE(g.seedIndices.empty());
}
