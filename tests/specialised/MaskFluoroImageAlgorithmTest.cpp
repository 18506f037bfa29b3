/*
 * Checks the masking of fluoroscopy frames on painted images whose exposed area is known from a
 * formula. Helpers paint a frame and create the algorithm for it; compute() attaches its result to
 * that same input frame as a mask, which is then expanded to one value per pixel for comparison.
 * Because the input carries the result, the frame has to outlive the algorithm, and a run that
 * needs an unmasked start gets a newly painted frame.
 */
#include "specialised/MaskFluoroImageAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

using namespace Quorvane;

namespace
{
	// An 8-bit RGB frame: pixel(x, y) gives the three channel values.
	template <typename F>
	std::unique_ptr<SharedImageSet> fluoroFrame(int w, int h, F pixel)
	{
		auto image = TypedImage<unsigned char>::create(Eigen::Vector3i(w, h, 1), 3);
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				// The channel values must lie in 0 to 255, as the cast to a byte wraps others: 300
				// would become 44.
				const Eigen::Vector3i rgb = pixel(x, y);
				for (int c = 0; c < 3; ++c)
					image->at(x, y, 0, c) = static_cast<unsigned char>(rgb[c]);
			}
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
	}

	// An intensifier frame: a bright disc of radius 60 around (100, 80) on black, and a burnt-in
	// red column at x = 5..8.
	std::unique_ptr<SharedImageSet> intensifierFrame()
	{
		return fluoroFrame(200, 160, [](int x, int y) {
			// The column is tested first, but it does not touch the disc, which begins at x = 40.
			if (x >= 5 && x <= 8)
				return Eigen::Vector3i(220, 30, 30);
			const double r = std::hypot(x - 100.0, y - 80.0);
			// The term (x + y) % 7 gives the disc some texture from 150 to 156, for example 155 at
			// its centre, since 180 % 7 = 5. Equal channels keep it grey.
			return r <= 60.0 ? Eigen::Vector3i(150 + (x + y) % 7, 150 + (x + y) % 7, 150 + (x + y) % 7) : Eigen::Vector3i(0, 0, 0);
		});
	}

	// The intensifier frame's disc in grey of `disc` + (x + y) mod 7 on 0, plus `offset`, stored
	// raw as T in three channels (no burnt-in column).
	template <typename T>
	std::unique_ptr<SharedImageSet> offsetIntensifierFrame(double offset, double disc)
	{
		auto image = TypedImage<T>::create(Eigen::Vector3i(200, 160, 1), 3);
		for (int y = 0; y < 160; ++y)
			for (int x = 0; x < 200; ++x)
			{
				const double r = std::hypot(x - 100.0, y - 80.0);
				// Summed in double, which holds these values exactly. Floats near 3.2e9 are 256
				// apart, so a disc of 60 to 66 above the offset would round to the background.
				const double value = offset + (r <= 60.0 ? disc + (x + y) % 7 : 0.0);
				for (int c = 0; c < 3; ++c)
					image->at(x, y, 0, c) = static_cast<T>(value);
			}
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
	}

	// Returns null for a frame without a mask, which is how the tests tell that nothing was
	// attached.
	std::unique_ptr<TypedImage<std::uint8_t>> fluoroMaskOf(const SharedImageSet& set)
	{
		const SharedImage& frame = *set.get(0);
		return frame.mask() ? frame.mask()->createExplicitMask(frame) : nullptr;
	}

	// Goes through createCompatible so that its acceptance of the frame is tested too. The caller
	// owns the result.
	std::unique_ptr<MaskFluoroImageAlgorithm> fluoroAlgorithm(SharedImageSet& set)
	{
		DataList list;
		list.add(&set);
		Algorithm* algorithm = nullptr;
		EXPECT_TRUE(MaskFluoroImageAlgorithm::createCompatible(list, &algorithm));
		return std::unique_ptr<MaskFluoroImageAlgorithm>(static_cast<MaskFluoroImageAlgorithm*>(algorithm));
	}
}

TEST(MaskFluoroImageAlgorithm, ConstructorRadiusRangeAndParameterChecks)
{
	auto wide = fluoroFrame(512, 400, [](int, int) { return Eigen::Vector3i(0, 0, 0); });
	MaskFluoroImageAlgorithm algorithm(*wide->get(0));
	// The constructor derives this range from the 512 x 400 frame, while the default stays (-1,
	// -1). Setting that default pair by hand is one of the refused cases below.
	EXPECT_EQ(algorithm.radiusRange.value, Eigen::Vector2i(133, 210));
	EXPECT_EQ(algorithm.radiusRange.defaultValue, Eigen::Vector2i(-1, -1));

	struct Case
	{
		int factor, margin;
		Eigen::Vector2i radii;
		int mode;
	};
	// Each case spoils a single setting and leaves the others valid: negative factor, negative
	// margin, reversed radii, negative radii, and a mode outside the enumeration.
	for (const Case& c : {Case{-1, 3, {133, 210}, 0}, Case{1, -1, {133, 210}, 0}, Case{1, 3, {210, 133}, 0},
						  Case{1, 3, {-1, -1}, 0}, Case{1, 3, {133, 210}, 2}})
	{
		MaskFluoroImageAlgorithm invalid(*wide->get(0));
		invalid.downsampleFactor.setValue(c.factor);
		invalid.margin.setValue(c.margin);
		invalid.radiusRange.setValue(c.radii);
		invalid.mode.setValue(MaskFluoroImageAlgorithm::Mode(c.mode));
		invalid.compute();
		EXPECT_EQ(invalid.status(), Algorithm::Error);
		// The frame is shared by all cases, so this also shows that no earlier refused run left a
		// mask behind.
		EXPECT_FALSE(wide->get(0)->mask());
	}

	// The same image is added twice, so the number of frames is the only thing that can cause the
	// refusal.
	SharedImageSet twoFrames;
	twoFrames.add(wide->getShared(0));
	twoFrames.add(wide->getShared(0));
	DataList list;
	list.add(&twoFrames);
	EXPECT_FALSE(MaskFluoroImageAlgorithm::createCompatible(list, nullptr));
}

TEST(MaskFluoroImageAlgorithm, IntensifierDiscWithinAPixelForEachDownsampling)
{
	// The frame as bytes, and a disc of 60 (a contrast float loses beyond 2^24) on true values
	// near 3.2e9 and -2e9 stored raw as 32-bit integers.
	struct Storage
	{
		const char* name;
		std::function<std::unique_ptr<SharedImageSet>()> frame;
	};
	const Storage storages[] = {
		{"8-bit RGB with a burnt-in column", [] { return intensifierFrame(); }},
		{"uint32 at 3.2e9", [] { return offsetIntensifierFrame<std::uint32_t>(3.2e9, 60.0); }},
		{"int32 at -2e9", [] { return offsetIntensifierFrame<std::int32_t>(-2e9, 60.0); }},
	};
	for (const Storage& storage : storages)
		for (const int factor : {0, 1, 2})
		{
			SCOPED_TRACE(storage.name);
			// A new frame for each run, because compute() leaves its mask on the frame. Factor 0
			// is accepted, unlike the -1 refused above.
			auto set = storage.frame();
			// The raw bytes are kept to show that compute() adds a mask without touching the
			// pixels.
			std::vector<unsigned char> before(set->mem(0)->descriptor().byteSize());
			std::memcpy(before.data(), set->mem(0)->pointer(), before.size());
			auto algorithm = fluoroAlgorithm(*set);
			// No margin, so the mask's edge can be compared with the radius of 60 itself.
			algorithm->margin.setValue(0);
			algorithm->downsampleFactor.setValue(factor);
			algorithm->compute();
			ASSERT_EQ(algorithm->status(), Algorithm::Success);
			auto mask = fluoroMaskOf(*set);
			ASSERT_TRUE(mask) << factor;
			// Pixels within this distance of the edge are not judged: radii 59 to 61, or 58 to 62
			// for factor 2, where one cell of the reduced grid covers two pixels.
			const double tolerance = factor == 2 ? 2.0 : 1.0;
			int wrong = 0;
			for (int y = 0; y < 160; ++y)
				for (int x = 0; x < 200; ++x)
				{
					const double r = std::hypot(x - 100.0, y - 80.0);
					// Counts gaps inside the disc and masked pixels outside it. The burnt-in
					// column is at least 92 pixels from the centre, so including it would count as
					// wrong.
					if ((r < 60.0 - tolerance && !mask->at(x, y)) || (r > 60.0 + tolerance && mask->at(x, y)))
						++wrong;
				}
			EXPECT_EQ(wrong, 0) << "factor " << factor;
			EXPECT_EQ(std::memcmp(before.data(), set->mem(0)->pointer(), before.size()), 0);
		}
}

TEST(MaskFluoroImageAlgorithm, MarginShrinksTheDiscAndABlankFrameGetsNoMask)
{
	auto set = intensifierFrame();
	auto algorithm = fluoroAlgorithm(*set);
	algorithm->margin.setValue(10);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::Success);
	auto mask = fluoroMaskOf(*set);
	ASSERT_TRUE(mask);
	// A margin of 10 takes the radius from 60 to 50; the probes at 48 and 52 lie two pixels on
	// either side of the new edge.
	EXPECT_TRUE(mask->at(100, 80 + 48));
	EXPECT_FALSE(mask->at(100, 80 + 52));

	// A uniform frame has no disc to find. That counts as success without a mask, not as an error.
	auto blank = fluoroFrame(200, 160, [](int, int) { return Eigen::Vector3i(40, 40, 40); });
	auto none = fluoroAlgorithm(*blank);
	none->compute();
	EXPECT_EQ(none->status(), Algorithm::Success);
	EXPECT_FALSE(blank->get(0)->mask());
}

TEST(MaskFluoroImageAlgorithm, FlatFieldCutsOverlayColumnsAndKeepsOneExposedRegion)
{
	// Grey content below three black rows, a red overlay in columns 0..7 and an isolated bright
	// speck in the black rows; one-channel frames have no colour to cut.
	auto set = fluoroFrame(60, 40, [](int x, int y) {
		// Rows 1 and 2 stay black and separate the speck at (30, 0) from the content, so it is a
		// region of its own and must be dropped.
		if (y < 3)
			return x == 30 && y == 0 ? Eigen::Vector3i(200, 200, 200) : Eigen::Vector3i(0, 0, 0);
		// The overlay covers only rows 21 to 39, yet the expected mask loses columns 0 to 7 over
		// the full height: an overlay cuts whole columns.
		if (x <= 7 && y > 20)
			return Eigen::Vector3i(250, 20, 20);
		return Eigen::Vector3i(90 + x, 90 + x, 90 + x);
	});
	// Has to exist before compute() runs, or the message checked at the end would be missed.
	Log::Capture capture(Log::Info);
	auto algorithm = fluoroAlgorithm(*set);
	algorithm->mode.setValue(MaskFluoroImageAlgorithm::FlatField);
	algorithm->compute();
	ASSERT_EQ(algorithm->status(), Algorithm::Success);
	auto mask = fluoroMaskOf(*set);
	ASSERT_TRUE(mask);
	for (int y = 0; y < 40; ++y)
		for (int x = 0; x < 60; ++x)
			EXPECT_EQ(mask->at(x, y) != 0, y >= 3 && x >= 8) << x << "," << y;
	// Column 7 is the last one of the overlay, which agrees with the mask starting at x = 8.
	EXPECT_TRUE(capture.contains("Upper bound is 7"));
}
