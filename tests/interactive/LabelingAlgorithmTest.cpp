// The labeling algorithm: label-set normalisation, selection test and per-label statistics.
#include "interactive/LabelingAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Quorvane;

namespace
{
	// Wraps one image as a one-frame set. Ownership moves from the unique pointer into a shared
	// one, so the set keeps the frame alive after the caller's pointer is gone. The modality
	// matters for label maps: createCompatible turns down a second set that is not marked LABEL.
	std::unique_ptr<SharedImageSet> single(std::unique_ptr<MemImage> image, Data::Modality modality = Data::NONE)
	{
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(modality);
		return set;
	}

	// 4 × 2 image of values 1..8 with spacing (0.5, 2, 1); labels: 1 on the first row, 3 on two
	// pixels of the second.
	std::unique_ptr<SharedImageSet> image4x2()
	{
		auto img = TypedImage<float>::create(Eigen::Vector3i(4, 2, 1));
		// Row by row, pixel (x, y) gets 4y + x + 1, so (1, 1) holds 6 and (2, 1) holds 7.
		for (int i = 0; i < 8; ++i)
			img->pointer()[i] = float(i + 1);
		img->setSpacing(Eigen::Vector3d(0.5, 2.0, 1.0), true);
		return single(std::move(img));
	}

	// Same grid and spacing as image4x2, so the two can be paired. Label 2 is left out on purpose
	// of the checks below: results are ordered by the labels present, which puts label 3 second.
	std::unique_ptr<SharedImageSet> labels4x2()
	{
		ImageDescriptor d(PixelType::UByte, 4, 2, 1);
		d.setSpacing(Eigen::Vector3d(0.5, 2.0, 1.0), true);
		auto lab = TypedImage<unsigned char>::zeros(d);
		// Indices 5 and 6 are pixels (1, 1) and (2, 1), where the image holds 6 and 7. Six of the
		// eight pixels carry a label.
		const unsigned char v[8] = {1, 1, 1, 1, 0, 3, 3, 0};
		std::copy(v, v + 8, lab->pointer());
		return single(std::move(lab), Data::LABEL);
	}
}

TEST(LabelingAlgorithm, ScaledLabelSetIsRewrittenToPlainValues)
{
	auto image = image4x2();
	auto labels = labels4x2();
	auto* frame = labels->mem(0);
	// With this shift and scale a stored value v stands for v / 2 − 0.5. Both are set before the
	// algorithm exists because its constructor does the rewriting.
	frame->setShift(0.5);
	frame->setScale(2.0);
	static_cast<TypedImage<unsigned char>*>(frame)->pointer()[0] = 9; // 9 / 2 − 0.5 + 0.5 = 4.5 → 4
	LabelingAlgorithm algorithm(*image, labels.get());
	EXPECT_EQ(frame->shift(), 0.0);
	EXPECT_EQ(frame->scale(), 1.0);
	EXPECT_EQ(frame->value(0, 0), 4);
	EXPECT_EQ(frame->value(1, 0), 0); // 1 / 2 = 0.5 → 0
	EXPECT_EQ(frame->value(1, 1), 1); // 3 / 2 = 1.5 → 1

	// A frame with the default shift and scale has to keep its stored values, so the 3 at (1, 1)
	// must not change.
	auto plain = labels4x2();
	LabelingAlgorithm untouched(*image, plain.get());
	EXPECT_EQ(plain->mem(0)->value(1, 1), 3);
	// Calling compute leaves the status at Unknown.
	untouched.compute();
	EXPECT_EQ(untouched.status(), Algorithm::Unknown);
}

TEST(LabelingAlgorithm, CreateCompatibleTakesAnImageAloneOrWithAFittingLabelMap)
{
	auto image = image4x2();
	auto labels = labels4x2();
	// Fits the image in everything but its modality, so that alone must cause the rejection.
	auto notLabel = labels4x2();
	notLabel->setModality(Data::NONE);
	// The second frame comes from a temporary set; getShared shares its ownership, so the frame
	// outlives that set.
	auto twoFrames = labels4x2();
	twoFrames->add(labels4x2()->getShared(0));
	SharedImageSet empty;
	struct Case
	{
		const char* name;
		DataList data;
		bool accepted;
	};
	const Case cases[] = {
		{"image", {image.get()}, true},
		{"image and labels", {image.get(), labels.get()}, true},
		{"labels not LABEL", {image.get(), notLabel.get()}, false},
		{"frame counts differ", {image.get(), twoFrames.get()}, false},
		{"empty image", {&empty}, false},
		{"nothing", {}, false},
	};
	// A null second argument asks only whether the data fits, without handing back an algorithm.
	for (const auto& c : cases)
		EXPECT_EQ(LabelingAlgorithm::createCompatible(c.data, nullptr), c.accepted) << c.name;
	Algorithm* created = nullptr;
	ASSERT_TRUE(LabelingAlgorithm::createCompatible({image.get(), labels.get()}, &created));
	// The caller owns the algorithm it gets back, hence the unique pointer straight after the
	// call.
	std::unique_ptr<Algorithm> owned(created);
	EXPECT_EQ(static_cast<LabelingAlgorithm*>(created)->labels(), labels.get());
}

TEST(LabelingAlgorithm, StatisticsEntriesPerLabel)
{
	auto image = image4x2();
	auto labels = labels4x2();
	LabelingAlgorithm algorithm(*image, labels.get());
	std::vector<std::vector<double>> out;
	// Each entry holds area, mean, standard deviation, minimum, maximum and mean divided by
	// deviation, in that order. Entries follow the labels present in ascending order, so out[1] is
	// label 3.
	algorithm.statistics(labels->get(0), &out);
	ASSERT_EQ(out.size(), 2u);
	// Label 1: values 1..4, 4 pixels of 0.5 × 2 mm.
	EXPECT_DOUBLE_EQ(out[0][0], 4.0);
	EXPECT_DOUBLE_EQ(out[0][1], 2.5);
	// The squared deviations are divided by the pixel count: (2.25 + 0.25 + 0.25 + 2.25) / 4 =
	// 1.25.
	EXPECT_NEAR(out[0][2], std::sqrt(1.25), 1e-12);
	EXPECT_DOUBLE_EQ(out[0][3], 1.0);
	EXPECT_DOUBLE_EQ(out[0][4], 4.0);
	EXPECT_NEAR(out[0][5], 2.5 / std::sqrt(1.25), 1e-12);
	// Label 3: values 6 and 7.
	EXPECT_DOUBLE_EQ(out[1][0], 2.0);
	EXPECT_DOUBLE_EQ(out[1][1], 6.5);
	EXPECT_DOUBLE_EQ(out[1][2], 0.5);
}

TEST(LabelingAlgorithm, StatisticsLogASummaryAndOneLinePerLabel)
{
	auto image = image4x2();
	auto labels = labels4x2();
	LabelingAlgorithm algorithm(*image, labels.get());
	// The capture has to exist before the call whose lines it collects.
	Log::Capture capture;
	algorithm.statistics(labels->get(0));
	const auto messages = capture.messages();
	ASSERT_EQ(messages.size(), 3u);
	EXPECT_EQ(messages[0].text, "2 labels comprising 6 of 8 pixels (75%)");
	EXPECT_EQ(messages[1].text, "1: 4 pixels (50%), 4 mm2, mean 2.5, std 1.11803, min 1, max 4, snr 2.23607");
	// The leading 2 is the position in the list, not the label value, which is 3.
	EXPECT_EQ(messages[2].text.substr(0, 30), "2: 2 pixels (25%), 2 mm2, mean");
	EXPECT_EQ(messages[0].level, Log::Results);
	EXPECT_EQ(messages[0].category, "");
}

TEST(LabelingAlgorithm, StatisticsStaySilentForMissingOrForeignFrames)
{
	auto image = image4x2();
	LabelingAlgorithm algorithm(*image);
	std::vector<std::vector<double>> out;
	algorithm.statistics(nullptr, &out);
	// Three pixels wide against the image's four, so the grids do not match.
	SharedImage wrongGrid(ImageDescriptor(PixelType::UByte, 3, 2, 1));
	algorithm.statistics(&wrongGrid, &out);
	// This one has the right size but 16-bit pixels. It is checked through the log, the two calls
	// above through the output vector.
	SharedImage wrongType(ImageDescriptor(PixelType::UShort, 4, 2, 1));
	Log::Capture capture;
	algorithm.statistics(&wrongType);
	EXPECT_TRUE(out.empty());
	EXPECT_TRUE(capture.messages().empty());

	// No labelled voxel: a summary of nothing and no per-label line.
	ImageDescriptor d(PixelType::UByte, 4, 2, 1);
	d.setSpacing(Eigen::Vector3d(0.5, 2.0, 1.0), true);
	SharedImage zeros(d);
	algorithm.statistics(&zeros);
	ASSERT_EQ(capture.messages().size(), 1u);
	EXPECT_EQ(capture.messages()[0].text, "0 labels comprising 0 of 8 pixels (0%)");
}

TEST(LabelingAlgorithm, SummaryPrintsLargeTotalsAsIntegers)
{
	auto img = TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 2048, 2048, 1));
	auto image = single(std::move(img));
	auto lab = TypedImage<unsigned char>::zeros(ImageDescriptor(PixelType::UByte, 2048, 2048, 1));
	// One labelled pixel among 2048 × 2048 = 4194304 gives 100 / 4194304 = 2.38419e-05 percent.
	// The total has seven digits, more than the six a stream prints by default before it switches
	// to an exponent.
	lab->pointer()[5] = 1;
	auto labels = single(std::move(lab), Data::LABEL);
	LabelingAlgorithm algorithm(*image, labels.get());
	Log::Capture capture;
	algorithm.statistics(labels->get(0));
	ASSERT_FALSE(capture.messages().empty());
	EXPECT_EQ(capture.messages()[0].text, "1 labels comprising 1 of 4194304 pixels (2.38419e-05%)");
	ASSERT_EQ(capture.messages().size(), 2u);
	EXPECT_EQ(capture.messages()[1].text.substr(0, 32), "1: 1 pixels (2.38419e-05%), 1 mm");
}

TEST(LabelingAlgorithm, LabelOfNaNValuesKeepsItsEntryAndCount)
{
	// Label 3 covers two NaN values: it stays, with its two pixels and no finite statistics.
	auto image = image4x2();
	auto* values = static_cast<float*>(image->mem()->pointer());
	// Indices 5 and 6 are exactly the pixels of label 3, so that label has no finite value left
	// while label 1 is unaffected.
	values[5] = values[6] = std::nanf("");
	auto labels = labels4x2();
	LabelingAlgorithm algorithm(*image, labels.get());
	std::vector<std::vector<double>> out;
	algorithm.statistics(labels->get(0), &out);
	ASSERT_EQ(out.size(), 2u);
	EXPECT_DOUBLE_EQ(out[1][0], 2.0); // two pixels of 0.5 × 2 mm
	EXPECT_TRUE(std::isnan(out[1][1]));
	Log::Capture capture;
	algorithm.statistics(labels->get(0));
	ASSERT_FALSE(capture.messages().empty());
	EXPECT_EQ(capture.messages()[0].text, "2 labels comprising 6 of 8 pixels (75%)");
}
