// Numbers that the library writes to files and messages read the same whatever the C++ global
// locale of the program that embeds it: a point before the fraction, no digit grouping. Each
// site is run under a German and a Turkish global locale and must give the text it gives in the
// "C" locale, written out here by hand.

#include "graph/MessageText.h"
#include "interactive/LabelingAlgorithm.h"
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "measurement/FiducialExtractionAlgorithm.h"
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "sdk/core/Geometry.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/numerics/SparseSolver.h"
#include "specialised/HistogramIntensityClusteringAlgorithm.h"
#include "tests/measurement/ProfileVolume.h"
#include "tests/support/UserLocale.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	/// Values    1  2  3  4      labels 1 1 2 2
	///          10 20 30 40             2 0 0 5     (int16, 0.5 × 2 mm pixels)
	std::string labelStatisticsCsv(int precision, int formatting)
	{
		auto values = std::make_shared<TypedImage<int16_t>>(Eigen::Vector3i(4, 2, 1));
		const int16_t v[] = {1, 2, 3, 4, 10, 20, 30, 40};
		std::copy(v, v + 8, values->pointer());
		// Each pixel covers 0.5 × 2 = 1 mm², so in the expected tables the area equals the pixel
		// count, for example 3 for label 2. The third spacing, 3, does not show in them.
		values->setSpacing({0.5, 2.0, 3.0}, true);
		SharedImageSet image{std::shared_ptr<MemImage>(values)};
		image.setName("MR");
		auto map = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(4, 2, 1));
		// Label 2 runs over both rows and takes the values 3, 4 and 10: mean 17 / 3 = 5.66667, and
		// the SD divides by the count, sqrt(28.6667 / 3) = 3.09121. Labels 3 and 4 do not occur,
		// and the expected table has no row for them.
		const uint8_t l[] = {1, 1, 2, 2, 2, 0, 0, 5};
		std::copy(l, l + 8, map->pointer());
		map->setSpacing({0.5, 2.0, 3.0}, true);
		SharedImageSet labels{std::shared_ptr<MemImage>(map)};
		labels.setName("seg");
		labels.setModality(Data::LABEL);
		LabelStatisticsAlgorithm algorithm(&image, {nullptr, &labels});
		// Notation 0 counts significant digits (17 / 3 at precision 6 is 5.66667), while 1 and 2
		// count digits after the point: 1.5 becomes 1.500 at precision 3 and 1.50e+00 at precision
		// 2.
		algorithm.p_floatPrecision.setValue(precision);
		algorithm.p_floatFormatting.setValue(formatting);
		algorithm.compute();
		return algorithm.csv();
	}

	/// The messages logged at `level` or above while `run` runs, one per line.
	std::string logged(int level, const std::function<void()>& run)
	{
		Log::Capture capture(level);
		run();
		std::string text;
		for (const auto& m : capture.messages())
			text += m.text + "\n";
		return text;
	}

	/// An iterative solver that reports a missed tolerance as the solvers do.
	class MissedTolerance : public IterativeSparseSolver
	{
	public:
		MissedTolerance() : IterativeSparseSolver(3, 0.25f) {}
		std::string name() const override { return "missed tolerance"; }
		std::string failureAfter(int iterations, double error)
		{
			// Set before finish(), whose outcome failure() then returns as text; no system has to
			// be solved for it.
			setReportFailures(false);
			finish(iterations, error, false);
			return failure();
		}
	};
}

TEST(NumbersUnderGlobalLocale, FilesAndMessagesKeepThePointAndNoGrouping)
{
	struct Case
	{
		const char* site;
		// A callable rather than a finished string: the cases are built before any locale is set,
		// so the text must be produced later, inside the loop, or it would be written under the
		// starting locale.
		std::function<std::string()> text;
		/// Texts the result must hold, as written in the "C" locale.
		std::vector<std::string> expected;
	};
	// Fractions show a wrong decimal mark, and the counts 12345 and 1234 show grouping: German
	// formatting would turn the graph message into "residual 0,5 after 12.345 steps".
	const std::vector<Case> cases = {
		{"label statistics table, default notation", [] { return labelStatisticsCsv(6, 0); },
		 {";Label;Minimum;Maximum;Mean;SD;Area (mm\xc2\xb2);#Pixels\n"
		  "MR;--;1;40;13.75;13.7727;8;8\n"
		  "seg;0;20;30;25;5;2;2\n"
		  "seg;1;1;2;1.5;0.5;2;2\n"
		  "seg;2;3;10;5.66667;3.09121;3;3\n"
		  "seg;5;40;40;40;0;1;1\n"}},
		{"label statistics table, fixed notation", [] { return labelStatisticsCsv(3, 1); },
		 {"\nseg;1;1.000;2.000;1.500;0.500;2.000;2\n"}},
		{"label statistics table, scientific notation", [] { return labelStatisticsCsv(2, 2); },
		 {"\nseg;1;1.00e+00;2.00e+00;1.50e+00;5.00e-01;2.00e+00;2\n"}},
		{"graph messages", [] { return text("residual ", 0.5, " after ", 12345, " steps"); },
		 {"residual 0.5 after 12345 steps"}},
		{"labelling statistics in the log",
		 []
		 {
			 auto values = std::make_shared<TypedImage<float>>(Eigen::Vector3i(4, 2, 1));
			 for (int i = 0; i < 8; ++i)
				 values->pointer()[i] = float(i + 1);
			 values->setSpacing({0.5, 2.0, 1.0}, true);
			 SharedImageSet image{std::shared_ptr<MemImage>(values)};
			 auto map = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(4, 2, 1));
			 // Label 1 covers the values 1 to 4: mean 2.5, std sqrt(1.25) = 1.11803, snr 2.5 /
			 // 1.11803 = 2.23607. Label 3 covers 6 and 7 and is expected on the line "2:", so that
			 // number counts the labels found and is not the stored value.
			 const uint8_t l[] = {1, 1, 1, 1, 0, 3, 3, 0};
			 std::copy(l, l + 8, map->pointer());
			 map->setSpacing({0.5, 2.0, 1.0}, true);
			 SharedImageSet labels{std::shared_ptr<MemImage>(map)};
			 labels.setModality(Data::LABEL);
			 LabelingAlgorithm algorithm(image, &labels);
			 return logged(Log::Results, [&] { algorithm.statistics(labels.get(0)); });
		 },
		 {"2 labels comprising 6 of 8 pixels (75%)\n",
		  "1: 4 pixels (50%), 4 mm2, mean 2.5, std 1.11803, min 1, max 4, snr 2.23607\n",
		  "2: 2 pixels (25%), 2 mm2, mean 6.5, std 0.5, min 6, max 7, snr 13\n"}},
		{"fiducial extraction's largest region and marker",
		 []
		 {
			 // 5 × 4 × 3 pixels of 0.5 mm span 2.5 × 2 × 1.5 mm; the largest side, 2.5, is the
			 // expected maximum of both settings.
			 ImageDescriptor descriptor(PixelType::Short, 5, 4, 3);
			 descriptor.setSpacing({0.5, 0.5, 0.5}, true);
			 SharedImage image(descriptor);
			 FiducialExtractionAlgorithm algorithm(&image, FiducialExtractionAlgorithm::ThreeDimensional);
			 Properties properties;
			 algorithm.configuration(&properties);
			 std::string text;
			 for (const char* key : {"roiSize", "diameter"})
				 for (const auto& a : properties.paramAttributes(key))
					 text += std::string(key) + " " + a.name + " " + a.value + "\n";
			 return text;
		 },
		 {"roiSize max 2.5\n", "diameter max 2.5\n"}},
		{"line meeting no threshold crossing",
		 []
		 {
			 // The line runs along x through all four samples, whose smallest and largest values
			 // give the expected range [0.5:1.5].
			 auto set = Testing::profileVolume<float>({0.5, 0.75, 1.5, 1.25});
			 LineToIsosurfaceIntersectionAlgorithm algorithm(*set);
			 algorithm.setLineInPixelCoordinates(Geometry::LineSegment({0, 1, 1}, {3, 1, 1}));
			 return logged(Log::Info, [&] { algorithm.compute(); });
		 },
		 {"No intersection found: range of values on path: [0.5:1.5]"}},
		{"histogram clustering's refused setting",
		 []
		 {
			 auto values = std::make_shared<TypedImage<float>>(Eigen::Vector3i(4, 2, 1));
			 SharedImageSet image{std::shared_ptr<MemImage>(values)};
			 HistogramIntensityClusteringAlgorithm algorithm(image);
			 algorithm.minMaxRatio.setValue(0.5);
			 return logged(Log::Error, [&] { algorithm.compute(); });
		 },
		 {"minMaxRatio (peak over valley) must be at least 1, got: 0.5"}},
		{"iterative solver's missed tolerance", [] { return MissedTolerance().failureAfter(1234, 0.5); },
		 {"stopped after 1234 iterations at relative residual 0.5, above the tolerance 0.25"}},
	};
	std::vector<std::string> missing;
	for (const std::string& locale : TestSupport::userLocales)
	{
		// Lives for one pass of the loop, so it covers every case run below and is gone before the
		// next locale is tried.
		TestSupport::GlobalLocale global(locale);
		if (!global.active())
		{
			missing.push_back(locale);
			continue;
		}
		for (const Case& c : cases)
		{
			SCOPED_TRACE(locale + ", " + c.site);
			const std::string text = c.text();
			for (const std::string& part : c.expected)
				EXPECT_NE(text.find(part), std::string::npos) << "'" << part << "' not in:\n" << text;
		}
	}
	// Reached only after the installed locales have been checked. A failed expectation from them
	// still counts as a failure, since GoogleTest does not let a skip hide it.
	if (!missing.empty())
		GTEST_SKIP() << TestSupport::missingLocales(missing);
}
