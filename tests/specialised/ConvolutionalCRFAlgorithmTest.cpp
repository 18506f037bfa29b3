// The convolutional CRF: inputs and unaries, parameter checks, compatibility text, memory guard,
// inference results against known answers, outputs.
#include "ClassificationTestImages.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "specialised/ConvolutionalCRFAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

using namespace Quorvane;
using Quorvane::Testing::dice;
using Quorvane::Testing::makeSet;

namespace
{
	// Subtracts the largest element before exponentiating, so the largest exponent is 0 and exp
	// cannot overflow. It works on its own copy and reads x[0], so the input must hold at least
	// one value.
	std::vector<double> softmax(std::vector<double> x)
	{
		double m = x[0], s = 0.0;
		for (double v : x)
			m = std::max(m, v);
		// Stores each exponential and adds it to the sum in one expression. The maximum
		// contributes exp(0) = 1, so s is at least 1 and the division below never meets zero.
		for (double& v : x)
			s += (v = std::exp(v - m));
		for (double& v : x)
			v /= s;
		return x;
	}

	// Takes the settings by value and overwrites outputMode, so a caller's mode has no effect
	// here. A failed run is only recorded, not stopped, which is why callers assert that the
	// returned set is not null before reading it.
	std::unique_ptr<SharedImageSet> runProbabilities(const SharedImageSet& image, const SharedImageSet& scores,
													 Properties settings = Properties())
	{
		ConvolutionalCRFAlgorithm crf(&image, &scores);
		settings.setParam("outputMode", int(ConvolutionalCRFAlgorithm::Probability));
		crf.configure(&settings);
		crf.compute();
		EXPECT_EQ(crf.status(), 0);
		auto out = crf.takeOutput();
		return out.extractFirstImage();
	}

	// With n = 0 the output is the plain softmax of the unaries, so tests of how scores are read
	// use it to keep the pairwise term out of their expected values.
	Properties iterations(int n)
	{
		Properties p;
		p.setParam("maxNumIter", n);
		return p;
	}
}

TEST(ConvolutionalCRF, NoIterationGivesTheSoftmaxOfTheUnaries)
{
	auto image = makeSet<float>(6, 5, 1, 1, [](int x, int y, int, int) { return x * 3 + y; });
	auto scores = makeSet<float>(6, 5, 1, 3, [](int x, int y, int, int c) { return std::sin(x * 1.3 + y * 0.7 + c); });
	auto q = runProbabilities(*image, *scores, iterations(0));
	ASSERT_TRUE(q);
	const MemImage* m = q->mem(0);
	ASSERT_EQ(m->channels(), 3);
	ASSERT_EQ(m->type(), PixelType::Float);
	for (int y = 0; y < 5; ++y)
		for (int x = 0; x < 6; ++x)
		{
			std::vector<double> u;
			// The cast repeats the rounding the scores went through when they were stored in a
			// float image.
			for (int c = 0; c < 3; ++c)
				u.push_back(float(std::sin(x * 1.3 + y * 0.7 + c)));
			const auto expected = softmax(u);
			for (int c = 0; c < 3; ++c)
				EXPECT_NEAR(m->value(x, y, 0, c), expected[size_t(c)], 1e-6) << x << " " << y << " " << c;
		}
}

TEST(ConvolutionalCRF, EqualUnariesStayUniform)
{
	// The intensities vary so that the pairwise weights differ between neighbours. With equal
	// probabilities and the default compatibility, each class still receives the same message, so
	// the result has to stay at 1/3 however uneven the weights are.
	auto image = makeSet<float>(9, 8, 4, 1, [](int x, int y, int z, int) { return (x * 7 + y * 3 + z * 11) % 5; });
	auto scores = makeSet<float>(9, 8, 4, 3, [](int, int, int, int) { return 0.3; });
	Properties p = iterations(5);
	// A threshold of 0 keeps the run from ending early, so the symmetry has to survive all five
	// iterations.
	p.setParam("convergenceThreshold", 0.0f);
	auto q = runProbabilities(*image, *scores, p);
	ASSERT_TRUE(q);
	const MemImage* m = q->mem(0);
	for (size_t i = 0; i < m->elementCount(); ++i)
		ASSERT_NEAR(m->valueAt(i), 1.0 / 3.0, 1e-6) << i;
}

TEST(ConvolutionalCRF, LabelMapScoresBecomePositiveAndNegativeUnaries)
{
	// Largest label 3: four classes, scores (-1, -1, -1, 1) where the label is 3.
	auto image = makeSet<short>(4, 3, 1, 1, [](int x, int, int, int) { return x; });
	// Labels 1 and 2 do not occur, yet they get channels: the class count comes from the largest
	// label plus one, not from the number of distinct labels.
	auto labels = makeSet<unsigned char>(4, 3, 1, 1, [](int x, int, int, int) { return x == 2 ? 3 : 0; }, Data::LABEL);
	auto q = runProbabilities(*image, *labels, iterations(0));
	ASSERT_TRUE(q);
	const MemImage* m = q->mem(0);
	ASSERT_EQ(m->channels(), 4);
	// The labelled class gets 1 / (1 + 3·e^-2), about 0.711, and each of the other three about
	// 0.096.
	const auto three = softmax({-1, -1, -1, 1});
	const auto zero = softmax({1, -1, -1, -1});
	for (int c = 0; c < 4; ++c)
	{
		EXPECT_NEAR(m->value(2, 1, 0, c), three[size_t(c)], 1e-6);
		EXPECT_NEAR(m->value(0, 1, 0, c), zero[size_t(c)], 1e-6);
	}
}

TEST(ConvolutionalCRF, SingleScoreChannelsOfAnyElementTypeAreReadAsTheirValues)
{
	// One channel p gives (1 − p, p); 16-bit scores are converted, not read as float.
	auto image = makeSet<float>(5, 4, 1, 1, [](int x, int, int, int) { return x; });
	auto floats = makeSet<float>(5, 4, 1, 1, [](int, int, int, int) { return 0.8; });
	auto shorts = makeSet<unsigned short>(5, 4, 1, 1, [](int x, int, int, int) { return x % 2; });
	auto q = runProbabilities(*image, *floats, iterations(0));
	ASSERT_TRUE(q);
	// Scores (0.2, 0.8) differ by 0.6, so channel 1 becomes 1 / (1 + e^-0.6), about 0.646.
	const auto expected = softmax({0.2f, 0.8f});
	EXPECT_NEAR(q->mem(0)->value(3, 2, 0, 1), expected[1], 1e-6);
	q = runProbabilities(*image, *shorts, iterations(0));
	ASSERT_TRUE(q);
	// Odd columns hold p = 1 and give channel 1 about 0.731. Even columns hold p = 0, which swaps
	// the two scores, so channel 1 is then compared with one[0], about 0.269.
	const auto one = softmax({0.0, 1.0});
	EXPECT_NEAR(q->mem(0)->value(1, 0, 0, 1), one[1], 1e-6);
	EXPECT_NEAR(q->mem(0)->value(2, 0, 0, 1), one[0], 1e-6);
}

TEST(ConvolutionalCRF, RefusesLabelMapsItCannotRead)
{
	auto image = makeSet<float>(4, 4, 1, 1, [](int, int, int, int) { return 0; });
	auto twoChannels = makeSet<unsigned char>(4, 4, 1, 2, [](int, int, int, int) { return 1; }, Data::LABEL);
	auto wide = makeSet<unsigned short>(4, 4, 1, 1, [](int, int, int, int) { return 300; }, Data::LABEL);
	// Label maps off the image's grid: shifted by 5 mm, of spacing 1.5, of other dimensions.
	auto labelMap = [](int w) { return makeSet<unsigned char>(w, 4, 1, 1, [](int x, int, int, int) { return x % 2; }, Data::LABEL); };
	// Each of the three differs from the image in one respect only, so a grid check that skipped
	// the matrix, the spacing or the dimensions would let one of them through.
	auto shifted = labelMap(4), coarse = labelMap(4), narrow = labelMap(3);
	Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
	shift(0, 3) = 5.0;
	shifted->setMatrix(0, shift);
	coarse->get(0)->setSpacing({1.5, 1.5, 1.0}, true);
	struct Case
	{
		SharedImageSet* scores;
		const char* message;
	} cases[] = {{twoChannels.get(), "labelScores appears to be a labelmap but has more than one channel"},
				 {wide.get(), "labelScores appears to be a labelmap but its elements are not unsigned 8-bit"},
				 {shifted.get(), "The label map does not lie on the image's grid"},
				 {coarse.get(), "The label map does not lie on the image's grid"},
				 {narrow.get(), "The label map does not lie on the image's grid"}};
	for (const auto& c : cases)
	{
		Log::Capture log;
		ConvolutionalCRFAlgorithm crf(image.get(), c.scores);
		crf.compute();
		EXPECT_EQ(crf.status(), 2);
		EXPECT_TRUE(log.contains(c.message, Log::Error)) << c.message;
		EXPECT_EQ(crf.takeOutput().size(), 0);
		// createCompatible turns down the three label maps that lie off the grid but accepts the
		// two with a wrong channel count or element type. Those two are refused only once
		// compute() runs, so both checks are needed.
		EXPECT_EQ(ConvolutionalCRFAlgorithm::createCompatible({image.get(), c.scores}, nullptr),
				  c.scores == twoChannels.get() || c.scores == wide.get())
			<< c.message;
	}
}

TEST(ConvolutionalCRF, RefusesFramesWithNoFiniteVoxel)
{
	const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	auto image = makeSet<float>(4, 4, 1, 1, [](int x, int, int, int) { return x; });
	// Mixes NaN and negative infinity so that a test for just one kind of non-finite value would
	// still find voxels it takes as usable.
	auto nothing = makeSet<float>(4, 4, 1, 1, [&](int x, int, int, int) { return x % 2 ? nan : -inf; });
	auto scores = makeSet<float>(4, 4, 1, 1, [](int, int, int, int) { return 0.5; });
	struct Case
	{
		const SharedImageSet* image;
		const SharedImageSet* scores;
		const char* what;
	} cases[] = {{nothing.get(), scores.get(), "Cannot refine frame 0 of the image"},
				 {image.get(), nothing.get(), "Cannot refine frame 0 of labelScores"}};
	for (const auto& c : cases)
	{
		ConvolutionalCRFAlgorithm crf(c.image, c.scores);
		Log::Capture log;
		crf.compute();
		EXPECT_EQ(crf.status(), 2) << c.what;
		EXPECT_TRUE(log.contains(c.what, Log::Error)) << c.what;
		// Two texts are expected for one failure: the one above names the input and its frame,
		// this one gives the reason.
		EXPECT_TRUE(log.contains(kNoFiniteVoxelMessage, Log::Error)) << c.what;
		EXPECT_EQ(crf.takeOutput().size(), 0);
	}
}

TEST(ConvolutionalCRF, ParameterChecksStopTheRun)
{
	auto image = makeSet<float>(4, 4, 1, 1, [](int, int, int, int) { return 0; });
	auto scores = makeSet<float>(4, 4, 1, 1, [](int, int, int, int) { return 0.5; });
	// Each case changes one parameter and leaves the others at their defaults, so the message can
	// only come from that parameter. The values are held as double and converted to the
	// parameter's own type below.
	struct Case
	{
		const char* key;
		double value;
		const char* message;
	} cases[] = {{"radius", 0, "Radius must be >= 1, got: 0"},
				 {"maxNumIter", -1, "Maximum number of iterations must be >= 0, got: -1"},
				 {"appearanceSigma", 0, "Sigma parameters must be > 0"},
				 {"smoothnessSigma", -1, "Sigma parameters must be > 0"},
				 {"outputMode", -1, "Output mode must be 0 (Labelmap) or 1 (Probability), got: -1"},
				 {"outputMode", 2, "Output mode must be 0 (Labelmap) or 1 (Probability), got: 2"},
				 {"negativeLabelScore", std::numeric_limits<double>::quiet_NaN(), "negativeLabelScore must be a finite number"},
				 {"adaptiveness", std::numeric_limits<double>::infinity(), "adaptiveness must be a finite number"}};
	for (const auto& c : cases)
	{
		ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
		Properties p;
		// The three integer parameters are set as int and the rest as float. The NaN and infinity
		// cases must take the float branch, since converting them to int is undefined. The
		// std::string wrapper makes this a comparison of text rather than of pointers.
		if (std::string(c.key) == "radius" || std::string(c.key) == "maxNumIter" || std::string(c.key) == "outputMode")
			p.setParam(c.key, int(c.value));
		else
			p.setParam(c.key, float(c.value));
		// Configuring happens before the log is captured, so the expected error has to come from
		// compute(): that is where the ranges are checked.
		crf.configure(&p);
		Log::Capture log;
		crf.compute();
		EXPECT_EQ(crf.status(), 2) << c.key;
		EXPECT_TRUE(log.contains(c.message, Log::Error)) << c.key;
	}
}

// The matrix starts as 0 on the diagonal and 1 elsewhere, and an entry "a,b,v" writes v at (a, b)
// and (b, a). So "0, 1, 0.2" sets elements 1 and 3 of the row-major nine. Semicolons, line breaks
// and blanks separate entries, a repeated pair keeps its last value, and a diagonal element can be
// set too. An unreadable entry or a label outside the classes leaves the matrix as it was and logs
// a warning.
TEST(ConvolutionalCRF, CompatibilityTextSetsSymmetricEntries)
{
	struct Case
	{
		const char* text;
		std::vector<float> expected; // 3 × 3, row-major
		const char* warning;
	} cases[] = {
		{"", {0, 1, 1, 1, 0, 1, 1, 1, 0}, nullptr},
		{"0, 1, 0.2; 1,2,-0.5", {0, 0.2f, 1, 0.2f, 0, -0.5f, 1, -0.5f, 0}, nullptr},
		{"5,0,1", {0, 1, 1, 1, 0, 1, 1, 1, 0}, "Invalid label pair (5, 0) for input with 3 classes"},
		{"1, 1, 0.5\n0 ,2 , 3", {0, 1, 3, 1, 0.5f, 1, 3, 1, 0}, nullptr},
		{"0,1,0.1 0,1,0.7", {0, 0.7f, 1, 0.7f, 0, 1, 1, 1, 0}, nullptr},
		{"0,1,-", {0, 1, 1, 1, 0, 1, 1, 1, 0}, "Invalid label compatibility"},
		{"0,1,.", {0, 1, 1, 1, 0, 1, 1, 1, 0}, "Invalid label compatibility"},
		{"0,1,1.2.3", {0, 1, 1, 1, 0, 1, 1, 1, 0}, "Invalid label compatibility"},
		{"99999999999,1,2", {0, 1, 1, 1, 0, 1, 1, 1, 0}, "Invalid label compatibility"},
	};
	for (const auto& c : cases)
	{
		Log::Capture log;
		EXPECT_EQ(ConvolutionalCRFAlgorithm::compatibilityMatrix(c.text, 3), c.expected) << c.text;
		// A null warning means the text is valid, and then no message containing "Invalid" may
		// appear at all.
		if (c.warning)
			EXPECT_TRUE(log.contains(c.warning, Log::Warning)) << c.text;
		else
			EXPECT_FALSE(log.contains("Invalid")) << c.text;
	}
}

TEST(ConvolutionalCRF, RefusesAKernelAboveFourGigabytes)
{
	// The guard itself on the sizes of a 512³ volume with radius 15 and downsampling 2.
	EXPECT_GT(ConvolutionalCRFGrid(512, 512, 512, 2, 15).kernelElements(), ConvolutionalCRFAlgorithm::MaxKernelElements);
	// The cast makes the whole product 64-bit: 29791 · 256³ is about 5·10^11, far beyond 32 bits.
	// The count is the window size (2·15 + 1)³ times the number of coarse voxels, with each
	// dimension halved from 512 to 256.
	EXPECT_EQ(ConvolutionalCRFGrid(512, 512, 512, 2, 15).kernelElements(), std::uint64_t(31 * 31 * 31) * 256 * 256 * 256);
	// Here the window has 7³ = 343 elements and the coarse grid 128 · 128 · 64 voxels, which makes
	// about 3.6·10^8 floats or 1.4 GB, so the limit is not reached.
	EXPECT_LE(ConvolutionalCRFGrid(256, 256, 128, 2, 3).kernelElements(), ConvolutionalCRFAlgorithm::MaxKernelElements);
	// A run: 40³ voxels without downsampling and radius 15 need 31³ · 40³ floats.
	auto image = makeSet<float>(40, 40, 40, 1, [](int x, int, int, int) { return x; });
	// 29791 · 64000 is about 1.9·10^9 floats, or 7.6 GB. The volume itself is small, so the test
	// costs little memory as long as the refusal comes before the kernel is allocated.
	auto scores = makeSet<float>(40, 40, 40, 1, [](int, int, int, int) { return 0.5; });
	ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
	Properties p;
	p.setParam("radius", 15);
	p.setParam("downsampling", 1);
	crf.configure(&p);
	Log::Capture log;
	crf.compute();
	EXPECT_EQ(crf.status(), 2);
	EXPECT_TRUE(log.contains("Configuration would create a kernel of size greater than 4Gb. Please increase "
							 "downsampling or reduce radius.",
							 Log::Error));
}

TEST(ConvolutionalCRF, BeatsItsUnariesOnANoisyTwoClassImage)
{
	const int n = 64;
	// The fixed seed repeats the same noise on each run. Image and scores draw from this one
	// generator in turn, so changing the order in which they are built, or their size, changes
	// both and may move the results against the thresholds below.
	std::mt19937 random(7);
	std::normal_distribution<double> imageNoise(0.0, 0.35), scoreNoise(0.0, 0.3);
	// A disc of radius 18 around (30, 34), well inside the 64 x 64 image.
	auto inside = [&](int x, int y) { return (x - 30) * (x - 30) + (y - 34) * (y - 34) < 18 * 18; };
	auto truth = makeSet<unsigned char>(n, n, 1, 1, [&](int x, int y, int, int) { return inside(x, y) ? 1 : 0; });
	auto image = makeSet<float>(n, n, 1, 1, [&](int x, int y, int, int) { return inside(x, y) + imageNoise(random); });
	auto scores = makeSet<float>(n, n, 1, 1, [&](int x, int y, int, int) {
		// The mean score is 0.25 outside and 0.75 inside. The cut at 0.5 is 0.25 away from either,
		// which is 0.83 standard deviations of the noise, so about one voxel in five starts with
		// the wrong label.
		return std::clamp(0.25 + 0.5 * inside(x, y) + scoreNoise(random), 0.0, 1.0);
	});
	// The labels the scores give on their own: with unaries (1 − p, p), class 1 wins where p is
	// above 0.5. This is the baseline the CRF has to beat.
	auto unaryLabels = makeSet<unsigned char>(n, n, 1, 1, [&](int x, int y, int, int) {
		return scores->mem(0)->value(x, y) > 0.5 ? 1 : 0;
	});
	ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
	crf.compute();
	ASSERT_EQ(crf.status(), 0);
	auto labels = crf.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	const double before = dice(*unaryLabels->mem(0), *truth->mem(0), 1);
	const double after = dice(*labels->mem(0), *truth->mem(0), 1);
	// The first bound demands a gain over the unaries, the second a good result in itself. Either
	// alone could hold for a poor run.
	EXPECT_GT(after, before + 0.05) << before << " -> " << after;
	EXPECT_GT(after, 0.95);
}

TEST(ConvolutionalCRF, AcrossSlicesTheVoxelsOwnIntensityIsCompared)
{
	// One column of three slices: 0, 0, 10. From the middle slice, the offset into slice 0 sees
	// equal intensities, the offset into slice 2 a step of 10.
	const ConvolutionalCRFGrid grid(1, 1, 3, 1, 1);
	// The default settings are used, and the expected weights are built from the same fields, so
	// the test still holds if a default changes.
	ConvolutionalCRFSettings s;
	ConvolutionalCRFInference inference(grid, 1, 2, s, {0, 1, 1, 0});
	const float image[3] = {0, 0, 10};
	inference.computePairwiseKernel(image);
	const auto& P = inference.pairwiseKernel();
	ASSERT_EQ(P.size(), 9u); // (D' = 3, kz = 3, 1, 1, 1, 1)
	// The neighbouring slice is one step away, so the squared distance in the smoothness term is 1
	// for both outer offsets.
	const double spatial = std::exp(-0.5 * 1.0 / (s.smoothnessSigma * 1));
	// Index 1 * 3 + k is the middle slice with window position k: 0 looks at slice 0, 1 at the
	// voxel itself and 2 at slice 2. Equal intensities make the appearance factor 1.
	EXPECT_NEAR(P[1 * 3 + 0], s.adaptiveness * 1.0 + s.smoothWeight * spatial, 1e-6);
	// The step of 10 enters the expected exponent as it is, not squared.
	EXPECT_NEAR(P[1 * 3 + 2], s.adaptiveness * std::exp(-0.5 * 10 / s.appearanceSigma) + s.smoothWeight * spatial, 1e-6);
	// At the centre both distances are 0 and both exponentials are 1, so the weight is simply the
	// sum of the two strengths.
	EXPECT_NEAR(P[1 * 3 + 1], s.adaptiveness + s.smoothWeight, 1e-6);
}

TEST(ConvolutionalCRF, CoarseGridAveragesBlocksAndRepeatsTheBorder)
{
	// Five voxels in blocks of two give three coarse ones, since the size is rounded up. The
	// dimensions of 1 stay at 1.
	const ConvolutionalCRFGrid grid(5, 1, 1, 2, 1);
	EXPECT_EQ(grid.Wd, 3);
	EXPECT_EQ(grid.Hd, 1);
	EXPECT_EQ(grid.Dd, 1);
	ConvolutionalCRFInference inference(grid, 1, 1, {}, {0});
	const float row[5] = {0, 1, 2, 3, 4};
	float coarse[3] = {};
	inference.downsample(row, 1, coarse);
	EXPECT_FLOAT_EQ(coarse[0], 0.5f);
	EXPECT_FLOAT_EQ(coarse[1], 2.5f);
	// The last block holds only the voxel 4, and the missing partner repeats it, so the mean is 4.
	// Padding with zero would give 2.
	EXPECT_FLOAT_EQ(coarse[2], 4.0f);
	// Linear upsampling: full index i reads coarse position (i + 0.5) / 2 − 0.5.
	float full[5] = {};
	inference.upsample(coarse, 1, full);
	// Index 0 reads position -0.25, which is held at the first coarse value. Index 1 reads 0.25
	// and gives 0.75 · 0.5 + 0.25 · 2.5 = 1. Index 4 reads 1.75 and gives 0.25 · 2.5 + 0.75 · 4 =
	// 3.625.
	EXPECT_FLOAT_EQ(full[0], 0.5f);
	EXPECT_FLOAT_EQ(full[1], 1.0f);
	EXPECT_FLOAT_EQ(full[2], 2.0f);
	EXPECT_FLOAT_EQ(full[3], 2.875f);
	EXPECT_FLOAT_EQ(full[4], 3.625f);
}

TEST(ConvolutionalCRF, DownsamplingZeroAndOneAgree)
{
	auto image = makeSet<float>(12, 10, 3, 1, [](int x, int y, int z, int) { return (x > 5) + 0.1 * ((y + z) % 3); });
	auto scores = makeSet<float>(12, 10, 3, 1, [](int x, int y, int, int) { return 0.3 + 0.4 * ((x + y) % 2); });
	Properties zero, one;
	// A factor of 0 is accepted and means the same as 1, no downsampling. The comparison below is
	// exact, so both settings must lead to the same arithmetic and not merely to close results.
	zero.setParam("downsampling", 0);
	one.setParam("downsampling", 1);
	auto a = runProbabilities(*image, *scores, zero);
	auto b = runProbabilities(*image, *scores, one);
	ASSERT_TRUE(a && b);
	for (size_t i = 0; i < a->mem(0)->elementCount(); ++i)
		ASSERT_EQ(a->mem(0)->valueAt(i), b->mem(0)->valueAt(i)) << i;
}

TEST(ConvolutionalCRF, OneClassConvergesAfterTheFirstIterationOfASingleFrame)
{
	auto image = makeSet<float>(5, 5, 1, 1, [](int x, int, int, int) { return x; });
	// The largest label is 0, so there is a single class. Its softmax is 1 whatever the message,
	// so the first iteration changes nothing and the run counts as converged.
	auto labels = makeSet<unsigned char>(5, 5, 1, 1, [](int, int, int, int) { return 0; }, Data::LABEL);
	// Opened before the helper is called, because the convergence message is logged inside its
	// compute().
	Log::Capture log;
	auto q = runProbabilities(*image, *labels);
	ASSERT_TRUE(q);
	EXPECT_EQ(q->mem(0)->channels(), 1);
	EXPECT_EQ(q->mem(0)->valueAt(7), 1.0);
	EXPECT_TRUE(log.contains("Converged in 1 iterations", Log::Info));
}

TEST(ConvolutionalCRF, OutputFollowsTheModeAtHandOverAndIsHandedOverOnce)
{
	auto image = makeSet<float>(6, 6, 1, 1, [](int x, int, int, int) { return x; });
	auto scores = makeSet<float>(6, 6, 1, 1, [](int x, int, int, int) { return x > 2 ? 0.9 : 0.1; });
	ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
	crf.compute();
	ASSERT_EQ(crf.status(), 0);
	auto labels = crf.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	EXPECT_EQ(labels->mem(0)->type(), PixelType::UByte);
	EXPECT_EQ(labels->mem(0)->value(5, 3), 1);
	EXPECT_EQ(labels->mem(0)->value(0, 3), 0);
	// Taking the output moves it out of the algorithm, so a second call without a new run gives an
	// empty list.
	EXPECT_EQ(crf.takeOutput().size(), 0);

	// The mode is read twice, in compute() to decide what is made and in takeOutput() to decide
	// what is handed over. A run in one mode followed by a request in the other therefore gives
	// nothing.
	crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Probability);
	crf.compute();
	crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Labelmap);
	EXPECT_EQ(crf.takeOutput().size(), 0); // handed over before; a probability run makes none
	// The empty request above did not discard the probabilities: with the mode set back, the same
	// run still delivers them.
	crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Probability);
	auto probabilities = crf.takeOutput().extractFirstImage();
	ASSERT_TRUE(probabilities);
	EXPECT_EQ(probabilities->mem(0)->channels(), 2);
}

TEST(ConvolutionalCRF, CancelEndsTheRunWithItsOwnStatus)
{
	// Cancels the task the moment it is announced, so the request is already there when the
	// frame's work begins. The task is recognised by its text, so renaming it in the algorithm
	// would leave this run uncancelled and fail the test.
	struct Cancelling : Progress
	{
		void onTaskAdded(Task* task) override
		{
			if (task->text() == "Frame processing")
				task->cancel();
		}
	} progress;
	auto image = makeSet<float>(6, 6, 1, 1, [](int x, int, int, int) { return x; });
	auto scores = makeSet<float>(6, 6, 1, 1, [](int, int, int, int) { return 0.5; });
	ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
	crf.setProgress(&progress);
	crf.compute();
	EXPECT_EQ(crf.status(), ConvolutionalCRFAlgorithm::Cancelled);
	EXPECT_EQ(crf.takeOutput().size(), 0);
}

// One bar for the whole run, opened before any work and moved by the voxel passes of each phase:
// the float copy, the normalisation and the unary scores one pass each, the weights and softmax
// one, every planned iteration one (a frame that converges counts the rest at once), the label
// map one, slice by slice. Here 4 slices: a quarter pass each.
TEST(ConvolutionalCRF, TheBarMovesWithEveryPhaseFromTheStartAndIsFullOnlyAtTheEnd)
{
	// Samples the bar when the task is added, at each update and when it is removed, so the first
	// and last entries are the values it shows on opening and closing.
	struct Recording : Progress
	{
		void onTaskAdded(Task* task) override { fractions.push_back(task->fraction()); }
		void onTaskUpdated(Task* task) override { fractions.push_back(task->fraction()); }
		void onTaskRemoved(Task* task) override { fractions.push_back(task->fraction()); }
		std::vector<double> fractions;
	};
	auto image = makeSet<float>(8, 6, 4, 1, [](int x, int y, int z, int) { return x * 5 + y * 3 + z; });
	auto scores = makeSet<float>(8, 6, 4, 1, [](int x, int, int, int) { return x > 3 ? 0.8 : 0.2; });
	auto oneClass = makeSet<unsigned char>(8, 6, 4, 1, [](int, int, int, int) { return 0; }, Data::LABEL);
	struct Case
	{
		const char* name;
		const SharedImageSet* scores;
		ConvolutionalCRFAlgorithm::OutputMode mode;
		int iterations;
		float convergence; // 0: no frame converges
		// The label map case totals 3 input passes, 1 for weights and softmax, 2 iterations and 1
		// for labels, 7 in all. Probabilities need no label pass, so 6. The one-class case plans 3
		// + 1 + 5 + 1 = 10 and jumps from 5 to 9, because converging in the first iteration
		// credits the other four.
		std::vector<double> passes; // the passes done at each value the bar shows, in order
	} cases[] = {
		{"label map", scores.get(), ConvolutionalCRFAlgorithm::Labelmap, 2, 0.0f, {0, 1, 2, 3, 4, 5, 6, 6.25, 6.5, 6.75, 7}},
		{"probabilities", scores.get(), ConvolutionalCRFAlgorithm::Probability, 2, 0.0f, {0, 1, 2, 3, 4, 5, 6}},
		{"one class, converged at the first of five iterations", oneClass.get(), ConvolutionalCRFAlgorithm::Labelmap, 5,
		 0.001f, {0, 1, 2, 3, 4, 5, 9, 9.25, 9.5, 9.75, 10}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		Recording progress;
		ConvolutionalCRFAlgorithm crf(image.get(), c.scores);
		crf.outputMode.setValue(c.mode);
		crf.maxNumIter.setValue(c.iterations);
		crf.convergenceThreshold.setValue(c.convergence);
		crf.setProgress(&progress);
		crf.compute();
		ASSERT_EQ(crf.status(), 0);
		ASSERT_GE(progress.fractions.size(), 2u);
		EXPECT_EQ(progress.fractions.front(), 0.0); // opened before the first phase
		for (size_t i = 1; i < progress.fractions.size(); ++i)
			ASSERT_GE(progress.fractions[i], progress.fractions[i - 1]) << i;
		EXPECT_EQ(progress.fractions.back(), 1.0);
		std::vector<double> shown = progress.fractions;
		// Updates may repeat a value, and only changes matter here. Removing neighbouring
		// duplicates is enough because the loop above has shown that the values never fall.
		shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
		// The bar shows whole thousandths, rounded down: one pass of seven is 0.142857 and appears
		// as 0.142. The expected values are rounded the same way, as the comparison is exact.
		std::vector<double> expected;
		for (double p : c.passes)
			expected.push_back(std::floor(1000.0 * p / c.passes.back()) / 1000.0);
		EXPECT_EQ(shown, expected);
	}
}

TEST(ConvolutionalCRF, MoreClassesThanALabelByteHoldsGiveProbabilitiesOnly)
{
	auto image = makeSet<float>(3, 2, 1, 1, [](int x, int, int, int) { return x; });
	// Labels would run from 0 to 256, one more than a byte can hold. Each voxel favours the class
	// equal to its x.
	auto scores = makeSet<float>(3, 2, 1, 257, [](int x, int, int, int c) { return c == x ? 1.0 : 0.0; });
	ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
	crf.maxNumIter.setValue(1);
	Log::Capture log;
	crf.compute();
	EXPECT_EQ(crf.status(), 2);
	EXPECT_TRUE(log.contains("257 classes do not fit an unsigned 8-bit label map", Log::Error));
	EXPECT_EQ(crf.takeOutput().size(), 0);
	// The limit applies to the label map only. The same object then succeeds in the other mode, so
	// the refusal leaves it usable.
	crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Probability);
	crf.compute();
	EXPECT_EQ(crf.status(), 0);
	auto probabilities = crf.takeOutput().extractFirstImage();
	ASSERT_TRUE(probabilities);
	EXPECT_EQ(probabilities->mem(0)->channels(), 257);
}

TEST(ConvolutionalCRF, ScoresOnAnotherGridAreResampledOntoTheImage)
{
	// Scores at half the resolution over the same extent: the output lies on the image grid.
	auto image = makeSet<float>(8, 8, 1, 1, [](int x, int, int, int) { return x; });
	auto scores = makeSet<float>(4, 4, 1, 1, [](int x, int, int, int) { return x < 2 ? 0.0 : 1.0; });
	// Four voxels of 2 mm cover the same 8 mm as the image's eight of 1 mm, so only the sampling
	// differs.
	scores->get(0)->setSpacing({2.0, 2.0, 1.0}, true);
	auto q = runProbabilities(*image, *scores, iterations(0));
	ASSERT_TRUE(q);
	EXPECT_EQ(q->mem(0)->dimensions(), Eigen::Vector3i(8, 8, 1));
	const auto one = softmax({0.0, 1.0});
	// The outermost columns lie well inside one half of the scores, so they must keep exactly p =
	// 0 and p = 1.
	EXPECT_NEAR(q->mem(0)->value(0, 4, 0, 1), one[0], 1e-6);
	EXPECT_NEAR(q->mem(0)->value(7, 4, 0, 1), one[1], 1e-6);
	// Between the two halves the scores are interpolated: p = 0.5 at the boundary.
	EXPECT_NEAR(q->mem(0)->value(3, 4, 0, 1) + q->mem(0)->value(4, 4, 0, 1), 1.0, 1e-6);
}

TEST(ConvolutionalCRF, CreateCompatibleAndDefaults)
{
	auto volume = makeSet<float>(4, 4, 3, 1, [](int, int, int, int) { return 0; });
	auto volumeLabels = makeSet<unsigned char>(4, 4, 3, 1, [](int, int, int, int) { return 0; }, Data::LABEL);
	auto plane = makeSet<float>(4, 4, 1, 1, [](int, int, int, int) { return 0; });
	auto planeScores = makeSet<float>(4, 4, 1, 5, [](int, int, int, int) { return 0; });
	auto ct = makeSet<float>(4, 4, 3, 1, [](int, int, int, int) { return 0; }, Data::CT);
	auto twoFrames = makeSet<unsigned char>(4, 4, 3, 1, [](int, int, int, int) { return 0; }, Data::LABEL);
	// Adds the first frame a second time, so the label set has two frames against the image's one.
	twoFrames->add(twoFrames->getShared(0));
	// The refused lists are, in order: too few sets, too many, scores marked as CT, scores of
	// another depth, and scores with another frame count.
	struct Case
	{
		DataList data;
		bool accepted;
	} cases[] = {{{volume.get(), volumeLabels.get()}, true},
				 {{plane.get(), planeScores.get()}, true},
				 {{volume.get()}, false},
				 {{volume.get(), volumeLabels.get(), plane.get()}, false},
				 {{volume.get(), ct.get()}, false},
				 {{plane.get(), volumeLabels.get()}, false},
				 {{volume.get(), twoFrames.get()}, false}};
	for (auto& c : cases)
		EXPECT_EQ(ConvolutionalCRFAlgorithm::createCompatible(c.data, nullptr), c.accepted);

	// The default radius depends on the image: 3 for a volume, where the window grows with the
	// cube, and 5 for a single slice.
	ConvolutionalCRFAlgorithm onVolume(volume.get(), volumeLabels.get());
	EXPECT_EQ(onVolume.radius.value, 3);
	EXPECT_EQ(onVolume.maxNumIter.value, 10);
	ConvolutionalCRFAlgorithm onPlane(plane.get(), planeScores.get());
	EXPECT_EQ(onPlane.radius.value, 5);
	Properties written;
	onPlane.configuration(&written);
	EXPECT_TRUE(written.contains("outputMode"));
	EXPECT_EQ(written.paramType("outputMode"), PropertiesDetail::ParamType::Enumeration);
	// The two output modes are the published range, so a host refuses any other value.
	std::map<std::string, std::string> attributes;
	for (const auto& a : written.paramAttributes("outputMode"))
		attributes[a.name] = a.value;
	EXPECT_EQ(attributes["min"], "0");
	EXPECT_EQ(attributes["max"], "1");
	// Advanced parameters are written only while showAdvancedControls is on, so a configuration
	// stored without it does not carry them.
	EXPECT_FALSE(written.contains("appearanceSigma"));
	onPlane.showAdvancedControls.setValue(true);
	onPlane.configuration(&written);
	EXPECT_TRUE(written.contains("labelCompatibilites"));
}
