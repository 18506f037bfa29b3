/*
 * Checks the statistics table computed for an image under one or more label maps, both as CSV text
 * and as numbers. Most tests build a Fixture, give the algorithm its image and a list of maps, run
 * compute() and then read status(), csv() or statistics(). A null entry in that list stands for
 * the whole image, so index 0 is the whole image and index 1 the first map. The sets stay owned by
 * the test and are passed as plain pointers, so they are declared before the algorithm and outlive
 * it. The expected numbers are worked out by hand from eight voxels.
 */
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/RealWorldMappingDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "tests/support/ScratchPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

using namespace Quorvane;

namespace
{
	// A 4 × 2 × 1 image of known values under a label map:
	//   values  1  2  3  4      labels 1 1 2 2
	//          10 20 30 40             2 0 0 5
	struct Fixture
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;

		explicit Fixture(const std::string& labelName = "seg")
		{
			auto values = std::make_shared<TypedImage<int16_t>>(Eigen::Vector3i(4, 2, 1));
			// Stored with x running fastest: the first four values are row 0 and the last four row
			// 1. The labels below use the same order, so 10 at (0, 1) falls under label 2.
			const int16_t v[] = {1, 2, 3, 4, 10, 20, 30, 40};
			std::copy(v, v + 8, values->pointer());
			values->setSpacing({0.5, 2.0, 3.0}, true);
			image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(values));
			image->setName("MR");
			image->setModality(Data::MR);
			auto map = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(4, 2, 1));
			const uint8_t l[] = {1, 1, 2, 2, 2, 0, 0, 5};
			std::copy(l, l + 8, map->pointer());
			// The same size and spacing as the image, so that the two grids match. A test that
			// changes one has to change the other as well.
			map->setSpacing({0.5, 2.0, 3.0}, true);
			labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(map));
			labels->setName(labelName);
			labels->setModality(Data::LABEL);
		}
	};

	// Reads in binary mode so that line ends and the UTF-8 bytes of the unit are compared exactly
	// as written. A file that cannot be opened gives an empty text, which then fails the
	// comparison.
	std::string readFile(const std::filesystem::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}
}

TEST(LabelStatisticsAlgorithm, CsvOfKnownValuesByteForByte)
{
	// The label map's name holds the separator: the cell is quoted and stays one cell. One slice
	// of 0.5 × 2 mm pixels: areas of 1 mm² per pixel, whatever the slice spacing (3 mm).
	Fixture f("seg;1");
	const auto path = TestSupport::scratchPath("label-statistics", "known-values.csv");
	// Removes what an earlier run may have left, so the file compared below must have been written
	// by this compute().
	std::filesystem::remove(path);
	LabelStatisticsAlgorithm algorithm(f.image.get(), {nullptr, f.labels.get()});
	algorithm.p_csvPath.setValue(path.string());
	Log::Capture log(2);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// The SD divides by the number of pixels, not by one less. Label 2 covers 3, 4 and 10: mean 17
	// / 3 = 5.66667, mean square 125 / 3, variance 9.5556, SD 3.09121. The bytes c2 b2 are the
	// UTF-8 form of the superscript two.
	const std::string expected = ";Label;Minimum;Maximum;Mean;SD;Area (mm\xc2\xb2);#Pixels\n"
								 "MR;--;1;40;13.75;13.7727;8;8\n"
								 "\"seg;1\";0;20;30;25;5;2;2\n"
								 "\"seg;1\";1;1;2;1.5;0.5;2;2\n"
								 "\"seg;1\";2;3;10;5.66667;3.09121;3;3\n"
								 "\"seg;1\";5;40;40;40;0;1;1\n";
	EXPECT_EQ(algorithm.csv(), expected);
	EXPECT_EQ(readFile(path), expected);
	std::filesystem::remove(path);

	const Statistics two = algorithm.statistics(1, 2);
	EXPECT_EQ(two.count, 3u);
	EXPECT_DOUBLE_EQ(two.mean, 17.0 / 3.0);
	// Label 3 does not occur in the map. The result is an empty record whose minimum is still the
	// largest double, so count has to be checked before the other fields are used.
	const Statistics absent = algorithm.statistics(1, 3);
	EXPECT_EQ(absent.count, 0u);
	EXPECT_EQ(absent.minimum, std::numeric_limits<double>::max());
	// The list has only two entries; an index beyond it also gives an empty record.
	EXPECT_EQ(algorithm.statistics(7, 1).count, 0u);
}

TEST(LabelStatisticsAlgorithm, NumberFormatsUnitsAndVolumes)
{
	struct Case
	{
		int precision;
		int formatting;
		std::string mean; // of label 1: 1.5
	};
	// With precision 3, formatting 1 gives fixed decimals, 2 gives exponent notation, and 0 gives
	// the short form without trailing zeros.
	for (const Case& c : {Case{3, 1, "1.500"}, Case{3, 2, "1.500e+00"}, Case{3, 0, "1.5"}})
	{
		Fixture f;
		LabelStatisticsAlgorithm algorithm(f.image.get(), {nullptr, f.labels.get()});
		algorithm.p_floatPrecision.setValue(c.precision);
		algorithm.p_floatFormatting.setValue(c.formatting);
		algorithm.compute();
		// The separators on both sides make the whole cell match, so 1.5 is not found inside
		// 1.500.
		EXPECT_NE(algorithm.csv().find(";" + c.mean + ";"), std::string::npos) << algorithm.csv();
	}

	// Real-world values with a unit, on a 3D image: suffixed headers, mapped values, volumes.
	Fixture f;
	auto& mapping = f.image->components().getOrCreate<RealWorldMappingDataComponent>();
	// Stored values are multiplied by 2 and lowered by 1. Label 1 covers 1 and 2, which become 1
	// and 3: mean 2, SD 1, as the row checked at the end shows.
	mapping.setMappings({{"HU", 2.0, -1.0}});
	// Both grids are changed together to keep them matching. A pixel still covers 1 mm², so the
	// two pixels of label 1 have an area of 2.
	f.image->get()->setSpacing({1.0, 1.0, 1.0}, true);
	f.labels->get()->setSpacing({1.0, 1.0, 1.0}, true);
	LabelStatisticsAlgorithm algorithm(f.image.get(), {nullptr, f.labels.get()});
	Properties settings;
	settings.setParam("useRealWorldValues", true);
	algorithm.configure(&settings);
	Properties keys;
	algorithm.configuration(&keys);
	EXPECT_TRUE(keys.contains("useRealWorldValues"));
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	const std::string csv = algorithm.csv();
	EXPECT_EQ(csv.substr(0, csv.find('\n')), ";Label;Minimum (HU);Maximum (HU);Mean (HU);SD (HU);Area (mm\xc2\xb2);#Pixels");
	EXPECT_NE(csv.find("\nseg;1;1;3;2;1;2;2\n"), std::string::npos) << csv;
}

TEST(LabelStatisticsAlgorithm, LabelOfNaNValuesKeepsItsRowAndCountsAreReported)
{
	// Float values  1  2  3  4      labels 1 1 2 2
	//              NaN 20 30 NaN           2 0 0 5
	// Label 5 holds NaN alone, label 2 one NaN of three voxels.
	Fixture f;
	auto floats = std::make_shared<TypedImage<float>>(Eigen::Vector3i(4, 2, 1));
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float v[] = {1, 2, 3, 4, nan, 20, 30, nan};
	std::copy(v, v + 8, floats->pointer());
	floats->setSpacing({0.5, 2.0, 3.0}, true);
	SharedImageSet image{std::shared_ptr<MemImage>(floats)};
	image.setName("PET");
	LabelStatisticsAlgorithm algorithm(&image, {nullptr, f.labels.get()});
	Log::Capture log(Log::Warning);
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// NaN voxels are left out of the minimum, maximum, mean and SD but still count as area and
	// pixels. The whole image has six finite values with sum 60, so the mean is 10, not 60 / 8,
	// while the last column stays 8. Label 5 has no finite value at all and shows nan in its four
	// value cells.
	const std::string expected = ";Label;Minimum;Maximum;Mean;SD;Area (mm\xc2\xb2);#Pixels\n"
								 "PET;--;1;30;10;11.0303;8;8\n"
								 "seg;0;20;30;25;5;2;2\n"
								 "seg;1;1;2;1.5;0.5;2;2\n"
								 "seg;2;3;4;3.5;0.5;3;3\n"
								 "seg;5;nan;nan;nan;nan;1;1\n";
	EXPECT_EQ(algorithm.csv(), expected);
	EXPECT_EQ(algorithm.statistics(1, 5).nonFiniteCount, 1u);
	EXPECT_TRUE(log.contains("'PET': 2 of 8 voxels are NaN or infinite", Log::Warning));
	EXPECT_TRUE(log.contains("'seg', label 2: 1 of 3 voxels are NaN or infinite", Log::Warning));
	EXPECT_TRUE(log.contains("'seg', label 5: 1 of 1 voxels are NaN or infinite", Log::Warning));
	// Label 1 holds finite values only, so it must not be reported.
	EXPECT_FALSE(log.contains("label 1:"));
}

TEST(LabelStatisticsAlgorithm, FailuresKeepEarlierResultsOrReportTheExport)
{
	Fixture f;
	LabelStatisticsAlgorithm algorithm(f.image.get(), {nullptr, f.labels.get()});
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	// A copy of the good table, against which both failing runs below are compared.
	const std::string first = algorithm.csv();

	// A CSV path that cannot be written: the table is still built, the status tells the failure.
	algorithm.p_csvPath.setValue("/nonexistent-folder/stats.csv");
	Log::Capture log;
	algorithm.compute();
	// The status tells the cases apart: 0 is success, 1 a failed export with a valid table, 2 a
	// label map that does not fit.
	EXPECT_EQ(algorithm.status(), 1);
	EXPECT_EQ(algorithm.csv(), first);

	// A label map whose grid changed no longer fits: status 2, results kept.
	f.labels->replace(0, std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(3, 2, 1)))));
	algorithm.p_csvPath.setValue("");
	// The map's frame is now 3 × 2 against an image of 4 × 2. The fit is checked again at this
	// call, not only when the algorithm is created.
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 2);
	EXPECT_EQ(algorithm.csv(), first);
}

TEST(LabelStatisticsAlgorithm, CompatibleSelections)
{
	Fixture f;
	Fixture g("other");
	// A selection needs exactly one image and at least one label map, each map on the image's
	// grid.
	EXPECT_TRUE(LabelStatisticsAlgorithm::createCompatible(DataList({f.image.get(), f.labels.get()})));
	EXPECT_TRUE(LabelStatisticsAlgorithm::createCompatible(DataList({f.image.get(), f.labels.get(), g.labels.get()})));
	EXPECT_FALSE(LabelStatisticsAlgorithm::createCompatible(DataList({f.image.get()})));
	EXPECT_FALSE(LabelStatisticsAlgorithm::createCompatible(DataList({f.image.get(), g.image.get(), f.labels.get()})));
	// One row instead of two. A single map that does not fit refuses the selection even though the
	// other one does.
	auto thin = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(4, 1, 1))));
	thin->setModality(Data::LABEL);
	EXPECT_FALSE(LabelStatisticsAlgorithm::createCompatible(DataList({f.image.get(), f.labels.get(), thin.get()})));

	Algorithm* created = nullptr;
	// The image comes last here, so it must be recognised by what it is and not by its position.
	ASSERT_TRUE(LabelStatisticsAlgorithm::createCompatible(DataList({f.labels.get(), g.labels.get(), f.image.get()}), &created));
	std::unique_ptr<Algorithm> owned(created);
	owned->compute();
	EXPECT_EQ(owned->status(), 0);
	// The cast holds because createCompatible() of this class made the object. The selection has
	// no null entry, yet the table starts with a whole-image row: the created algorithm adds it.
	const std::string csv = static_cast<LabelStatisticsAlgorithm&>(*owned).csv();
	// Whole image first, then the maps in selection order.
	EXPECT_LT(csv.find("\nMR;--;"), csv.find("\nseg;"));
	EXPECT_LT(csv.find("\nseg;"), csv.find("\nother;"));
}

TEST(LabelStatisticsAlgorithm, HugeFiniteValuesGiveFiniteMeansAndDeviations)
{
	// Double values  1  2     3  4      labels 1 1 2 2
	//               10  huge 30 40             2 0 0 5
	// Label 0 holds huge and 30: mean (huge + 30) / 2, SD |huge − 30| / 2. The whole image's
	// other values are negligible beside a huge one of 1e150 or more: mean huge / 8, SD
	// |huge| √7 / 8 (within 1e-12).
	const double top = std::numeric_limits<double>::max();
	// Squaring 1e150 still fits a double, but squaring 1e160 or more overflows to infinity, so a
	// plain sum of squares would fail from the second value on. The negative values put the huge
	// voxel at the minimum instead of the maximum.
	for (const double huge : {1e150, 1e160, 1e300, -1e300, top, -top})
	{
		SCOPED_TRACE(::testing::Message() << "huge value " << huge);
		Fixture f;
		auto values = std::make_shared<TypedImage<double>>(Eigen::Vector3i(4, 2, 1));
		const double v[] = {1, 2, 3, 4, 10, huge, 30, 40};
		std::copy(v, v + 8, values->pointer());
		values->setSpacing({0.5, 2.0, 3.0}, true);
		SharedImageSet image{std::shared_ptr<MemImage>(values)};
		image.setName("CT");
		LabelStatisticsAlgorithm algorithm(&image, {nullptr, f.labels.get()});
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), 0);
		const std::string csv = algorithm.csv();
		EXPECT_EQ(csv.find("nan"), std::string::npos) << csv;
		EXPECT_EQ(csv.find("inf"), std::string::npos) << csv;
		const Statistics whole = algorithm.statistics(0, 0), zero = algorithm.statistics(1, 0);
		const double magnitude = std::abs(huge);
		// With seven values taken as 0, the mean is h / 8 and the variance h² / 8 − h² / 64 = 7h²
		// / 64, whose root is |h| √7 / 8. The tolerance grows with the magnitude because a fixed
		// one would mean nothing at 1e300.
		EXPECT_NEAR(whole.mean, huge / 8, 1e-12 * magnitude);
		EXPECT_NEAR(whole.standardDeviation, magnitude / 8 * std::sqrt(7.0), 1e-12 * magnitude);
		EXPECT_NEAR(zero.mean, huge / 2 + 15, 1e-12 * magnitude);
		EXPECT_NEAR(zero.standardDeviation, magnitude / 2, 1e-12 * magnitude);
		EXPECT_EQ(zero.minimum, std::min(huge, 30.0));
		EXPECT_EQ(zero.maximum, std::max(huge, 30.0));
		// The labels without the huge value keep theirs: 3, 4 and 10 have SD √(258 / 27).
		EXPECT_DOUBLE_EQ(algorithm.statistics(1, 2).standardDeviation, std::sqrt(258.0 / 27.0));
	}
}
