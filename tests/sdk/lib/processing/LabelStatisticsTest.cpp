/*
 * Checks the count, extremes, mean, standard deviation and sum that computeLabelStatistics gives
 * for the voxels of each label or for a whole image. The result has one entry per label map
 * passed, in the same order, and an entry maps a label to its record; a null map stands for the
 * whole image, filed under label 0. Ordinary cases are compared with values worked out by hand,
 * extreme ones with a slower reference in long double. Several layouts alternate, split or
 * lengthen runs of one label, since the sums are gathered by runs and blocks and merged
 * afterwards.
 */
#include "sdk/lib/processing/LabelStatistics.h"
#include "sdk/lib/data/RealWorldMappingDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <vector>

using namespace Quorvane;

namespace
{
	template <typename T>
	std::unique_ptr<SharedImageSet> imageSet(const std::vector<double>& values, const Eigen::Vector3i& dims)
	{
		// Values come in as double, which holds the 8, 16 and 32-bit integers and floats exactly.
		// The list must not be longer than the voxel count, as the loop writes without a bound.
		auto image = std::make_shared<TypedImage<T>>(dims);
		for (size_t i = 0; i < values.size(); ++i)
			image->pointer()[i] = T(values[i]);
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
	}

	std::unique_ptr<SharedImageSet> labelSet(const std::vector<int>& labels, const Eigen::Vector3i& dims)
	{
		// Labels are stored in 8 bits, so they must lie within 0 to 255. The LABEL modality marks
		// the set as a label map; imageSet alone does not set it.
		auto set = imageSet<uint8_t>(std::vector<double>(labels.begin(), labels.end()), dims);
		set->setModality(Data::LABEL);
		return set;
	}

	struct Expected
	{
		std::uint64_t count;
		// The deviation is that of the whole population, divided by the count and not by the count
		// less one: for label 1 below the squared distances add up to 32, and √(32 / 8) = 2.
		double minimum, maximum, mean, deviation;
	};

	void expectStatistics(const Statistics& s, const Expected& e, const std::string& what)
	{
		// Count must match exactly and the extremes to within a few units in the last place. Mean,
		// deviation and sum may be off by rounding, relative to their size but by no less than the
		// tolerance at 1, so that an expected 0 still has some room.
		EXPECT_EQ(s.count, e.count) << what;
		EXPECT_DOUBLE_EQ(s.minimum, e.minimum) << what;
		EXPECT_DOUBLE_EQ(s.maximum, e.maximum) << what;
		EXPECT_NEAR(s.mean, e.mean, 1e-12 * std::max(1.0, std::abs(e.mean))) << what;
		EXPECT_NEAR(s.standardDeviation, e.deviation, 1e-9 * std::max(1.0, e.deviation)) << what;
		EXPECT_NEAR(s.sum, e.mean * double(e.count), 1e-12 * std::max(1.0, std::abs(e.mean * double(e.count)))) << what;
	}

	// Label 1: 2 4 4 4 5 5 7 9 (mean 5, SD 2), label 3: 100 120 (mean 110, SD 10), label 0: 0,
	// interleaved so that runs of one label alternate with others.
	const std::vector<double> knownValues = {2, 100, 4, 4, 0, 4, 5, 120, 5, 7, 9, 0};
	const std::vector<int> knownLabels = {1, 3, 1, 1, 0, 1, 1, 3, 1, 1, 1, 0};
	const Eigen::Vector3i knownDims(4, 3, 1);

	template <typename T>
	void checkKnownValues()
	{
		const std::string type = typeid(T).name();
		auto image = imageSet<T>(knownValues, knownDims);
		auto labels = labelSet(knownLabels, knownDims);
		// The two null maps ask for the whole image twice, around a real map, which shows that
		// entries keep the order of the request.
		const auto result = computeLabelStatistics(image.get(), {nullptr, labels.get(), nullptr});
		ASSERT_EQ(result.size(), 3u) << type;
		// The whole image: sum 260, sum of squares 24632 over 12 values.
		const double mean = 260.0 / 12.0;
		// The variance is the mean of the squares less the square of the mean.
		const Expected whole{12, 0, 120, mean, std::sqrt(24632.0 / 12.0 - mean * mean)};
		for (size_t entry : {0u, 2u})
		{
			ASSERT_EQ(result[entry].size(), 1u) << type;
			expectStatistics(result[entry].at(0), whole, type + " whole");
		}
		// Label 0 has a record like any other, while label 2, which no voxel carries, has none.
		ASSERT_EQ(result[1].size(), 3u) << type;
		expectStatistics(result[1].at(0), {2, 0, 0, 0, 0}, type + " label 0");
		expectStatistics(result[1].at(1), {8, 2, 9, 5, 2}, type + " label 1");
		expectStatistics(result[1].at(3), {2, 100, 120, 110, 10}, type + " label 3");
	}
}

TEST(LabelStatistics, KnownValuesPerLabelAndWholeImageForEveryElementType)
{
	// The largest known value is 120, so the same data fits even int8_t, whose maximum is 127.
	checkKnownValues<int8_t>();
	checkKnownValues<uint8_t>();
	checkKnownValues<int16_t>();
	checkKnownValues<uint16_t>();
	checkKnownValues<int32_t>();
	checkKnownValues<uint32_t>();
	checkKnownValues<float>();
	checkKnownValues<double>();
}

TEST(LabelStatistics, ExtremeAndDistantValuesKeepTheirPrecision)
{
	const Eigen::Vector3i dims(4, 1, 1);
	// The labels alternate, so in the cases below label 1 has the first and third value and label
	// 2 the second and fourth.
	auto labels = labelSet({1, 2, 1, 2}, dims);
	struct Case
	{
		std::unique_ptr<SharedImageSet> image;
		Expected one, two;
	};
	// Near 1e9 a square is about 1e18, where neighbouring doubles lie 128 apart, so the variance
	// 1.5² = 2.25 would vanish in a difference of squares. The float case starts at 2^24, above
	// which floats hold only even integers: its means 16777219 and 16777223 are odd and need a
	// wider type.
	Case cases[] = {
		// The ends of the 16-bit ranges: sums and squares beyond 32 bits.
		{imageSet<int16_t>({-32768, 32767, -32768, 32767}, dims), {2, -32768, -32768, -32768, 0}, {2, 32767, 32767, 32767, 0}},
		{imageSet<int16_t>({-32768, 0, 32767, 0}, dims), {2, -32768, 32767, -0.5, 32767.5}, {2, 0, 0, 0, 0}},
		{imageSet<uint16_t>({65535, 1, 0, 1}, dims), {2, 0, 65535, 32767.5, 32767.5}, {2, 1, 1, 1, 0}},
		{imageSet<int32_t>({-2147483648.0, 5, 2147483647.0, 7}, dims), {2, -2147483648.0, 2147483647.0, -0.5, 2147483647.5}, {2, 5, 7, 6, 1}},
		// Small spreads far from zero: a sum of squares would lose them all.
		{imageSet<double>({1e9 + 1, 1e12 + 0.25, 1e9 + 4, 1e12 - 0.25}, dims), {2, 1e9 + 1, 1e9 + 4, 1e9 + 2.5, 1.5},
		 {2, 1e12 - 0.25, 1e12 + 0.25, 1e12, 0.25}},
		{imageSet<float>({16777216, 16777220, 16777222, 16777226}, dims), {2, 16777216, 16777222, 16777219, 3},
		 {2, 16777220, 16777226, 16777223, 3}},
	};
	for (size_t i = 0; i < std::size(cases); ++i)
	{
		const auto result = computeLabelStatistics(cases[i].image.get(), {labels.get()});
		ASSERT_EQ(result.size(), 1u);
		expectStatistics(result[0].at(1), cases[i].one, "case " + std::to_string(i) + " label 1");
		expectStatistics(result[0].at(2), cases[i].two, "case " + std::to_string(i) + " label 2");
	}
}

TEST(LabelStatistics, MappedValuesAndNaN)
{
	const Eigen::Vector3i dims(5, 1, 1);
	auto labels = labelSet({1, 1, 1, 2, 2}, dims);

	// A falling real-world mapping turns the extremes round: 1 2 3 become 8 6 4.
	auto image = imageSet<uint8_t>({1, 2, 3, 0, 0}, dims);
	// The mapping has slope -2 and offset 10, so 1 becomes 8 and 3 becomes 4: the smallest stored
	// value gives the maximum, and the extremes cannot be mapped without swapping them.
	image->components().getOrCreate<RealWorldMappingDataComponent>().setMappings({{"x", -2.0, 10.0}});
	const auto mapped = computeLabelStatistics(image.get(), {labels.get()}, true);
	expectStatistics(mapped[0].at(1), {3, 4, 8, 6, 2.0 * std::sqrt(2.0 / 3.0)}, "mapped");
	// Without the flag the true values (stored / scale − shift) count.
	image->get()->mem()->setShift(-1.0);
	image->get()->mem()->setScale(0.5);
	// The real-world mapping is still attached but not asked for. With scale 0.5 and shift -1, the
	// stored 1, 2 and 3 become 3, 5 and 7.
	const auto shifted = computeLabelStatistics(image.get(), {labels.get()});
	expectStatistics(shifted[0].at(1), {3, 3, 7, 5, 2.0 * std::sqrt(2.0 / 3.0)}, "shifted");

	// NaN and infinite values count as voxels and are left out of the values; a label of such
	// values alone keeps its record, with its voxels and no finite value.
	const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
	for (const double hostile : {nan, inf, -inf})
	{
		SCOPED_TRACE(::testing::Message() << "hostile value " << hostile);
		// Label 1 covers 1, the hostile value and 3; label 2 covers only NaN and the hostile
		// value. The whole image thus has three non-finite voxels of five.
		auto floats = imageSet<float>({1, hostile, 3, nan, hostile}, dims);
		const auto withNaN = computeLabelStatistics(floats.get(), {nullptr, labels.get()});
		struct NaNCase
		{
			const char* what;
			// A reference into withNaN, which outlives the loop over these cases.
			const Statistics& s;
			std::uint64_t count, nonFiniteCount;
		};
		for (const NaNCase& c : {NaNCase{"whole", withNaN[0].at(0), 5, 3}, NaNCase{"label 1", withNaN[1].at(1), 3, 1}})
		{
			EXPECT_EQ(c.s.count, c.count) << c.what;
			EXPECT_EQ(c.s.nonFiniteCount, c.nonFiniteCount) << c.what;
			EXPECT_EQ(c.s.minimum, 1.0) << c.what;
			EXPECT_EQ(c.s.maximum, 3.0) << c.what;
			// The mean divides by the two finite values, not by the count of three: 4 / 2 = 2.
			EXPECT_DOUBLE_EQ(c.s.mean, 2.0) << c.what;
			EXPECT_DOUBLE_EQ(c.s.standardDeviation, 1.0) << c.what;
			EXPECT_DOUBLE_EQ(c.s.sum, 4.0) << c.what;
		}
		ASSERT_TRUE(withNaN[1].contains(2));
		const Statistics& allNaN = withNaN[1].at(2);
		EXPECT_EQ(allNaN.count, 2u);
		EXPECT_EQ(allNaN.nonFiniteCount, 2u);
		// Without a finite value there is no extreme, mean or deviation, so these are NaN, while
		// the sum of nothing is 0.
		EXPECT_TRUE(std::isnan(allNaN.minimum) && std::isnan(allNaN.maximum));
		EXPECT_TRUE(std::isnan(allNaN.mean) && std::isnan(allNaN.standardDeviation));
		EXPECT_EQ(allNaN.sum, 0.0);
	}
	// Integer images hold no NaN.
	EXPECT_EQ(mapped[0].at(1).nonFiniteCount, 0u);
}

TEST(LabelStatistics, BadInputsGiveNoResult)
{
	auto image = imageSet<int16_t>({1, 2, 3, 4}, {4, 1, 1});
	auto shorter = labelSet({1, 1, 1}, {3, 1, 1});
	EXPECT_TRUE(computeLabelStatistics(nullptr, {nullptr}).empty());
	// One map that does not fit empties the whole result, even though the null entry before it
	// could have been served.
	EXPECT_TRUE(computeLabelStatistics(image.get(), {nullptr, shorter.get()}).empty());
	// The size fits here, but the set is a plain int16 image without the LABEL modality.
	auto wide = imageSet<int16_t>({1, 2, 3, 4}, {4, 1, 1});
	EXPECT_TRUE(computeLabelStatistics(image.get(), {wide.get()}).empty());
}

TEST(LabelStatistics, RunsAcrossBlocksAndThreadsMergeExactly)
{
	// Runs of 1000 voxels cycle through labels 1, 2, 3; the values cycle through 0..9 in every
	// run, so each label holds 0..9 equally often: mean 4.5, SD √8.25. 9 million voxels are
	// shared out among two threads or more in blocks that split runs.
	const Eigen::Vector3i dims(250, 200, 180);
	// 9,000,000 voxels make 9000 runs, 3000 for each of the three labels, so n / 3 is exact.
	const size_t n = size_t(dims.prod());
	auto labelImage = std::make_shared<TypedImage<uint8_t>>(dims);
	for (size_t i = 0; i < n; ++i)
		labelImage->pointer()[i] = uint8_t((i / 1000) % 3 + 1);
	SharedImageSet labelMap{std::shared_ptr<MemImage>(labelImage)};
	labelMap.setModality(Data::LABEL);
	// The element type appears only inside the body and cannot be deduced from the offset, which
	// is why the calls below name operator() with its template argument.
	auto check = [&]<typename T>(double offset)
	{
		auto values = std::make_shared<TypedImage<T>>(dims);
		for (size_t i = 0; i < n; ++i)
			values->pointer()[i] = T(offset + double(i % 10));
		SharedImageSet image{std::shared_ptr<MemImage>(values)};
		const auto result = computeLabelStatistics(&image, {nullptr, &labelMap});
		ASSERT_EQ(result.size(), 2u);
		const std::string what = std::string(typeid(T).name()) + " offset " + std::to_string(offset);
		// The squares of 0 to 9 average 28.5, less 4.5² = 20.25 leaves 8.25. An offset moves the
		// extremes and the mean but must leave this deviation alone.
		const double deviation = std::sqrt(8.25);
		expectStatistics(result[0].at(0), {n, offset, offset + 9, offset + 4.5, deviation}, what);
		ASSERT_EQ(result[1].size(), 3u);
		for (int label = 1; label <= 3; ++label)
			expectStatistics(result[1].at(label), {n / 3, offset, offset + 9, offset + 4.5, deviation},
							 what + " label " + std::to_string(label));
	};
	check.operator()<int16_t>(0.0);
	check.operator()<int32_t>(0.0);
	check.operator()<float>(0.0);
	// With an offset of 1e6 the sum over all voxels passes 9e12, and the small spread has to
	// survive beside the large mean.
	check.operator()<int32_t>(1e6);
	check.operator()<float>(1e6);
}

TEST(LabelStatistics, LongestRunsAtTheEndsOfTheRange)
{
	// Whole blocks of one label and the most extreme value: the run sums reach 32 bits.
	const Eigen::Vector3i dims(256, 256, 3);
	// 196608 voxels of -32768 add up to -6442450944, which a 32-bit total could not hold.
	const size_t n = size_t(dims.prod());
	auto labels = labelSet(std::vector<int>(n, 1), dims);
	auto lowest = imageSet<int16_t>(std::vector<double>(n, -32768), dims);
	auto highest = imageSet<uint16_t>(std::vector<double>(n, 65535), dims);
	expectStatistics(computeLabelStatistics(lowest.get(), {labels.get()})[0].at(1), {n, -32768, -32768, -32768, 0}, "int16");
	expectStatistics(computeLabelStatistics(highest.get(), {labels.get()})[0].at(1), {n, 65535, 65535, 65535, 0}, "uint16");
}

namespace
{
	/// The values of a region and their statistics in long double, whose range holds the squares
	/// and sums of any doubles.
	struct ReferenceStatistics
	{
		std::vector<double> values;

		long double mean() const
		{
			long double sum = 0;
			for (double v : values)
				sum += v;
			// Divides by the number of values, so the region must not be empty; checkExtremeValues
			// skips empty ones.
			return sum / (long double)values.size();
		}
		long double deviation() const
		{
			const long double m = mean();
			long double squares = 0;
			// The difference is taken in long double too: the distance between the double maximum
			// and its negative is already beyond the range of a double.
			for (double v : values)
				squares += ((long double)v - m) * ((long double)v - m);
			return std::sqrt(squares / (long double)values.size());
		}
		long double sum() const
		{
			long double sum = 0;
			for (double v : values)
				sum += v;
			return sum;
		}
		/// The largest magnitude: the scale that the mean and spread are accurate to.
		double scale() const
		{
			double s = 0;
			for (double v : values)
				s = std::max(s, std::abs(v));
			return s;
		}
	};

	void expectReference(const Statistics& s, const ReferenceStatistics& r, const std::string& what)
	{
		// Results within 1e-12 of the largest magnitude, or rounded to the nearest subnormal.
		const long double tolerance = 1e-12L * r.scale() + std::numeric_limits<double>::denorm_min();
		// The extremes are input values and must come back exactly. Finding them dereferences
		// min_element and max_element, so the region needs at least one value.
		EXPECT_EQ(s.count, r.values.size()) << what;
		EXPECT_EQ(s.minimum, *std::min_element(r.values.begin(), r.values.end())) << what;
		EXPECT_EQ(s.maximum, *std::max_element(r.values.begin(), r.values.end())) << what;
		ASSERT_TRUE(std::isfinite(s.mean) && std::isfinite(s.standardDeviation))
			<< what << ": mean " << s.mean << ", SD " << s.standardDeviation;
		EXPECT_LE(std::abs((long double)s.mean - r.mean()), tolerance) << what << ": mean " << s.mean;
		EXPECT_LE(std::abs((long double)s.standardDeviation - r.deviation()), tolerance)
			<< what << ": SD " << s.standardDeviation << ", not " << double(r.deviation());
		// A sum beyond the double range is an infinity of its sign.
		const long double sum = r.sum();
		// The true sum decides, not a running one: the maximum twice and its negative pass the
		// double range on the way but end on the maximum, which is finite and expected as such.
		// The tolerance grows with the count, as each value can add its own rounding.
		if (std::abs(sum) > std::numeric_limits<double>::max())
			EXPECT_EQ(s.sum, sum > 0 ? INFINITY : -INFINITY) << what;
		else
			EXPECT_LE(std::abs((long double)s.sum - sum), tolerance * (long double)r.values.size()) << what;
	}

	/// Label 1 holds `one`, label 2 `two`, alternating voxel by voxel while both last.
	template <typename T>
	void checkExtremeValues(const std::string& name, const std::vector<double>& one, const std::vector<double>& two)
	{
		std::vector<double> values;
		std::vector<int> labels;
		// For one = {1, -1e170, 3} and two = {2, 2} the image is 1, 2, -1e170, 2, 3 with labels 1,
		// 2, 1, 2, 1. Once the shorter list has run out, the rest of the longer one forms a single
		// run.
		for (size_t i = 0; i < std::max(one.size(), two.size()); ++i)
			for (int label : {1, 2})
				if (const auto& from = label == 1 ? one : two; i < from.size())
				{
					// The round trip through T gives the reference the value that is stored: 1e-40
					// as a float is a subnormal and differs from the double 1e-40.
					values.push_back(double(T(from[i])));
					labels.push_back(label);
				}
		const Eigen::Vector3i dims(int(values.size()), 1, 1);
		auto image = imageSet<T>(values, dims);
		auto map = labelSet(labels, dims);
		const auto result = computeLabelStatistics(image.get(), {nullptr, map.get()});
		ASSERT_EQ(result.size(), 2u) << name;
		expectReference(result[0].at(0), {values}, name + ", whole image");
		for (int label : {1, 2})
		{
			ReferenceStatistics r;
			for (size_t i = 0; i < values.size(); ++i)
				if (labels[i] == label)
					r.values.push_back(values[i]);
			// Some cases give label 2 no values; it then has no voxel and no record to look up.
			if (!r.values.empty())
				expectReference(result[1].at(label), r, name + ", label " + std::to_string(label));
		}
	}
}

TEST(LabelStatistics, ValuesNearTheEndsOfTheRangeGiveFiniteStatistics)
{
	// Squares of values beyond 1e154 and sums near the double maximum overflow, squares of values
	// below 1e-162 underflow: the statistics must still be the finite ones of the values.
	const double top = std::numeric_limits<double>::max(), least = std::numeric_limits<double>::denorm_min();
	const double ftop = std::numeric_limits<float>::max();
	struct Case
	{
		const char* name;
		std::vector<double> one, two;
	};
	// The list order shapes the runs: an empty second list leaves one unbroken run for label 1,
	// while a filled one splits it voxel by voxel. For the tiny spread {1e-200, 3e-200} the
	// deviation is 1e-200, whose square, 1e-400, would underflow to 0 and make the values look
	// constant.
	const Case doubles[] = {
		{"one voxel of 1e150 among zeros", {1e150, 0, 0, 0}, {1, 2}},
		{"one voxel of 1e160 among zeros", {1e160, 0, 0, 0}, {1, 2}},
		{"1e160 in a run after a run of 1", {1, 1e160}, {2}},
		{"-1e170 in a run between runs of 1 and 3", {1, -1e170, 3}, {2, 2}},
		{"one voxel of 1e300 among small values", {1e300, 1, 2, 3}, {0.5}},
		{"the double maximum and its negative", {top, -top}, {top}},
		{"constant at the double maximum", {top, top, top}, {-top, -top}},
		{"one run whose plain sum overflows", {1e308, 1e308}, {}},
		{"one run of the maximum twice and its negative", {top, top, -top}, {}},
		{"one voxel at the lowest double", {-top}, {3}},
		{"huge negative values", {-1e300, -1e300, -3e300}, {-1e308, -1.5e308}},
		{"huge beside tiny values", {1e300, 1e-300, -1e300, 1e-300}, {1e-300, 1e300}},
		{"a tiny spread", {1e-200, 3e-200}, {-5e-180, 5e-180, 0}},
		{"subnormal values", {0, 4 * least}, {least, 3 * least}},
		{"constant", {7, 7, 7}, {-2}},
	};
	for (const Case& c : doubles)
		checkExtremeValues<double>(std::string("double, ") + c.name, c.one, c.two);
	// Squares of the float maximum, about 1e77, still fit a double. The first case sums to twice
	// that maximum, too large for a float, so the sum has to be kept as a double.
	const Case floats[] = {
		{"the float maximum and its negative", {ftop, -ftop, ftop, ftop}, {-ftop}},
		{"constant at the float maximum", {ftop, ftop}, {ftop}},
		{"subnormal floats", {0, 4 * double(std::numeric_limits<float>::denorm_min())}, {1e-40, 3e-40}},
	};
	for (const Case& c : floats)
		checkExtremeValues<float>(std::string("float, ") + c.name, c.one, c.two);

	// Several blocks of runs whose magnitudes differ by up to 600 orders, merged in one record.
	std::vector<double> mixed, other;
	for (int i = 0; i < 150000; ++i)
	{
		const double magnitude[] = {1e-300, 1e300, 1e150, -1e250, 1.0, -1e-200};
		// The magnitude changes after seven values and the factor runs from 1 to 13, so neither
		// pattern lines up with the other. Taking turns with the second list makes 300000 voxels
		// in all.
		mixed.push_back(magnitude[(i / 7) % 6] * double(1 + i % 13));
		// Four values of -1e307, at 0, 40000, 80000 and 120000, lie among zeros and subnormals;
		// their sum of -4e307 is still finite.
		other.push_back(i % 40000 == 0 ? -1e307 : 1e-310 * double(i % 3));
	}
	checkExtremeValues<double>("double, runs of magnitudes 1e-300 to 1e300 across blocks", mixed, other);
}
