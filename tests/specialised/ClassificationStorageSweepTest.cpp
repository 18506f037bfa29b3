// The classification and vesselness algorithms on one phantom stored in every element type, in
// other units and offsets, raw or through the value scale and shift of the header, with single
// hostile voxels, and on images without contrast: every variant must give its known answer.
#include "ClassificationTestImages.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "specialised/BrainVesselSegmentationAlgorithm.h"
#include "specialised/ConvolutionalCRFAlgorithm.h"
#include "specialised/HessianAnalysisAlgorithm.h"
#include "specialised/HistogramIntensityClusteringAlgorithm.h"
#include "specialised/IntensityClusteringAlgorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

using namespace Quorvane;

namespace
{
	/// How the phantom's original value p is stored: the true value is factor·p + offset, stored
	/// as it is (raw) or as p with the header's scale and shift mapping it to the true value.
	struct StorageEncoding
	{
		PixelType type;
		double factor;
		double offset;
		bool header;

		double trueValue(double p) const { return factor * p + offset; }
		std::string name() const
		{
			std::ostringstream text;
			text << "type " << int(type) << (header ? " header" : " raw") << " x" << factor << " + " << offset;
			return text.str();
		}
	};

	/// Every type and unit that can hold original values from 0 to 127: header encodings for every
	/// type, raw ones where the type holds the true values.
	std::vector<StorageEncoding> storageEncodings()
	{
		const PixelType types[] = {PixelType::UByte, PixelType::Byte,  PixelType::UShort, PixelType::Short,
								   PixelType::Int,	 PixelType::Float, PixelType::Double};
		const std::pair<double, double> units[] = {{0.01, 0.0}, {1.0, 0.0}, {1000.0, 0.0}, {1.0, -1000.0}};
		std::vector<StorageEncoding> encodings;
		for (PixelType type : types)
			for (const auto& [factor, offset] : units)
			{
				if (factor != 1.0 || offset != 0.0)
					encodings.push_back({type, factor, offset, true});
				bool holds = !Utils::isIntegralPixelType(type);
				Utils::typeSwitch(type, [&]<typename T>() {
					if constexpr (std::is_integral_v<T>)
						holds = factor >= 1.0 && offset >= double(std::numeric_limits<T>::lowest()) &&
								factor * 127.0 + offset <= double(std::numeric_limits<T>::max());
				});
				if (holds)
					encodings.push_back({type, factor, offset, false});
			}
		return encodings;
	}

	/// A one-frame set of the phantom `original` stored as `encoding` says.
	std::unique_ptr<SharedImageSet> storedPhantom(const StorageEncoding& encoding, int w, int h, int d,
												  const std::function<double(int, int, int)>& original)
	{
		std::unique_ptr<MemImage> image;
		Utils::typeSwitch(encoding.type, [&]<typename T>() {
			auto typed = TypedImage<T>::create(ImageDescriptor(encoding.type, w, h, d, 1));
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						const double p = original(x, y, z);
						typed->setValue(encoding.header ? p : encoding.trueValue(p), x, y, z);
					}
			if (encoding.header)
			{
				typed->setScale(1.0 / encoding.factor);
				typed->setShift(-encoding.offset);
			}
			image = std::move(typed);
		});
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
	}

	/// Three classes in slabs along x (x < 8, x < 16, the rest) with means 20, 60 and 100 and a
	/// triangular spread of ±8 around them, so that the classes never overlap.
	constexpr int sweepW = 24, sweepH = 24, sweepD = 4;
	int sweepClass(int x, int, int) { return x < 8 ? 0 : x < 16 ? 1 : 2; }
	double sweepOriginal(int x, int y, int z)
	{
		const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
		const int noise = int(h % 9) + int((h / 9) % 9) - 8;
		return 20.0 + 40.0 * sweepClass(x, y, z) + noise;
	}
	/// The fraction of voxels whose label is `expected(x, y, z)`, leaving out `skip`.
	double sweepAgreement(const MemImage& labels, const std::function<int(int, int, int)>& expected,
						  const std::function<bool(int, int, int)>& skip = nullptr)
	{
		double same = 0.0, counted = 0.0;
		for (int z = 0; z < labels.slices(); ++z)
			for (int y = 0; y < labels.height(); ++y)
				for (int x = 0; x < labels.width(); ++x)
				{
					if (skip && skip(x, y, z))
						continue;
					counted += 1.0;
					same += labels.value(x, y, z) == expected(x, y, z);
				}
		return counted > 0.0 ? same / counted : 0.0;
	}

	/// A failure must name its cause once, at error level.
	void expectOneLoggedCause(const Log::Capture& log, const std::string& what)
	{
		int errors = 0;
		for (const Log::Message& m : log.messages())
			errors += m.level >= Log::Error;
		EXPECT_EQ(errors, 1) << what;
	}

	struct ClassificationRun
	{
		int status = -1;
		std::unique_ptr<SharedImageSet> labels;
	};

	ClassificationRun runHistogramClustering(SharedImageSet& image)
	{
		HistogramIntensityClusteringAlgorithm algorithm(image);
		algorithm.compute();
		ClassificationRun run{algorithm.status(), nullptr};
		auto out = algorithm.takeOutput();
		run.labels = out.extractFirstImage();
		return run;
	}

	ClassificationRun runGaussianClustering(SharedImageSet& image, const StorageEncoding& encoding, int filterSize)
	{
		IntensityClusteringAlgorithm algorithm(image.get(0), nullptr);
		std::vector<std::pair<double, double>> clusters;
		for (double mean : {20.0, 60.0, 100.0})
			clusters.push_back({encoding.trueValue(mean), encoding.factor * 4.0});
		algorithm.setClusters(clusters);
		algorithm.setFilterParam(filterSize, 0.01);
		algorithm.compute();
		ClassificationRun run{algorithm.status(), nullptr};
		if (auto result = algorithm.retrieveResult(true))
			run.labels = std::make_unique<SharedImageSet>(result);
		return run;
	}

	/// A disc of class 1 (original 100) on class 0 (original 20), ±8 around each, in a 2D frame.
	constexpr int crfSize = 24;
	int crfClass(int x, int y, int) { return (x - 11.5) * (x - 11.5) + (y - 11.5) * (y - 11.5) < 64.0 ? 1 : 0; }
	double crfOriginal(int x, int y, int z)
	{
		return 20.0 + 80.0 * crfClass(x, y, z) + (sweepOriginal(x, y, z) - 20.0 - 40.0 * sweepClass(x, y, z));
	}

	/// The true disc with every seventh voxel's label flipped: the CRF must restore the disc.
	std::unique_ptr<SharedImageSet> crfNoisyLabels()
	{
		return Testing::makeSet<unsigned char>(crfSize, crfSize, 1, 1, [](int x, int y, int z, int) {
			const int c = crfClass(x, y, z);
			return (x * crfSize + y) % 7 == 3 ? 1 - c : c;
		}, Data::LABEL);
	}

	ClassificationRun runCrf(const SharedImageSet& image)
	{
		auto labels = crfNoisyLabels();
		ConvolutionalCRFAlgorithm crf(&image, labels.get());
		crf.compute();
		ClassificationRun run{crf.status(), nullptr};
		auto out = crf.takeOutput();
		run.labels = out.extractFirstImage();
		return run;
	}

	/// The CRF's known answer on the disc: every voxel farther than 1.5 voxels from the disc's
	/// edge gets its true class, flipped in the input or not (its neighbours and its intensity
	/// agree); at the edge the smoothness may outvote a voxel's intensity. `skip` leaves out one
	/// voxel.
	constexpr double crfLeastAgreement = 0.95;
	void expectCrfKnownLabels(const MemImage& labels, const std::string& what,
							  const std::function<bool(int, int, int)>& skip = nullptr)
	{
		int wrongAwayFromTheEdge = 0;
		for (int y = 0; y < crfSize; ++y)
			for (int x = 0; x < crfSize; ++x)
				if (!(skip && skip(x, y, 0)) && std::abs(std::hypot(x - 11.5, y - 11.5) - 8.0) > 1.5)
					wrongAwayFromTheEdge += labels.value(x, y, 0) != crfClass(x, y, 0);
		EXPECT_EQ(wrongAwayFromTheEdge, 0) << what;
		EXPECT_GE(sweepAgreement(labels, crfClass, skip), crfLeastAgreement) << what;
	}

	/// A tube along x of radius 1.5 (original 20 + 100·exp(−r² / 4.5), rounded) through the centre
	/// of a 13³ volume.
	constexpr int hessianSize = 13;
	double hessianOriginal(int, int y, int z)
	{
		return std::round(20.0 + 100.0 * std::exp(-((y - 6) * (y - 6) + (z - 6) * (z - 6)) / (2.0 * 1.5 * 1.5)));
	}

	/// The tubularity |b / c| · exp(−q²) · (1 − exp(−(a² + b² + c²))) of that tube at a few voxels
	/// (x, y, z, value), from numpy's eigvalsh on the central-difference Hessian of the values
	/// mapped onto 0 … 1.
	struct HessianKnownValue
	{
		int x, y, z;
		double value;
	};
	constexpr HessianKnownValue hessianKnownValues[] = {
		{6, 6, 6, 0.27385096292630895},	 {6, 7, 6, 0.07679369455896234}, {6, 8, 6, 0.029407920635757572},
		{6, 7, 7, 0.015402558382286694}, {3, 5, 6, 0.07679369455896234}, {9, 6, 8, 0.029407920635757572},
		{6, 5, 4, 0.0},
	};

	std::unique_ptr<SharedImageSet> runHessian(SharedImageSet& image, int& status)
	{
		HessianAnalysisAlgorithm algorithm(image.get(0));
		algorithm.compute();
		status = algorithm.status();
		auto out = algorithm.takeOutput();
		return out.extractFirstImage();
	}

	void expectHessianKnownValues(const SharedImageSet* result, const std::string& what)
	{
		ASSERT_TRUE(result && result->mem(0)) << what;
		for (const HessianKnownValue& known : hessianKnownValues)
			EXPECT_NEAR(result->mem(0)->value(known.x, known.y, known.z), known.value, 1e-5)
				<< what << " at " << known.x << " " << known.y << " " << known.z;
	}

	/// Two MR volumes of a brain (an ellipsoid of 400 on 40, ±8) and the brain's label map; the
	/// second adds 600 on a tube of radius 2.2 along x. `hostile` replaces one value of a volume.
	const Eigen::Vector3i vesselDims(48, 44, 32);
	Eigen::Vector3d vesselPoint(int x, int y, int z) { return Eigen::Vector3d(x - 23.5, y - 21.5, z - 15.5); }
	bool vesselInBrain(int x, int y, int z)
	{
		const Eigen::Vector3d p = vesselPoint(x, y, z);
		return std::pow(p.x() / 19.0, 2) + std::pow(p.y() / 17.0, 2) + std::pow(p.z() / 12.0, 2) < 1.0;
	}
	bool vesselTube(int x, int y, int z)
	{
		const Eigen::Vector3d p = vesselPoint(x, y, z);
		return vesselInBrain(x, y, z) && std::hypot(p.y() + 5.0, p.z() - 1.0) < 2.2;
	}
	double vesselValue(int x, int y, int z, bool second)
	{
		const double noise = sweepOriginal(x, y, z) - 20.0 - 40.0 * sweepClass(x, y, z);
		return (vesselInBrain(x, y, z) ? 400.0 : 40.0) + (second && vesselTube(x, y, z) ? 600.0 : 0.0) + noise;
	}

	constexpr double sweepInf = std::numeric_limits<double>::infinity();
	constexpr double sweepNan = std::numeric_limits<double>::quiet_NaN();
}

class ClassificationStorageSweep : public Testing::GlTest
{
};

TEST_F(ClassificationStorageSweep, HistogramClassesAreTheSameInEveryTypeAndUnit)
{
	for (const StorageEncoding& encoding : storageEncodings())
	{
		auto image = storedPhantom(encoding, sweepW, sweepH, sweepD, sweepOriginal);
		const ClassificationRun run = runHistogramClustering(*image);
		ASSERT_EQ(run.status, 0) << encoding.name();
		ASSERT_TRUE(run.labels) << encoding.name();
		EXPECT_EQ(sweepAgreement(*run.labels->mem(0), sweepClass), 1.0) << encoding.name();
	}
}

TEST_F(ClassificationStorageSweep, GaussianClassesAreTheSameInEveryTypeAndUnitWithAndWithoutTheFilter)
{
	for (const StorageEncoding& encoding : storageEncodings())
		for (int filterSize : {0, 3})
		{
			const std::string what = encoding.name() + " filter " + std::to_string(filterSize);
			auto image = storedPhantom(encoding, sweepW, sweepH, sweepD, sweepOriginal);
			const ClassificationRun run = runGaussianClustering(*image, encoding, filterSize);
			ASSERT_EQ(run.status, 0) << what;
			ASSERT_TRUE(run.labels) << what;
			// The filter may move a voxel at a slab border to its neighbour's class.
			EXPECT_GE(sweepAgreement(*run.labels->mem(0), sweepClass), filterSize > 0 ? 0.98 : 1.0) << what;
		}
}

TEST_F(ClassificationStorageSweep, CrfRestoresTheSameDiscInEveryTypeAndUnit)
{
	for (const StorageEncoding& encoding : storageEncodings())
	{
		auto image = storedPhantom(encoding, crfSize, crfSize, 1, crfOriginal);
		const ClassificationRun run = runCrf(*image);
		ASSERT_EQ(run.status, 0) << encoding.name();
		ASSERT_TRUE(run.labels) << encoding.name();
		expectCrfKnownLabels(*run.labels->mem(0), encoding.name());
	}
}

TEST_F(ClassificationStorageSweep, HessianTubularityIsTheSameInEveryTypeAndUnit)
{
	for (const StorageEncoding& encoding : storageEncodings())
	{
		auto image = storedPhantom(encoding, hessianSize, hessianSize, hessianSize, hessianOriginal);
		int status = -1;
		auto result = runHessian(*image, status);
		EXPECT_EQ(status, 0) << encoding.name();
		expectHessianKnownValues(result.get(), encoding.name());
	}
}

// Classes of 25 600 voxels drawn from normal distributions, stored as 8-bit integers and as float:
// the default bucket count must resolve them in both. One voxel of 1e38 squeezes every class into
// the first bucket: the run must then fail with its cause, not label every voxel 0.
TEST_F(ClassificationStorageSweep, HistogramDefaultsResolveNormalClassesInEightBitAndFloat)
{
	struct Case
	{
		std::vector<double> means, sigmas;
	} cases[] = {
		{{40, 110, 190}, {8, 9, 10}},
		{{30, 75, 120, 165, 210}, {6, 7, 8, 7, 6}},
	};
	for (const Case& c : cases)
		for (const auto& [type, outlier] : {std::pair{PixelType::UByte, false}, {PixelType::Float, false}, {PixelType::Float, true}})
		{
			const int k = int(c.means.size());
			std::mt19937 random(7);
			std::vector<double> values(160 * 160);
			std::vector<int> truth(values.size());
			for (size_t i = 0; i < values.size(); ++i)
			{
				truth[i] = int(i * size_t(k) / values.size());
				std::normal_distribution<double> normal(c.means[size_t(truth[i])], c.sigmas[size_t(truth[i])]);
				values[i] = std::clamp(std::round(normal(random)), 0.0, 255.0);
			}
			if (outlier)
				values[77] = 1e38;
			const std::string what = std::to_string(k) + " classes, type " + std::to_string(int(type)) + (outlier ? " 1e38" : "");
			auto image = storedPhantom({type, 1.0, 0.0, false}, 160, 160, 1,
									   [&](int x, int y, int) { return values[size_t(y * 160 + x)]; });
			Log::Capture log;
			const ClassificationRun run = runHistogramClustering(*image);
			if (outlier)
			{
				EXPECT_NE(run.status, 0) << what;
				expectOneLoggedCause(log, what);
				continue;
			}
			ASSERT_EQ(run.status, 0) << what;
			ASSERT_TRUE(run.labels) << what;
			const double agreement =
				sweepAgreement(*run.labels->mem(0), [&](int x, int y, int) { return truth[size_t(y * 160 + x)]; });
			EXPECT_GE(agreement, 0.98) << what;
		}
}

// One +Inf, −Inf or NaN voxel: every algorithm computes, and the other voxels get the phantom's
// known answer. One voxel of 1e38 (finite): the histogram squeezes every class into its first
// bucket and fails with that cause; the Gaussian classes are the phantom's (the outlier is no
// cluster's); the CRF gives the disc (the outlier is clamped before the normalisation); the
// Hessian's unit scale spans 1e38, under which the tube's curvature is below double's
// resolution: tubularity 0 everywhere.
TEST_F(ClassificationStorageSweep, HostileVoxelsLeaveTheOtherVoxelsTheirKnownAnswer)
{
	const StorageEncoding stores[] = {{PixelType::Float, 1.0, 0.0, false}, {PixelType::Double, 1.0, 0.0, false}};
	const double hostiles[] = {sweepInf, -sweepInf, sweepNan, 1e38};
	for (const StorageEncoding& store : stores)
		for (double hostile : hostiles)
		{
			const bool finite = std::isfinite(hostile);
			const std::string what = store.name() + " hostile " + std::to_string(hostile);
			// The classifiers: hostile voxel at (3, 5, 1), inside the slab of class 0, where a voxel
			// that no cluster claims is labelled 0 too.
			const auto at = [](int x, int y, int z) { return x == 3 && y == 5 && z == 1; };
			const auto phantom = [&](int x, int y, int z) { return at(x, y, z) ? hostile : sweepOriginal(x, y, z); };
			struct Classifier
			{
				std::string name;
				std::function<ClassificationRun(SharedImageSet&)> run;
				int (*expected)(int, int, int);
				double leastAgreement;
				bool failsOnOutlier;
			} classifiers[] = {
				{"histogram", runHistogramClustering, sweepClass, 1.0, true},
				{"gaussian", [&](SharedImageSet& image) { return runGaussianClustering(image, store, 0); }, sweepClass, 1.0, false},
				{"gaussian filtered", [&](SharedImageSet& image) { return runGaussianClustering(image, store, 3); },
				 sweepClass, 0.98, false},
			};
			for (const Classifier& classifier : classifiers)
			{
				auto image = storedPhantom(store, sweepW, sweepH, sweepD, phantom);
				Log::Capture log;
				const ClassificationRun run = classifier.run(*image);
				const std::string label = what + " " + classifier.name;
				if (finite && classifier.failsOnOutlier)
				{
					EXPECT_NE(run.status, 0) << label;
					expectOneLoggedCause(log, label);
					EXPECT_TRUE(log.contains("no valley", Log::Error)) << label;
					continue;
				}
				ASSERT_EQ(run.status, 0) << label;
				ASSERT_TRUE(run.labels) << label;
				EXPECT_GE(sweepAgreement(*run.labels->mem(0), classifier.expected), classifier.leastAgreement) << label;
				EXPECT_EQ(run.labels->mem(0)->value(3, 5, 1), 0.0) << label << ": the hostile voxel";
			}

			// The CRF: hostile voxel inside the disc.
			const auto crfAt = [](int x, int y, int) { return x == 12 && y == 10; };
			auto crfImage = storedPhantom(store, crfSize, crfSize, 1,
										  [&](int x, int y, int z) { return crfAt(x, y, z) ? hostile : crfOriginal(x, y, z); });
			const ClassificationRun crf = runCrf(*crfImage);
			ASSERT_EQ(crf.status, 0) << what << " crf";
			ASSERT_TRUE(crf.labels) << what << " crf";
			expectCrfKnownLabels(*crf.labels->mem(0), what + " crf", crfAt);

			// The Hessian: hostile voxel in a corner, far from the tube and its known values.
			auto tube = storedPhantom(store, hessianSize, hessianSize, hessianSize, [&](int x, int y, int z) {
				return x + y + z == 0 ? hostile : hessianOriginal(x, y, z);
			});
			int status = -1;
			auto tubularity = runHessian(*tube, status);
			EXPECT_EQ(status, 0) << what << " hessian";
			if (!finite)
				expectHessianKnownValues(tubularity.get(), what + " hessian");
			else
			{
				ASSERT_TRUE(tubularity && tubularity->mem(0)) << what << " hessian";
				EXPECT_EQ(tubularity->mem(0)->range(), Eigen::Vector2d(0, 0)) << what << " hessian";
			}
		}
}

// A constant image and a one-voxel image: the histogram has no spread to split and fails with
// that cause; 60 lies in the middle Gaussian cluster everywhere; the CRF computes and keeps a lone
// voxel's label; the Hessian has no curvature: 0.
TEST_F(ClassificationStorageSweep, ConstantAndOneVoxelImagesGiveTheirKnownAnswer)
{
	struct Case
	{
		int w, h, d;
		double value;
	} cases[] = {{sweepW, sweepH, sweepD, 60.0}, {1, 1, 1, 60.0}, {crfSize, crfSize, 1, 60.0}, {hessianSize, hessianSize, hessianSize, 60.0}};
	for (const Case& c : cases)
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const StorageEncoding store{type, 1.0, 0.0, false};
			const std::string what = store.name() + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d);
			auto image = storedPhantom(store, c.w, c.h, c.d, [&](int, int, int) { return c.value; });
			{
				Log::Capture log;
				const ClassificationRun run = runHistogramClustering(*image);
				EXPECT_NE(run.status, 0) << what << " histogram";
				expectOneLoggedCause(log, what + " histogram");
				EXPECT_TRUE(log.contains("constant", Log::Error)) << what << " histogram";
			}
			for (int filterSize : {0, 3})
			{
				const ClassificationRun run = runGaussianClustering(*image, store, filterSize);
				ASSERT_EQ(run.status, 0) << what << " gaussian";
				EXPECT_EQ(run.labels->mem(0)->range(), Eigen::Vector2d(1, 1)) << what << " gaussian: 60 is the middle cluster";
			}
			if (c.d == 1)
			{
				auto labels = Testing::makeSet<unsigned char>(c.w, c.h, 1, 1, [](int x, int y, int, int) { return x < 12 && y < 12; }, Data::LABEL);
				ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
				crf.compute();
				ASSERT_EQ(crf.status(), 0) << what << " crf";
				auto out = crf.takeOutput();
				const auto refined = out.extractFirstImage();
				ASSERT_TRUE(refined) << what << " crf";
				// A lone voxel keeps its label; on a larger image without contrast the answer is
				// left to the smoothness of the labels.
				if (c.w * c.h == 1)
				{
					EXPECT_EQ(refined->mem(0)->value(0, 0, 0), 1.0) << what << " crf";
				}
			}
			{
				int status = -1;
				auto result = runHessian(*image, status);
				EXPECT_EQ(status, 0) << what << " hessian";
				ASSERT_TRUE(result && result->mem(0)) << what << " hessian";
				EXPECT_EQ(result->mem(0)->range(), Eigen::Vector2d(0, 0)) << what << " hessian";
			}
		}
}

// One NaN or infinite voxel inside the brain of either MR volume: the tube still comes out.
TEST_F(ClassificationStorageSweep, BrainVesselsSurviveOneHostileVoxelInEitherVolume)
{
	struct Case
	{
		bool inSecond;
		double hostile;
	} cases[] = {{false, sweepInf}, {true, sweepNan}};
	for (const Case& c : cases)
	{
		const std::string what = std::string(c.inSecond ? "second" : "first") + " volume " + std::to_string(c.hostile);
		const auto volume = [&](bool second) {
			return Testing::makeSet<float>(vesselDims.x(), vesselDims.y(), vesselDims.z(), 1, [&](int x, int y, int z, int) {
				const bool hit = second == c.inSecond && x == 20 && y == 14 && z == 15;
				return hit ? c.hostile : vesselValue(x, y, z, second);
			}, Data::MR);
		};
		auto first = volume(false), second = volume(true);
		auto brain = Testing::makeSet<unsigned char>(vesselDims.x(), vesselDims.y(), vesselDims.z(), 1,
													 [](int x, int y, int z, int) { return vesselInBrain(x, y, z) ? 1.0 : 0.0; }, Data::LABEL);
		BrainVesselSegmentationAlgorithm algorithm(first.get(), second.get(), brain.get(), nullptr);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0) << what;
		OwningDataList out = algorithm.takeOutput();
		const SharedImageSet* labels = out.dataListView().getImage();
		ASSERT_TRUE(labels) << what;
		auto tube = Testing::makeSet<unsigned char>(vesselDims.x(), vesselDims.y(), vesselDims.z(), 1,
													[](int x, int y, int z, int) { return vesselTube(x, y, z) ? 1.0 : 0.0; });
		auto found = Testing::makeSet<unsigned char>(vesselDims.x(), vesselDims.y(), vesselDims.z(), 1,
													 [&](int x, int y, int z, int) { return labels->mem(0)->value(x, y, z) > 0 ? 1.0 : 0.0; });
		EXPECT_GT(Testing::dice(*found->mem(0), *tube->mem(0), 1.0), 0.6) << what;
	}
}

// Both MR volumes stored with true values far from 0 or under extreme scales: unsigned 32-bit
// integers holding the float volume's true values at +3.2e9 (scale 1, shift 3.2e9), raw unsigned
// and signed 32-bit integers and doubles whose true values lie near 3.2e9 or −2e9, floats stored
// far below 1e-5 and doubles stored beyond the float range. The vessels depend only on the
// difference of the volumes: every storage gives the float volume's labels voxel for voxel.
TEST_F(ClassificationStorageSweep, BrainVesselsAreTheFloatVolumesInEveryStorageOfTheTrueValues)
{
	struct VesselStorage
	{
		PixelType type;
		double scale, shift, offset;
	};
	const VesselStorage storages[] = {
		{PixelType::Float, 1.0, 0.0, 0.0},	 {PixelType::UInt, 1.0, 3.2e9, 0.0},  {PixelType::UInt, 1.0, 0.0, 3.2e9},
		{PixelType::Int, 1.0, 0.0, -2e9},	 {PixelType::Double, 1.0, 0.0, 3.2e9}, {PixelType::Float, 1e-31, 0.0, 0.0},
		{PixelType::Double, 1e198, 0.0, 0.0},
	};
	const auto volume = [](const VesselStorage& s, bool second) {
		std::unique_ptr<SharedImageSet> set;
		Utils::typeSwitch(s.type, [&]<typename T>() {
			ImageDescriptor desc(s.type, vesselDims);
			desc.scale = s.scale;
			desc.shift = s.shift;
			auto image = TypedImage<T>::create(desc);
			for (int z = 0; z < vesselDims.z(); ++z)
				for (int y = 0; y < vesselDims.y(); ++y)
					for (int x = 0; x < vesselDims.x(); ++x)
						image->setValue(desc.originalToStorage(vesselValue(x, y, z, second) + s.offset), x, y, z);
			set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		});
		set->setModality(Data::MR);
		return set;
	};
	const auto vesselsOf = [&](const VesselStorage& s) -> std::vector<double> {
		auto first = volume(s, false), second = volume(s, true);
		auto brain = Testing::makeSet<unsigned char>(vesselDims.x(), vesselDims.y(), vesselDims.z(), 1,
													 [](int x, int y, int z, int) { return vesselInBrain(x, y, z) ? 1.0 : 0.0; }, Data::LABEL);
		BrainVesselSegmentationAlgorithm algorithm(first.get(), second.get(), brain.get(), nullptr);
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 0);
		OwningDataList out = algorithm.takeOutput();
		const SharedImageSet* labels = out.dataListView().getImage();
		std::vector<double> values;
		if (labels && labels->mem(0))
			for (size_t i = 0; i < labels->mem(0)->elementCount(); ++i)
				values.push_back(labels->mem(0)->valueAt(i));
		return values;
	};
	const std::vector<double> reference = vesselsOf(storages[0]);
	ASSERT_FALSE(reference.empty());
	for (const VesselStorage& s : storages)
	{
		std::ostringstream what;
		what << Utils::pixelTypeName(s.type) << " scale " << s.scale << " shift " << s.shift << " true values + " << s.offset;
		const std::vector<double> labels = vesselsOf(s);
		ASSERT_EQ(labels.size(), reference.size()) << what.str();
		size_t differing = 0;
		for (size_t i = 0; i < labels.size(); ++i)
			differing += labels[i] != reference[i];
		EXPECT_EQ(differing, 0u) << what.str();
	}
}
