// Histogram intensity clustering: classes split at the valleys of the histogram, labels per
// class, debug histograms, and refusal of settings and inputs it cannot work with.
#include "ClassificationTestImages.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/HistogramDataComponent.h"
#include "sdk/lib/data/Tensor.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "specialised/HistogramIntensityClusteringAlgorithm.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

using namespace Quorvane;
using Quorvane::Testing::makeSet;

namespace
{
	// 16-bit values 0 … 999 around three modes (200, 500, 800; spread 40), 10000 voxels each;
	// voxels 0, 1 and 2 hold the modes themselves.
	std::unique_ptr<SharedImageSet> threeModes()
	{
		std::mt19937 random(11);
		std::normal_distribution<double> spread(0.0, 40.0);
		const double modes[3] = {200, 500, 800};
		return makeSet<unsigned short>(100, 100, 3, 1, [&](int x, int y, int z, int) {
			const int index = (z * 100 + y) * 100 + x;
			if (index < 3)
				return modes[index];
			return std::clamp(std::round(modes[z] + spread(random)), 0.0, 999.0);
		});
	}

	// Float intensities 100, 200 and 300 (noise of spread 15) in three slabs of ten slices; the
	// slab index is the class. `nonFinite` voxels (every 97th) hold ±infinity or NaN instead.
	std::unique_ptr<SharedImageSet> floatThreeClasses(bool nonFinite)
	{
		std::mt19937 random(5);
		std::normal_distribution<double> spread(0.0, 15.0);
		const double specials[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
								   std::numeric_limits<double>::quiet_NaN()};
		return makeSet<float>(40, 40, 30, 1, [&](int x, int y, int z, int) {
			const double value = 100.0 * (z / 10 + 1) + spread(random);
			const int index = (z * 40 + y) * 40 + x;
			return nonFinite && index % 97 == 0 ? specials[index / 97 % 3] : value;
		});
	}

	/// An image 100 voxels wide holding `count` voxels of each true value, row after row, and
	/// `pad` in the rest of its last row; stored as T plus `shift` (stored = true + shift).
	template <typename T>
	std::unique_ptr<SharedImageSet> histogramImage(const std::vector<std::pair<double, int>>& counts, double pad,
												   double shift = 0.0)
	{
		std::vector<double> voxels;
		for (const auto& [value, count] : counts)
			voxels.insert(voxels.end(), size_t(count), value);
		voxels.resize((voxels.size() + 99) / 100 * 100, pad);
		auto image = TypedImage<T>::create(ImageDescriptor(Utils::pixelTypeId<T>(), 100, int(voxels.size() / 100), 1, 1));
		image->setShift(shift);
		for (size_t i = 0; i < voxels.size(); ++i)
			image->setValueAt(i, voxels[i] + shift);
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
	}

	/// The same image with a GPU copy of its frame, so that the labels are made on the GPU where
	/// the image-math engine can compute them there exactly.
	std::unique_ptr<SharedImageSet> withGpuCopy(const SharedImageSet& image)
	{
		auto frame = std::shared_ptr<SharedImage>(image.get(0)->clone());
		EXPECT_TRUE(frame->gl());
		return std::make_unique<SharedImageSet>(frame);
	}

	std::vector<double> values(const Tensor<1>& tensor)
	{
		Tensor<1>::ConstAccess access(&tensor);
		return std::vector<double>(access.data(), access.data() + access.size());
	}
}

TEST(HistogramIntensityClustering, ThreeModesGiveThreeClassesSplitInTheValleys)
{
	auto image = threeModes();
	HistogramIntensityClusteringAlgorithm algorithm(*image);
	EXPECT_EQ(algorithm.minValHisto.value, image->mem(0)->range()[0]);
	EXPECT_EQ(algorithm.maxValHisto.value, image->mem(0)->range()[1]);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	const auto& clusters = algorithm.clusters();
	std::string found;
	for (const auto& c : clusters)
		found += " (" + std::to_string(c.lower) + ", " + std::to_string(c.upper) + ", " + std::to_string(c.mass) + ")";
	// The two valleys between the modes are boundaries. The walk also takes the flat zero run at
	// the top end of the histogram for a valley, so the far tail of the third mode may form a
	// small class of its own.
	ASSERT_GE(clusters.size(), 3u) << found;
	EXPECT_EQ(clusters[0].lower, image->mem(0)->range()[0] - 1.0);
	EXPECT_GT(clusters[0].upper, 320.0) << found;
	EXPECT_LT(clusters[0].upper, 380.0) << found;
	EXPECT_GT(clusters[1].upper, 620.0) << found;
	EXPECT_LT(clusters[1].upper, 680.0) << found;
	EXPECT_GT(clusters[2].upper, 880.0) << found;
	for (size_t j = 3; j < clusters.size(); ++j)
		EXPECT_LT(clusters[j].mass, 0.05 * clusters[2].mass) << found;
	EXPECT_EQ(clusters.back().upper, image->mem(0)->range()[1]);

	auto out = algorithm.takeOutput();
	ASSERT_EQ(out.size(), 1);
	auto labels = out.extractFirstImage();
	ASSERT_TRUE(labels);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	const MemImage* m = labels->mem(0);
	EXPECT_EQ(m->type(), PixelType::UByte);
	EXPECT_EQ(m->valueAt(0), 0);
	EXPECT_EQ(m->valueAt(1), 1);
	EXPECT_EQ(m->valueAt(2), 2);
	// Every voxel carries the class of its value, each class taking its upper bound.
	const MemImage* v = image->mem(0);
	for (size_t i = 0; i < m->elementCount(); ++i)
	{
		const double value = v->valueAt(i);
		int expected = 0;
		for (size_t j = 1; j < clusters.size(); ++j)
			if (value > clusters[j].lower && value <= clusters[j].upper)
				expected = int(j);
		ASSERT_EQ(m->valueAt(i), expected) << i << " " << value;
	}
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

class HistogramIntensityClusteringOnBothPaths : public Testing::GlTest
{
};

// Every value falls in exactly one class: the largest in the top class, a value on a boundary in
// the class below it. Each row runs on the CPU and, with a GPU copy of the frame, on the GPU.
TEST_F(HistogramIntensityClusteringOnBothPaths, EveryValueFallsInTheClassOfItsInterval)
{
	using Counts = std::vector<std::pair<double, int>>;
	struct Band
	{
		double lowest, highest;
		int label;
	};
	struct Case
	{
		const char* name;
		std::unique_ptr<SharedImageSet> image;
		std::vector<Band> bands;
		std::vector<double> boundaries; // the classes' upper bounds where the row sets them exactly
		// Whether a GPU copy has the labels computed on the GPU: the engine leaves a comparison
		// with a bound that float does not hold to the CPU.
		bool onGpu;
	};
	std::vector<Case> cases;
	{
		// A T1-like volume: background 0–15, tissue 80–120, bright 250–254 and 21 voxels at 255.
		Counts counts;
		for (int v = 0; v <= 15; ++v)
			counts.push_back({v, 400 - 25 * v});
		for (int v = 80; v <= 120; ++v)
			counts.push_back({v, 110 - 4 * std::abs(v - 100)});
		for (int v = 250; v <= 254; ++v)
			counts.push_back({v, 40});
		counts.push_back({255, 21});
		cases.push_back({"T1 with its top value at 255", histogramImage<unsigned char>(counts, 0),
						 {{0, 15, 0}, {80, 120, 1}, {250, 255, 2}}, {}, true});
	}
	{
		// A CT-like volume stored with a shift of 1024: air, soft tissue, bone and 70 voxels of
		// metal saturated at 3071.
		Counts counts;
		for (int v = -1024; v < -1000; ++v)
			counts.push_back({v, 300});
		for (int v = -100; v <= 100; ++v)
			counts.push_back({v, 40 - std::abs(v) / 5});
		for (int v = 300; v <= 700; ++v)
			counts.push_back({v, 4});
		counts.push_back({3071, 70});
		cases.push_back({"CT with metal saturated at 3071", histogramImage<unsigned short>(counts, -1024, 1024),
						 {{-1024, -1001, 0}, {-100, 100, 1}, {300, 700, 2}, {3071, 3071, 3}}, {}, false});
	}
	{
		// Integers 0–64 but 63 (64 distinct values: 64 bins of width 1 at the defaults) in four
		// modes at 0, 20, 40 and 60, each falling by 10 a step to 4 voxels at 10, 30 and 50. The
		// histogram is symmetric about 10, 30 and 50 over the smoothing window and the re-sampling
		// takes every fifth bin, so the valleys, and the boundaries, are exactly 10, 30 and 50.
		Counts counts;
		for (int v = 0; v <= 64; ++v)
			if (v != 63)
				counts.push_back({v, 4 + 10 * std::max(0, 10 - std::min({std::abs(v), std::abs(v - 20), std::abs(v - 40), std::abs(v - 60)}))});
		cases.push_back({"boundaries on whole values", histogramImage<short>(counts, 20),
						 {{0, 10, 0}, {11, 30, 1}, {31, 50, 2}, {51, 64, 3}}, {10, 30, 50, 64}, true});
	}
	for (const Case& c : cases)
		for (const bool gpu : {false, true})
		{
			SCOPED_TRACE(std::string(c.name) + (gpu ? " on the GPU" : " on the CPU"));
			auto input = gpu ? withGpuCopy(*c.image) : nullptr;
			HistogramIntensityClusteringAlgorithm algorithm(gpu ? *input : *c.image);
			algorithm.compute();
			ASSERT_EQ(algorithm.status(), 0);
			ASSERT_EQ(algorithm.clusters().size(), c.bands.size());
			for (size_t j = 0; j < c.boundaries.size(); ++j)
				EXPECT_EQ(algorithm.clusters()[j].upper, c.boundaries[j]) << j;
			auto labels = algorithm.takeOutput().extractFirstImage();
			ASSERT_TRUE(labels);
			EXPECT_EQ(labels->get(0)->hasGl(), gpu && c.onGpu);
			EXPECT_EQ(labels->get(0)->hasMem(), !(gpu && c.onGpu));
			const MemImage* values = c.image->mem(0);
			const MemImage* m = labels->mem(0);
			for (const Band& band : c.bands)
			{
				int voxels = 0, wrong = 0;
				for (size_t i = 0; i < m->elementCount(); ++i)
				{
					const double value = values->descriptor().storageToOriginal(values->valueAt(i));
					if (value >= band.lowest && value <= band.highest)
					{
						++voxels;
						wrong += m->valueAt(i) != band.label;
					}
				}
				EXPECT_GT(voxels, 0) << band.lowest;
				EXPECT_EQ(wrong, 0) << "of the " << voxels << " voxels from " << band.lowest << " to " << band.highest
									<< " in class " << band.label;
			}
		}
}

TEST(HistogramIntensityClustering, DebugOutputHandsOverTheThreeHistogramsFirst)
{
	auto image = threeModes();
	HistogramIntensityClusteringAlgorithm algorithm(*image);
	algorithm.debugOutput.setValue(true);
	algorithm.smoothRadius.setValue(0); // no smoothing, every bin re-sampled
	algorithm.compute();
	auto out = algorithm.takeOutput();
	ASSERT_GE(out.size(), 3);
	const char* names[] = {"Histogram", "Histogram smooth", "Histogram spline"};
	std::vector<std::vector<double>> tensors;
	for (int i = 0; i < 3; ++i)
	{
		auto* tensor = dynamic_cast<Tensor<1>*>(out.get(i));
		ASSERT_TRUE(tensor) << i;
		EXPECT_EQ(tensor->name(), names[i]);
		tensors.push_back(values(*tensor));
	}
	// A tenth of the finest bucket count (the most there are: 30000 voxels of about 900 distinct
	// values) holding all 30000 voxels.
	const size_t n = size_t(HistogramDataComponent::kFloatBuckets) / 10;
	ASSERT_EQ(tensors[0].size(), n);
	double total = 0.0;
	for (double c : tensors[0])
		total += c;
	EXPECT_EQ(total, 30000.0);
	for (size_t i = 0; i < n; ++i)
	{
		const double kept = tensors[0][i] < 1e-5 * 30000 ? 0.0 : tensors[0][i];
		EXPECT_EQ(tensors[1][i], kept) << i;
		EXPECT_EQ(tensors[2][i], kept) << i;
	}
}

TEST(HistogramIntensityClustering, FoldsMassOutsideTheBoundsIntoTheBoundBins)
{
	auto image = threeModes();
	const Eigen::Vector2d range = image->mem(0)->range();
	struct Case
	{
		double lower, upper;
	} cases[] = {{range[0] + 300, range[1] - 300}, {range[1] + 500, range[1]}, {range[0] - 50, range[0] - 100}};
	for (const auto& c : cases)
	{
		HistogramIntensityClusteringAlgorithm algorithm(*image);
		algorithm.debugOutput.setValue(true);
		algorithm.minValHisto.setValue(c.lower);
		algorithm.maxValHisto.setValue(c.upper);
		algorithm.compute();
		auto out = algorithm.takeOutput();
		ASSERT_GE(out.size(), 3);
		const auto folded = values(*dynamic_cast<Tensor<1>*>(out.get(0)));
		double total = 0.0;
		for (double count : folded)
			total += count;
		EXPECT_EQ(total, 30000.0) << c.lower << " " << c.upper; // mass is moved, never lost
	}
	// Bounds 300 inside the range: no mass outside the bins of the two bounds.
	HistogramIntensityClusteringAlgorithm algorithm(*image);
	algorithm.debugOutput.setValue(true);
	algorithm.minValHisto.setValue(range[0] + 300);
	algorithm.maxValHisto.setValue(range[1] - 300);
	algorithm.compute();
	auto out = algorithm.takeOutput();
	const auto folded = values(*dynamic_cast<Tensor<1>*>(out.get(0)));
	const int n = int(folded.size());
	const double binWidth = (range[1] - range[0]) / n;
	const int a = int(std::round(300.0 / binWidth));
	const int b = int(std::round((range[1] - 300 - range[0]) / binWidth));
	for (int i = 0; i < n; ++i)
		if (i < a || i > b)
		{
			EXPECT_EQ(folded[size_t(i)], 0.0) << i;
		}
	EXPECT_GT(folded[size_t(a)], 3000.0);
	EXPECT_GT(folded[size_t(b)], 3000.0);
}

TEST(HistogramIntensityClustering, FloatVolumesAreSplitInTheValleysAtTheDefaults)
{
	// The finest histogram of a float image under-sampled by the default tenth must still show
	// the two valleys; NaN and infinite voxels are left out of it and belong to no class.
	for (const bool nonFinite : {false, true})
	{
		auto image = floatThreeClasses(nonFinite);
		HistogramIntensityClusteringAlgorithm algorithm(*image);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0) << nonFinite;
		EXPECT_EQ(algorithm.clusters().size(), 3u) << nonFinite; // no spurious tail class
		auto labels = algorithm.takeOutput().extractFirstImage();
		ASSERT_TRUE(labels);
		const MemImage* v = image->mem(0);
		const MemImage* m = labels->mem(0);
		size_t finite = 0, right = 0;
		for (size_t i = 0; i < m->elementCount(); ++i)
		{
			if (!std::isfinite(v->valueAt(i)))
			{
				EXPECT_EQ(m->valueAt(i), 0) << i << " " << v->valueAt(i);
				continue;
			}
			++finite;
			right += m->valueAt(i) == double(i / 1600 / 10); // the slab of the voxel
		}
		// Classes 100 apart with noise 15 overlap in about one voxel in a thousand.
		EXPECT_GT(double(right) / double(finite), 0.99) << nonFinite << " " << algorithm.clusters().size();
	}
}

TEST(HistogramIntensityClustering, PublishesTheRangesOfItsSettings)
{
	auto image = threeModes();
	HistogramIntensityClusteringAlgorithm algorithm(*image);
	Properties record;
	algorithm.configuration(&record);
	const auto bound = [&](const std::string& key, const std::string& name) {
		for (const auto& a : record.paramAttributes(key))
			if (a.name == name)
				return std::stod(a.value);
		return std::numeric_limits<double>::quiet_NaN();
	};
	struct Case
	{
		const char* key;
		double min;
	} cases[] = {{"smoothRadius", 0}, {"underSamplingSkip", 1}, {"clusterSizeRatio", 0}, {"binSizeRatio", 0}, {"minMaxRatio", 1}};
	for (const auto& c : cases)
		EXPECT_EQ(bound(c.key, "min"), c.min) << c.key;
	EXPECT_EQ(bound("clusterSizeRatio", "max"), 1.0);
	EXPECT_EQ(bound("binSizeRatio", "max"), 1.0);
}

TEST(HistogramIntensityClustering, RefusesWhatItCannotClusterWithAMessage)
{
	auto image = threeModes();
	auto constant = makeSet<short>(10, 10, 1, 1, [](int, int, int, int) { return 5; });
	auto nothingFinite = makeSet<float>(4, 4, 2, 1, [](int x, int, int, int) {
		return x % 2 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
	});
	using Setting = std::function<void(HistogramIntensityClusteringAlgorithm&)>;
	const Setting none = [](HistogramIntensityClusteringAlgorithm&) {};
	struct Case
	{
		SharedImageSet* image;
		Setting set;
		std::string message;
	} cases[] = {
		{image.get(), [](auto& a) { a.underSamplingSkip.setValue(0); }, "underSamplingSkip must be at least 1"},
		{image.get(), [](auto& a) { a.smoothRadius.setValue(-1); }, "smoothRadius must not be negative"},
		{image.get(), [](auto& a) { a.clusterSizeRatio.setValue(-0.1); }, "clusterSizeRatio is a fraction of the voxel count"},
		{image.get(), [](auto& a) { a.clusterSizeRatio.setValue(2.0); }, "clusterSizeRatio is a fraction of the voxel count"},
		{image.get(), [](auto& a) { a.binSizeRatio.setValue(-1e-5); }, "binSizeRatio is a fraction of the voxel count"},
		{image.get(), [](auto& a) { a.minMaxRatio.setValue(-1.3); }, "minMaxRatio (peak over valley) must be at least 1"},
		{image.get(), [](auto& a) { a.minMaxRatio.setValue(0.5); }, "minMaxRatio (peak over valley) must be at least 1"},
		{constant.get(), none, "The image has no histogram to cluster"},
		{nothingFinite.get(), none, kNoFiniteVoxelMessage},
	};
	for (const auto& c : cases)
	{
		HistogramIntensityClusteringAlgorithm algorithm(*c.image);
		c.set(algorithm);
		Log::Capture log;
		algorithm.compute();
		EXPECT_EQ(algorithm.status(), 1) << c.message;
		EXPECT_TRUE(log.contains(c.message, Log::Error)) << c.message;
		EXPECT_EQ(algorithm.takeOutput().size(), 0);
	}
}

TEST(HistogramIntensityClustering, MoreClassesThanALabelByteHoldsAreRefused)
{
	// 300 spikes ten values apart: every gap between two spikes is a valley.
	auto spikes = makeSet<unsigned short>(100, 300, 1, 1, [](int, int y, int, int) { return 10 * y; });
	HistogramIntensityClusteringAlgorithm algorithm(*spikes);
	algorithm.underSamplingSkip.setValue(1);
	algorithm.smoothRadius.setValue(1);
	algorithm.clusterSizeRatio.setValue(0.0);
	Log::Capture log;
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_TRUE(log.contains("classes do not fit an unsigned 8-bit label map", Log::Error));
	EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

TEST(HistogramIntensityClustering, CreateCompatibleWantsOneSetOfOneFrame)
{
	auto image = threeModes();
	auto twoFrames = threeModes();
	twoFrames->add(twoFrames->getShared(0));
	SharedImageSet empty;
	EXPECT_TRUE(HistogramIntensityClusteringAlgorithm::createCompatible({image.get()}, nullptr));
	EXPECT_FALSE(HistogramIntensityClusteringAlgorithm::createCompatible({twoFrames.get()}, nullptr));
	EXPECT_FALSE(HistogramIntensityClusteringAlgorithm::createCompatible({&empty}, nullptr));
	EXPECT_FALSE(HistogramIntensityClusteringAlgorithm::createCompatible({image.get(), image.get()}, nullptr));
}
