// The model runtime and "ML.MachineLearningModel" on a tiny convolution the test writes itself.
#include "BallVolume.h"
#include "TinyModel.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/ml/LocalizeSegmentAlgorithm.h"
#include "sdk/ml/MachineLearningModelAlgorithm.h"
#include "sdk/ml/ModelConfiguration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>

#include <sys/stat.h>

using namespace Quorvane;
using Quorvane::Testing::Filter;

namespace
{
	// Four times the centre less its four direct neighbours, plus 0.5. At (0, 0, 0) of the
	// pattern, where two neighbours fall outside and count as 0, it gives 4 × 0 − 7 − 3 + 0.5 =
	// −9.5.
	const Filter edges{{{0, -1, 0, -1, 4, -1, 0, -1, 0}}, 0.5f};
	const Filter shifted{{{0, 0, 0, 0, 0, 2, 0, 0, 0}}, -1.0f}; // 2 × the right neighbour − 1

	// Whole values from 0 to 10 that change from each voxel to its direct neighbours and from
	// slice to slice, so a swapped axis, a shift or a mixed-up slice shows in the results. For
	// example, (2, 0, 0) gives 14 % 11 = 3.
	double pattern(int x, int y, int z) { return (x * 7 + y * 3 + z * 5) % 11; }

	std::unique_ptr<SharedImageSet> image(int w, int h, int d)
	{
		auto m = TypedImage<short>::create(ImageDescriptor(PixelType::Short, w, h, d, 1));
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					m->setValue(pattern(x, y, z), x, y, z);
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(m)));
	}

	// Runs the model once and hands back its first output image, which is null when the run fails.
	// The status is checked with EXPECT because gtest's ASSERT macros need a function that returns
	// void; callers that go on to use the image must therefore assert it themselves.
	std::unique_ptr<SharedImageSet> run(const SharedImageSet& input, const std::string& config, int expectedStatus = 0)
	{
		ML::MachineLearningModelAlgorithm algorithm(&input);
		Properties p;
		p.setParam("configPath", config);
		algorithm.configure(&p);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), expectedStatus);
		return algorithm.takeOutput().extractFirstImage();
	}
}

TEST(MachineLearningModel, RunsAFixedConvolutionSliceBySlice)
{
	QTemporaryDir dir;
	const int w = 9, h = 7, d = 3;
	const std::string config = Testing::writeTinyModel(dir, w, h, 1, {edges, shifted});
	auto input = image(w, h, d);
	// Three different spacings, so that an output with lost or reordered geometry cannot pass.
	input->get(0)->setSpacing({0.7, 0.8, 2.5}, true);
	auto output = run(*input, config);
	ASSERT_TRUE(output);
	const MemImage* m = output->mem(0);
	// Fatal on purpose: the loops below read channel 1.
	ASSERT_EQ(m->channels(), 2);
	EXPECT_EQ(m->type(), PixelType::Float);
	EXPECT_EQ(m->dimensions(), Eigen::Vector3i(w, h, d));
	EXPECT_EQ(m->spacing(), Eigen::Vector3d(0.7, 0.8, 2.5));
	for (int z = 0; z < d; ++z)
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				// Fixes z, so the expected value comes from neighbours within one slice. In the
				// last column the shifted filter has no right neighbour and must give 2 × 0 − 1 =
				// −1.
				auto value = [z](int i, int j) { return pattern(i, j, z); };
				ASSERT_NEAR(m->value(x, y, z, 0), Testing::convolve(edges, w, h, x, y, value), 1e-4) << x << y << z;
				ASSERT_NEAR(m->value(x, y, z, 1), Testing::convolve(shifted, w, h, x, y, value), 1e-4) << x << y << z;
			}
}

TEST(MachineLearningModel, NormalisesTheInputAndGivesLabelsWhenAsked)
{
	QTemporaryDir dir;
	const Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
	// Its kernel is zero, so this channel is 0.5 everywhere and acts as the threshold for the
	// other one.
	const Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
	// Linear normalisation x / 10: the identity channel wins where the value exceeds 5.
	const std::string config =
		Testing::writeTinyModel(dir, 6, 5, 1, {half, identity}, "normalisation = linear 0.1 0\noutput = labels\n");
	auto input = image(6, 5, 1);
	// The extra lines come after the normalisation = none that the helper writes, and the later
	// line takes effect. A value of 5 normalises to 0.5 and ties with the constant channel; the
	// tie has to go to label 0, the first channel.
	auto labels = run(*input, config);
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	const MemImage* m = labels->mem(0);
	for (int y = 0; y < 5; ++y)
		for (int x = 0; x < 6; ++x)
			EXPECT_EQ(m->value(x, y), pattern(x, y, 0) > 5 ? 1 : 0) << x << " " << y;
}

// True values beyond 2^24 reach the network through a float copy that holds them less a
// reference (its shift): no normalisation and a linear one must add the reference back and see
// the true values themselves. The identity convolution shows what the network saw: 2^25 + 4p
// (whole floats) as they are, and a quarter of them less 2^23, which is p.
TEST(MachineLearningModel, NoneAndLinearNormalisationSeeTheTrueValuesOfAFrameBeyondFloats)
{
	const Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
	const int w = 6, h = 5;
	auto m = TypedImage<double>::create(ImageDescriptor(PixelType::Double, w, h, 1, 1));
	// Floats between 2^25 and 2^26 lie 4 apart, so steps of 4 keep the expected values exact in a
	// float while the image itself holds doubles.
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x)
			m->setValue(0x1p25 + 4.0 * pattern(x, y, 0), x, y, 0);
	const SharedImageSet input(std::shared_ptr<MemImage>(std::move(m)));
	struct Case
	{
		const char* normalisation;
		std::function<double(double p)> expected;
		double tolerance;
	};
	// The linear row works out as 0.25 × (2^25 + 4p) − 8388608 = p, since 2^25 / 4 is 8388608. Its
	// tolerance of 1e-4 tells neighbouring pattern values apart, while that of the first row is
	// relative to 2^25 and comes to about 34.
	const Case cases[] = {
		{"none", [](double p) { return 0x1p25 + 4.0 * p; }, 1e-6 * 0x1p25},
		{"linear 0.25 -8388608", [](double p) { return p; }, 1e-4},
	};
	for (const Case& c : cases)
	{
		QTemporaryDir dir;
		const std::string config =
			Testing::writeTinyModel(dir, w, h, 1, {identity}, std::string("normalisation = ") + c.normalisation + "\n");
		auto output = run(input, config);
		ASSERT_TRUE(output) << c.normalisation;
		const MemImage* result = output->mem(0);
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				ASSERT_NEAR(result->value(x, y), c.expected(pattern(x, y, 0)), c.tolerance)
					<< c.normalisation << " at " << x << " " << y;
	}
}

TEST(MachineLearningModel, MissingOrMalformedFilesAreClearErrors)
{
	QTemporaryDir dir;
	const std::string config = Testing::writeTinyModel(dir, 6, 5, 1, {edges});
	auto input = image(6, 5, 1);
	const std::string malformed = dir.filePath("malformed.txt").toStdString();
	// The bad value stands on the second line, which the expected message has to name.
	std::ofstream(malformed) << "model = tiny.weights\noutputChannels = many\n";
	const std::string noModel = dir.filePath("nomodel.txt").toStdString();
	// This configuration parses; the failure comes only when the model it names is looked for.
	std::ofstream(noModel) << "model = absent.onnx\noutputChannels = 1\n";
	const std::string garbage = dir.filePath("garbage.onnx").toStdString();
	std::ofstream(garbage) << "this is not a network";
	const std::string badNet = dir.filePath("badnet.txt").toStdString();
	std::ofstream(badNet) << "model = garbage.onnx\noutputChannels = 1\n";
	const std::string wrongChannels = dir.filePath("channels.txt").toStdString();
	// The network written above has a single filter, so asking for 3 channels contradicts it.
	std::ofstream(wrongChannels) << "model = tiny.weights\narchitecture = tiny.cfg\noutputChannels = 3\n";
	// Paths that are no regular files are named for what they are, never read without end.
	const std::string fifo = dir.filePath("fifo").toStdString();
	// Opening a FIFO for reading normally blocks until a writer appears, and none ever does here:
	// code that opened it without looking at its type first could hang the test.
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	const std::string deviceNet = dir.filePath("device.txt").toStdString();
	std::ofstream(deviceNet) << "model = /dev/zero\noutputChannels = 1\n";
	const std::string fifoArchitecture = dir.filePath("fifoarch.txt").toStdString();
	// The relative name is looked up beside the configuration, where the FIFO was made.
	std::ofstream(fifoArchitecture) << "model = tiny.weights\narchitecture = fifo\noutputChannels = 1\n";
	const std::string huge = dir.filePath("huge.txt").toStdString();
	// The padding alone is as long as the limit, so the lines before it push the file over. Being
	// one long comment, it leaves the size as the only thing wrong.
	std::ofstream(huge) << "model = tiny.weights\noutputChannels = 1\n" << std::string(ML::ModelConfiguration::kMaxBytes, '#');
	// The status tells two stages apart: IncompleteInput when the configuration itself cannot be
	// read or parsed, Error when it is fine but the network it names cannot be used.
	struct Case
	{
		std::string path;
		int status;
		const char* message;
	} cases[] = {
		{dir.filePath("absent.txt").toStdString(), Algorithm::IncompleteInput, "Cannot read the model configuration"},
		{malformed, Algorithm::IncompleteInput, "line 2: invalid value 'many' for 'outputChannels'"},
		{noModel, Algorithm::Error, "does not exist"},
		{badNet, Algorithm::Error, "Cannot read the model"},
		{wrongChannels, Algorithm::Error, "does not have 3 channels"},
		{"", Algorithm::IncompleteInput, "No model configuration given"},
		{dir.path().toStdString(), Algorithm::IncompleteInput, "is a folder, not a regular file"},
		{"/dev/zero", Algorithm::IncompleteInput, "is a character device, not a regular file"},
		{fifo, Algorithm::IncompleteInput, "is a FIFO (named pipe), not a regular file"},
		{huge, Algorithm::IncompleteInput, "more than the 1048576"},
		{deviceNet, Algorithm::Error, "'/dev/zero' is a character device, not a regular file"},
		{fifoArchitecture, Algorithm::Error, "is a FIFO (named pipe), not a regular file"},
	};
	for (const auto& c : cases)
	{
		// A new capture for each case, so a message from an earlier one cannot satisfy the check.
		Log::Capture log;
		EXPECT_FALSE(run(*input, c.path, c.status)) << c.path;
		EXPECT_TRUE(log.contains(c.message, Log::Error)) << c.path << ": " << c.message;
	}
}

TEST(MachineLearningModel, ConfigurationTextTable)
{
	// For invalid rows the error is a part of the expected message; for valid rows it is not
	// looked at.
	struct Case
	{
		const char* text;
		bool valid;
		const char* error;
	} cases[] = {
		{"model = m.onnx\noutputChannels = 2", true, ""},
		{"# comment\n\nmodel=m.onnx # trailing\noutputChannels=1\ndimensions = 3\ninputSize = 4 5 6", true, ""},
		{"outputChannels = 2", false, "no 'model' given"},
		{"model = m.onnx", false, "no 'outputChannels' given"},
		{"model = m.onnx\noutputChannels = 0", false, "invalid value '0'"},
		{"model = m.onnx\noutputChannels = 2\ncolour = blue", false, "unknown key 'colour'"},
		{"model = m.onnx\noutputChannels = 2\nnormalisation = linear 2", false, "invalid value 'linear 2'"},
		{"model = m.onnx\noutputChannels = 2\nnormalisation = linear nan 0", false, "invalid value 'linear nan 0'"},
		{"model = m.onnx\noutputChannels = 2\nnormalisation = linear 1 inf", false, "invalid value 'linear 1 inf'"},
		{"model = m.onnx\noutputChannels = 2\nnormalisation = linear -infinity 0", false, "invalid value"},
		{"model = m.onnx\noutputChannels = 2\ndimensions = 4", false, "invalid value '4'"},
		{"model = m.onnx\noutputChannels 2", false, "line 2: expected 'key = value'"},
		{"model = m.onnx\noutputChannels = 2\ninputSize = 4 0 6", false, "invalid value '4 0 6'"},
	};
	for (const auto& c : cases)
	{
		std::string error;
		// The second argument is the folder against which a relative model path is resolved:
		// m.onnx becomes /models/m.onnx.
		const auto config = ML::ModelConfiguration::parse(c.text, "/models", error);
		EXPECT_EQ(config.has_value(), c.valid) << c.text;
		if (config)
			EXPECT_EQ(config->modelPath, "/models/m.onnx");
		else
			EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
	}
}

TEST(LocalizeSegment, SegmentsTheObjectTheLowResolutionModelFinds)
{
	// Both models threshold their input at 5 (normalised x / 10 against a constant 0.5): the
	// low-resolution one on a 12 × 12 copy, the high-resolution one on the crop.
	QTemporaryDir low, high;
	const Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
	const Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
	// The image shrinks by 4 in each direction, so the square's columns 20 to 35 fall on cells 5
	// to 8 and its rows 8 to 23 on cells 2 to 5, with no cell cut by an edge.
	const std::string lowConfig =
		Testing::writeTinyModel(low, 12, 12, 1, {half, identity}, "normalisation = linear 0.1 0\ninputSize = 12 12 1\n");
	const std::string highConfig = Testing::writeTinyModel(high, 24, 24, 1, {half, identity}, "normalisation = linear 0.1 0\n");
	// A bright square (10) in a dark image (0) of 48 × 48.
	auto m = TypedImage<short>::create(ImageDescriptor(PixelType::Short, 48, 48, 1, 1));
	// The square is 16 × 16 voxels and lies off the centre, so a crop put back in the wrong place
	// gives wrong labels.
	for (int y = 0; y < 48; ++y)
		for (int x = 0; x < 48; ++x)
			m->setValue(x >= 20 && x < 36 && y >= 8 && y < 24 ? 10 : 0, x, y);
	SharedImageSet input{std::shared_ptr<MemImage>(std::move(m))};
	ML::LocalizeSegmentAlgorithm algorithm(&input);
	Properties p;
	p.setParam("lowResNetPath", lowConfig);
	p.setParam("highResNetPath", highConfig);
	p.setParam("percentile", 0.05);
	algorithm.configure(&p);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto labels = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels);
	const MemImage* out = labels->mem(0);
	// The result has the size of the whole input, not of the crop; voxels outside the object must
	// be 0.
	ASSERT_EQ(out->dimensions(), Eigen::Vector3i(48, 48, 1));
	for (int y = 0; y < 48; ++y)
		for (int x = 0; x < 48; ++x)
			ASSERT_EQ(out->value(x, y), x >= 20 && x < 36 && y >= 8 && y < 24 ? 1 : 0) << x << " " << y;

	// The same algorithm object runs again with only the second model absent: the success of the
	// first run must not linger in its status.
	Properties missing;
	missing.setParam("lowResNetPath", lowConfig);
	missing.setParam("highResNetPath", high.filePath("absent.txt").toStdString());
	algorithm.configure(&missing);
	// Created after configure, so the error has to be logged by compute.
	Log::Capture log;
	algorithm.compute();
	EXPECT_NE(algorithm.status(), 0);
	EXPECT_TRUE(log.contains("Cannot read the model configuration", Log::Error));
}

TEST(LocalizeSegment, ObjectBoxHoldsTheWholeObjectAndDropsStrayVoxels)
{
	// The bar has 20 × 10 = 200 voxels and the stray adds one. One voxel in 201 is well below the
	// 5 % cut, so the stray does not move the lower end of the box away from column 40.
	auto m = TypedImage<unsigned char>::zeros(ImageDescriptor(PixelType::UByte, 100, 10, 1, 1));
	for (int x = 40; x < 60; ++x)
		for (int y = 0; y < 10; ++y)
			m->setValue(1, x, y);
	m->setValue(1, 2, 5); // a stray detection
	const auto box = ML::LocalizeSegmentAlgorithm::objectBox(*m, 0.05);
	ASSERT_TRUE(box);
	EXPECT_EQ(box->min().x(), 38); // 40 widened by a tenth of 20
	EXPECT_EQ(box->max().x(), 61); // 59, the bar's end beyond the 95 % quantile, widened by 2
	// With nothing cut off, the stray at column 2 counts as part of the object; the margin would
	// reach below 0, and the box stops at the image's edge.
	const auto all = ML::LocalizeSegmentAlgorithm::objectBox(*m, 0.0);
	EXPECT_EQ(all->min().x(), 0);
	// Without a labelled voxel there is no box at all, rather than an empty one.
	EXPECT_FALSE(ML::LocalizeSegmentAlgorithm::objectBox(*TypedImage<unsigned char>::zeros(ImageDescriptor(PixelType::UByte, 4, 4, 1, 1)), 0.05));
}

TEST(LocalizeSegment, OneChannelModelsGiveTheWholeBall)
{
	// Both models give the ball's probability in one channel: the label map is the ball, its
	// extremes included (a box of 5–95 % quantiles plus a tenth cuts them off).
	const Testing::BallVolume ball{{32, 30, 26}, {15.3, 14.6, 12.2}, 8.0};
	// Each model needs a folder of its own, because the helper uses fixed file names and a second
	// model would overwrite the first.
	QTemporaryDir low, high;
	auto input = ball.volume(Data::CT);
	ML::LocalizeSegmentAlgorithm algorithm(input.get());
	Properties p;
	// The low-resolution model resamples to the ball's own 32 × 30 × 26 grid, so this step loses
	// no detail and the comparison below can be exact.
	p.setParam("lowResNetPath", ball.writeModel(low, true));
	p.setParam("highResNetPath", ball.writeModel(high, false));
	p.setParam("percentile", 0.05);
	algorithm.configure(&p);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	auto labels = algorithm.takeOutput().extractFirstImage();
	ASSERT_TRUE(labels && labels->mem(0));
	// Zero also proves the size, since a map of other dimensions gives −1.
	EXPECT_EQ(ball.mismatches(*labels->mem(0)), 0);

	// The same model asked for labels by "ML.MachineLearningModel".
	QTemporaryDir single;
	// Appends to the model.txt just written. The temporary stream closes at the end of this
	// statement, so the line is on disk before the model runs.
	std::ofstream(ball.writeModel(single, false), std::ios::app) << "output = labels\n";
	labels = run(*input, single.filePath("model.txt").toStdString());
	ASSERT_TRUE(labels && labels->mem(0));
	EXPECT_EQ(labels->modality(), Data::LABEL);
	EXPECT_EQ(ball.mismatches(*labels->mem(0)), 0);
}

TEST(MachineLearningModel, ImagesWithoutAFiniteVoxelAreRefused)
{
	QTemporaryDir dir;
	// The ball only supplies the slice size for a valid model; its voxels are not used. With a
	// working configuration, the refusal can come only from the input.
	const Testing::BallVolume ball{{6, 5, 2}, {2, 2, 0}, 1.0};
	const std::string config = ball.writeModel(dir, false);
	auto values = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 6, 5, 2, 1));
	values->fill(std::numeric_limits<double>::quiet_NaN());
	// An infinity among the NaNs: a check that looked for NaN alone would accept this image.
	values->at(3, 2, 1) = std::numeric_limits<float>::infinity();
	SharedImageSet input{std::shared_ptr<MemImage>(std::move(values))};
	{
		// The inner scope ends this capture before the second algorithm runs, which has to log the
		// message itself.
		Log::Capture log;
		EXPECT_FALSE(run(input, config, Algorithm::InvalidInput));
		EXPECT_TRUE(log.contains(kNoFiniteVoxelMessage, Log::Error));
	}
	ML::LocalizeSegmentAlgorithm localize(&input);
	Properties p;
	p.setParam("lowResNetPath", config);
	p.setParam("highResNetPath", config);
	localize.configure(&p);
	Log::Capture log;
	localize.compute();
	EXPECT_EQ(localize.status(), Algorithm::InvalidInput);
	EXPECT_TRUE(log.contains(kNoFiniteVoxelMessage, Log::Error));
	// A refused input leaves no image behind, not even one of zeros.
	EXPECT_FALSE(localize.takeOutput().extractFirstImage());
}
