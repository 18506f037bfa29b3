/*
 * Checks that a label map drawn for the first frame is carried along a moving image sequence by
 * optical flow. One test moves a soft disk and follows the centroid of its label; another moves a
 * texture by whole pixels and compares each pixel with the shifted reference. Both run in two
 * modes: frame to frame, and directly from the reference. The images and labels share size and
 * spacing, and the algorithm works on pointers to them, so they have to outlive it. Inputs that
 * don't fit must be refused both before construction and in compute.
 */
#include "labelmap/LabelMapPropagationAlgorithm.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Quorvane;

namespace
{
	using Labels = TypedImage<uint8_t>;
	// The disk centre in frame k is (22 + 2k, 26 + k). In frame 5 that is (32, 31), which with
	// radius 9 still lies well inside the 64 by 56 image.
	const Eigen::Vector2d start(22.0, 26.0);
	const Eigen::Vector2d velocity(2.0, 1.0);
	constexpr double radius = 9.0;

	/// A bright disk with a soft rim and a little texture, at start + k · velocity in frame k.
	std::unique_ptr<SharedImageSet> movingDisk(int frames, int w, int h)
	{
		auto set = std::make_unique<SharedImageSet>();
		for (int k = 0; k < frames; ++k)
		{
			const Eigen::Vector2d c = start + k * velocity;
			auto image = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const double r = std::hypot(x - c.x(), y - c.y());
					// A logistic edge: 1 deep inside, 0 far outside and 0.5 at exactly the radius.
					// The brightness at the rim is thus about 115, halfway between 40 and 190.
					const double disk = 1.0 / (1.0 + std::exp((r - radius) / 1.2));
					// The pattern is tied to the disk centre and moves with it, so the inside of
					// the disk has structure to track as well. It adds at most 10, and values stay
					// between 40 and 200.
					const double texture = 10.0 * std::sin(0.9 * (x - c.x())) * std::cos(0.7 * (y - c.y()));
					image->at(x, y) = uint8_t(std::clamp(40.0 + disk * (150.0 + texture), 0.0, 255.0));
				}
			image->setSpacing({0.7, 0.7, 1.0}, true);
			set->add(std::shared_ptr<MemImage>(image));
		}
		return set;
	}

	// The same disk as in frame 0, but with a hard edge at the radius and label 4, on the same
	// pixel spacing as the images.
	std::unique_ptr<SharedImageSet> referenceLabels(int w, int h)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				image->at(x, y) = std::hypot(x - start.x(), y - start.y()) <= radius ? 4 : 0;
		image->setSpacing({0.7, 0.7, 1.0}, true);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(image));
		set->setModality(Data::LABEL);
		return set;
	}

	Eigen::Vector2d centroid(const MemImage& image)
	{
		Eigen::Vector2d sum = Eigen::Vector2d::Zero();
		double n = 0;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				if (image.value(x, y) != 0)
				{
					sum += Eigen::Vector2d(x, y);
					n += 1;
				}
		// An empty frame gives (-1, -1), which is far from any expected centre, so a lost label
		// fails the distance check instead of dividing by zero.
		return n > 0 ? Eigen::Vector2d(sum / n) : Eigen::Vector2d(-1, -1);
	}
}

TEST(LabelMapPropagationAlgorithm, MovingDiskIsCarriedInBothModes)
{
	const int frames = 6;
	auto images = movingDisk(frames, 64, 56);
	auto labels = referenceLabels(64, 56);
	for (bool frameToFrame : {false, true})
	{
		Algorithm* created = nullptr;
		ASSERT_TRUE(LabelMapPropagationAlgorithm::createCompatible(DataList({images.get(), labels.get()}), &created));
		std::unique_ptr<LabelMapPropagationAlgorithm> algorithm(static_cast<LabelMapPropagationAlgorithm*>(created));
		Properties settings;
		// The mode goes in by its settings key here; the test with whole pixel shifts uses the
		// setter instead.
		settings.setParam("frameToFrame", frameToFrame);
		algorithm->configure(&settings);
		algorithm->compute();
		ASSERT_EQ(algorithm->status(), 0);
		auto output = algorithm->takeOutput().extractFirstImage();
		ASSERT_TRUE(output);
		ASSERT_EQ(output->size(), frames);
		EXPECT_EQ(output->modality(), Data::LABEL);
		for (int k = 0; k < frames; ++k)
		{
			const Eigen::Vector2d expected = start + k * velocity;
			const Eigen::Vector2d got = centroid(*output->mem(k));
			EXPECT_LT((got - expected).norm(), 1.0) << "frame " << k << (frameToFrame ? " frame to frame" : " accumulated");
			// Labels must be picked and never averaged: blending 4 with background would give
			// values such as 2 along the rim.
			for (size_t i = 0; i < output->mem(k)->elementCount(); ++i)
				ASSERT_TRUE(output->mem(k)->valueAt(i) == 0 || output->mem(k)->valueAt(i) == 4);
		}
		Properties written;
		algorithm->configuration(&written);
		bool reversed = false;
		// The flow settings are written as a nested block, and its reversed flag must be on in
		// either mode. The variable starts as false, so the value has to come from the record.
		ASSERT_NE(written.subProperties("Optical Flow"), nullptr);
		EXPECT_TRUE(written.subProperties("Optical Flow")->param("computeReversed", reversed));
		EXPECT_TRUE(reversed);
	}
}

TEST(LabelMapPropagationAlgorithm, RefusesLabelsThatDoNotFitTheFlow)
{
	auto images = movingDisk(3, 64, 56);
	auto labels = referenceLabels(32, 32);
	EXPECT_FALSE(LabelMapPropagationAlgorithm::createCompatible(DataList({images.get(), labels.get()}), nullptr));
	// Constructing directly goes around createCompatible, so compute has to find the size mismatch
	// on its own.
	LabelMapPropagationAlgorithm algorithm(images.get(), labels.get());
	algorithm.compute();
	EXPECT_EQ(algorithm.status(), 1);

	// These labels fit the image, so the single frame is the only reason to refuse: there is no
	// motion to follow.
	auto single = movingDisk(1, 64, 56);
	auto fitting = referenceLabels(64, 56);
	EXPECT_FALSE(LabelMapPropagationAlgorithm::createCompatible(DataList({single.get(), fitting.get()}), nullptr));
}

namespace
{
	/// A smooth texture that fills the frame, moved by `shift` pixels.
	std::shared_ptr<MemImage> shiftedTexture(int w, int h, const Eigen::Vector2i& shift)
	{
		auto image = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				// Subtracting the shift from the coordinates moves the pattern without resampling.
				// For whole pixels each frame is an exact copy wherever the frames overlap.
				const double u = x - shift.x(), v = y - shift.y();
				// The two waves add at most 40 and 30 to 120, so values stay between 50 and 190
				// and the clamp never flattens the texture.
				const double value = 120.0 + 40.0 * std::sin(0.9 * u + 0.3 * v) * std::cos(0.55 * v - 0.2 * u) +
									 30.0 * std::sin(0.3 * u + 1.1) * std::sin(0.43 * v + 0.5);
				image->at(x, y) = uint8_t(std::clamp(value, 0.0, 255.0));
			}
		// Unequal spacing in x and y would expose a mix-up of the axes, or of pixels and
		// millimetres.
		image->setSpacing({0.7, 1.2, 1.0}, true);
		return image;
	}

	/// Label 7 on every border pixel, a block of 2 inside, a block of 3 on the left border and a
	/// block of 5 in the bottom right corner.
	uint8_t propagationReference(int x, int y, int w, int h)
	{
		// The border is tested first and wins over the blocks: label 3 really covers x 1 to 5, and
		// label 5 covers x 56 to 62 and y 50 to 54 in a 64 by 56 image.
		if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
			return 7;
		if (x >= 20 && x <= 34 && y >= 15 && y <= 27)
			return 2;
		if (x <= 5 && y >= 30 && y <= 40)
			return 3;
		return uint8_t(x >= w - 8 && y >= h - 6 ? 5 : 0);
	}
}

TEST(LabelMapPropagationAlgorithm, ZeroAndWholePixelMotionsCarryEveryLabelExactly)
{
	// Frame k of the sequence is the texture moved by k · shift; the propagated frame k is the
	// reference moved alike, 0 where its source lies outside the frame. The optical flow of such
	// frames is the shift up to a few hundredths of a pixel (zero flow: identical frames).
	const int w = 64, h = 56, frames = 4;
	struct Case
	{
		const char* name;
		Eigen::Vector2i shift;
	};
	const std::vector<Case> cases = {
		{"identical frames", {0, 0}}, {"+1 px in x", {1, 0}},  {"-1 px in x", {-1, 0}}, {"+1 px in y", {0, 1}},
		{"-1 px in y", {0, -1}},	  {"+3 px in x", {3, 0}},  {"-3 px in x", {-3, 0}}, {"+3 px in y", {0, 3}},
		{"-3 px in y", {0, -3}},
	};
	for (const Case& test : cases)
	{
		auto images = std::make_unique<SharedImageSet>();
		for (int k = 0; k < frames; ++k)
			images->add(shiftedTexture(w, h, k * test.shift));
		auto reference = std::make_shared<Labels>(Eigen::Vector3i(w, h, 1));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
				reference->at(x, y) = propagationReference(x, y, w, h);
		reference->setSpacing({0.7, 1.2, 1.0}, true);
		SharedImageSet labels{std::shared_ptr<MemImage>(reference)};
		labels.setModality(Data::LABEL);
		// Going frame to frame, small flow errors could add up over three steps, so exactness is
		// demanded of both modes.
		for (bool frameToFrame : {false, true})
		{
			SCOPED_TRACE(std::string(test.name) + (frameToFrame ? ", frame to frame" : ", from the reference"));
			LabelMapPropagationAlgorithm algorithm(images.get(), &labels);
			algorithm.setFrameToFrame(frameToFrame);
			algorithm.compute();
			ASSERT_EQ(algorithm.status(), 0);
			auto output = algorithm.takeOutput().extractFirstImage();
			ASSERT_TRUE(output);
			ASSERT_EQ(output->size(), frames);
			for (int k = 0; k < frames; ++k)
			{
				const MemImage& got = *output->mem(k);
				int wrong = 0;
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						// With +3 px in x, frame 3 looks 9 pixels to the left: columns 0 to 8 have
						// no source and expect 0, and column 9 shows the left border with label 7.
						const int sx = x - k * test.shift.x(), sy = y - k * test.shift.y();
						const int expected = sx >= 0 && sx < w && sy >= 0 && sy < h ? propagationReference(sx, sy, w, h) : 0;
						wrong += got.value(x, y) != expected;
					}
				// Wrong pixels are counted first, so a bad frame gives one message with its extent
				// and not thousands of them.
				EXPECT_EQ(wrong, 0) << "frame " << k;
			}
		}
	}
}
