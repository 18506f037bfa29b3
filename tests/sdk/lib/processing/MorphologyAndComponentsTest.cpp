// Morphology, connected components, value replacement, thresholding, flipping, label statistics.
#include "sdk/lib/processing/ConnectedComponentsAlgorithm.h"
#include "sdk/lib/processing/ConnectivityAnalysis.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/LabelStatistics.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"
#include "sdk/lib/processing/ReplaceValuesAlgorithm.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Quorvane;

namespace
{
	using Image8 = TypedImage<unsigned char>;

	// Builds a one-channel volume by calling value at each voxel, x fastest. Results are cast to
	// unsigned char, so predicates give 0 or 1 and numbers must stay within 0 to 255 to survive.
	std::unique_ptr<Image8> grid(int w, int h, int d, const std::function<int(int, int, int)>& value)
	{
		auto img = Image8::create(Eigen::Vector3i(w, h, d));
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					img->at(x, y, z) = (unsigned char)value(x, y, z);
		return img;
	}

	// Counts elements rather than voxels; the two agree here because the images passed in have one
	// channel.
	int count(const MemImage& img, double value)
	{
		int n = 0;
		for (size_t i = 0; i < img.elementCount(); ++i)
			n += img.valueAt(i) == value;
		return n;
	}
}

TEST(MorphologicalOperations, ElementShapesGrowASinglePointAsExpected)
{
	// One voxel dilated by radius 2: a 5 × 5 square, a diamond of 13, a disc of 13 in 2D; a
	// 5 × 5 × 5 cube, an octahedron of 25 and a ball of 33 in 3D.
	struct Case
	{
		// A single slice makes the 2D case; nine slices leave room for the element along z.
		int slices;
		int distance;
		int expected;
	};
	const Case cases[] = {
		{1, MorphologicalOperationsAlgorithm::Chebyshev, 25}, {1, MorphologicalOperationsAlgorithm::Manhattan, 13},
		{1, MorphologicalOperationsAlgorithm::Euclidean, 13}, {9, MorphologicalOperationsAlgorithm::Chebyshev, 125},
		{9, MorphologicalOperationsAlgorithm::Manhattan, 25}, {9, MorphologicalOperationsAlgorithm::Euclidean, 33},
	};
	for (const auto& c : cases)
	{
		// The point lies at 4 of 0 to 8, so radius 2 reaches 2 to 6 and nothing is clipped. Ball
		// by slices: 13 in the middle, 9 on each side, 1 at each end, 33 in all. The value 7 must
		// spread unchanged.
		const int mid = c.slices / 2;
		auto point = grid(9, 9, c.slices, [&](int x, int y, int z) { return x == 4 && y == 4 && z == mid ? 7 : 0; });
		auto grown = MorphologicalOperationsAlgorithm::apply(*point, MorphologicalOperationsAlgorithm::Dilation, 2,
															 c.distance);
		EXPECT_EQ(count(*grown, 7), c.expected) << c.slices << " " << c.distance;
	}
}

TEST(MorphologicalOperations, ErosionOpeningAndClosingOnASquare)
{
	// A 6 × 6 square with a one-pixel hole and a lone pixel outside.
	auto img = grid(12, 12, 1,
					[](int x, int y, int)
					{
						// The square covers 3 to 8 on both axes and stays clear of the frame, so
						// border handling does not affect its erosion.
						const bool square = x >= 3 && x < 9 && y >= 3 && y < 9 && !(x == 5 && y == 5);
						return square || (x == 0 && y == 11) ? 1 : 0;
					});
	using M = MorphologicalOperationsAlgorithm;
	auto eroded = M::apply(*img, M::Erosion, 1, M::Chebyshev);
	EXPECT_EQ(count(*eroded, 1), 7); // the inner 4 × 4 minus the 3 × 3 around the hole
	auto opened = M::apply(*img, M::Opening, 1, M::Chebyshev);
	EXPECT_EQ(opened->value(0, 11), 0);       // the lone pixel is gone
	// Erosion keeps (7, 7), whose dilation covers 6 to 8 and restores this corner. The near corner
	// (3, 3) would not do: it needs (4, 4), which erosion removes because the hole touches it.
	EXPECT_EQ(opened->value(8, 8), 1);        // the square's far corner stays
	// Dilation widens the square to 2 to 9 and covers the hole; the erosion after it takes the
	// outer ring off again, so (2, 2) returns to 0.
	auto closed = M::apply(*img, M::Closing, 1, M::Chebyshev);
	EXPECT_EQ(closed->value(5, 5), 1);        // the hole is filled
	EXPECT_EQ(closed->value(2, 2), 0);        // the square does not grow
}

TEST(MorphologicalOperations, AlgorithmRunsInPlaceOrIntoACopyAndRefusesBadSettings)
{
	SharedImageSet set(std::shared_ptr<MemImage>(grid(5, 5, 1, [](int x, int y, int) { return x == 2 && y == 2; })));
	// By default the result goes into a new image. No distance is set, so the 9 pixels expected
	// below also pin the default element to the 3 × 3 square.
	MorphologicalOperationsAlgorithm copy(&set);
	copy.setOpMode(MorphologicalOperationsAlgorithm::Dilation);
	copy.setOpSize(1);
	copy.compute();
	EXPECT_EQ(copy.status(), Algorithm::Success);
	auto out = copy.takeOutput().extractFirstImage();
	ASSERT_TRUE(out);
	EXPECT_EQ(count(*out->mem(0), 1), 9);
	EXPECT_EQ(count(*set.mem(0), 1), 1);

	// This run needs the set still holding its single pixel, as the copying run left it. No mode
	// is set either: growth to 9 shows that dilation is the default.
	MorphologicalOperationsAlgorithm inPlace(&set);
	inPlace.setInPlace(true);
	inPlace.setOpSize(1);
	inPlace.compute();
	EXPECT_EQ(count(*set.mem(0), 1), 9);
	// The result already sits in the input set, so there is no image to hand out.
	EXPECT_TRUE(inPlace.takeOutput().empty());

	MorphologicalOperationsAlgorithm bad(&set);
	// No operation has the number 9; compute() must refuse it through the status.
	bad.setOpMode(9);
	bad.compute();
	EXPECT_EQ(bad.status(), Algorithm::InvalidInput);
}

TEST(MorphologicalOperations, CubeMatchesTheClippedNeighbourhoodExtremum)
{
	// Random two-channel volumes, large enough for the slabs to run in parallel, against the
	// extremum over the cube of each voxel clipped to the frame, computed voxel by voxel.
	const Eigen::Vector3i size(31, 23, 41);
	// The fixed seed gives the same volume on each run, so a failing element index can be
	// reproduced.
	std::mt19937 random(3);
	std::uniform_int_distribution<int> value(0, 250);
	auto source = TypedImage<unsigned char>::create(size, 2);
	for (size_t i = 0; i < source->elementCount(); ++i)
		source->pointer()[i] = (unsigned char)value(random);
	// The clipped cube is the product of clipped intervals: one brute-force pass per axis.
	auto extremum = [&](const TypedImage<unsigned char>& source, int radius, bool dilate)
	{
		// Works on a copy, because in is replaced after each pass while the caller's source serves
		// all the cases. The downcast holds since the clone has the element type of its source.
		std::unique_ptr<TypedImage<unsigned char>> in(static_cast<TypedImage<unsigned char>*>(source.clone().release()));
		// Steps in elements, with the two channels interleaved: 2 to the next x, 2 · 31 = 62 to
		// the next y, 62 · 23 = 1426 to the next z.
		const long long stride[3] = {2, 2LL * size.x(), 2LL * size.x() * size.y()};
		for (int axis = 0; axis < 3; ++axis)
		{
			// Each pass writes to a fresh image. Writing into its own input would feed new extrema
			// to later voxels and spread them beyond the radius.
			auto out = TypedImage<unsigned char>::create(size, 2);
			const unsigned char* from = in->pointer();
			// Counts elements in memory order, channel fastest, then x, y and z, so it must
			// advance in step with these nested loops.
			long long e = 0;
			for (int z = 0; z < size.z(); ++z)
				for (int y = 0; y < size.y(); ++y)
					for (int x = 0; x < size.x(); ++x)
						for (int c = 0; c < 2; ++c, ++e)
						{
							const int at = axis == 0 ? x : axis == 1 ? y : z;
							int best = from[e];
							// Clipping keeps the index inside the frame: at position 0 with radius
							// 2 it visits 0 to 2 instead of -2 to 2.
							for (int k = std::max(0, at - radius); k <= std::min(size[axis] - 1, at + radius); ++k)
							{
								// Moves along the current axis only, so the other two coordinates
								// and the channel stay the same.
								const int value = from[e + (k - at) * stride[axis]];
								best = dilate ? std::max(best, value) : std::min(best, value);
							}
							out->pointer()[e] = (unsigned char)best;
						}
			in = std::move(out);
		}
		return in;
	};
	struct Case
	{
		int mode, radius;
	};
	const Case cases[] = {{MorphologicalOperationsAlgorithm::Dilation, 1},
						  {MorphologicalOperationsAlgorithm::Erosion, 2},
						  {MorphologicalOperationsAlgorithm::Closing, 1},
						  {MorphologicalOperationsAlgorithm::Opening, 1}};
	for (const auto& c : cases)
	{
		// Closing starts with a dilation and opening with an erosion; the second pass below is the
		// opposite one.
		const bool dilateFirst = c.mode == MorphologicalOperationsAlgorithm::Dilation ||
								 c.mode == MorphologicalOperationsAlgorithm::Closing;
		auto expected = extremum(*source, c.radius, dilateFirst);
		// Relies on the mode numbers: Opening and Closing must come after the two single-pass
		// modes.
		if (c.mode >= MorphologicalOperationsAlgorithm::Opening)
			expected = extremum(*expected, c.radius, !dilateFirst);
		// Both the copy and the in-place run of the algorithm.
		auto copy = MorphologicalOperationsAlgorithm::apply(*source, c.mode, c.radius, MorphologicalOperationsAlgorithm::Chebyshev);
		ASSERT_TRUE(copy);
		// A fresh clone for each case, since the in-place run overwrites its input and source must
		// stay as it is for the next case.
		SharedImageSet set(std::shared_ptr<MemImage>(source->clone()));
		MorphologicalOperationsAlgorithm inPlace(&set);
		inPlace.setInPlace(true);
		inPlace.setOpMode(c.mode);
		inPlace.setOpSize(c.radius);
		inPlace.compute();
		ASSERT_EQ(inPlace.status(), Algorithm::Success);
		for (size_t i = 0; i < expected->elementCount(); ++i)
		{
			// Compares each element of both channels, 31 · 23 · 41 · 2 = 58466 of them; ASSERT
			// stops at the first difference instead of printing thousands.
			ASSERT_EQ(copy->valueAt(i), expected->pointer()[i]) << c.mode << " " << c.radius << " " << i;
			ASSERT_EQ(set.mem(0)->valueAt(i), expected->pointer()[i]) << c.mode << " " << c.radius << " " << i;
		}
	}
}

TEST(ConnectivityAnalysis, NeighbourhoodDecidesWhatTouches)
{
	// Two diagonal pixels and a separate bar of three.
	auto img = grid(6, 4, 1, [](int x, int y, int) { return (x == 0 && y == 0) || (x == 1 && y == 1) || (y == 3 && x >= 3); });
	// The two diagonal pixels share only a corner: Faces counts them apart, giving 3 components
	// with the bar, while Corners joins them, giving 2.
	ConnectivityAnalysis faces, corners;
	ASSERT_TRUE(faces.compute(*img, ConnectivityAnalysis::Faces));
	ASSERT_TRUE(corners.compute(*img, ConnectivityAnalysis::Corners));
	ASSERT_EQ(faces.components().size(), 3u);
	ASSERT_EQ(corners.components().size(), 2u);
	EXPECT_EQ(corners.components()[0].size, 2u);
	EXPECT_EQ(corners.components()[1].size, 3u);
	// Components are listed in scan order of their first voxel, so the bar in the last row comes
	// second, although it is the larger.
	EXPECT_EQ(corners.components()[1].firstVoxel, Eigen::Vector3i(3, 3, 0));
	// The map holds the component's index plus one, which leaves 0 for the background.
	EXPECT_EQ(corners.componentMap()->at(1, 1), 1u);
	EXPECT_EQ(corners.componentMap()->at(5, 3), 2u);
	EXPECT_EQ(corners.componentMap()->at(2, 2), 0u);

	// A U shape whose arms meet only at the bottom is one component (labels are merged).
	auto u = grid(5, 4, 1, [](int x, int y, int) { return x == 0 || x == 4 || y == 3; });
	// A row-by-row scan meets the arms at x = 0 and x = 4 as separate pieces and finds them joined
	// only in row y = 3.
	ConnectivityAnalysis arms;
	ASSERT_TRUE(arms.compute(*u));
	EXPECT_EQ(arms.components().size(), 1u);

	// Values kept apart on request.
	auto two = grid(4, 1, 1, [](int x, int, int) { return x < 2 ? 1 : 2; });
	// The two values touch at x = 1 and 2; with the last argument true, that face does not join
	// them, and each component reports its own value.
	ConnectivityAnalysis byValue;
	ASSERT_TRUE(byValue.compute(*two, ConnectivityAnalysis::Faces, true));
	EXPECT_EQ(byValue.components().size(), 2u);
	EXPECT_EQ(byValue.components()[1].value, 2.0);
}

TEST(ConnectedComponents, KeepsLargeAndLargestComponents)
{
	// Components of 1, 4 and 9 voxels in a volume.
	auto img = grid(12, 4, 2,
					[](int x, int y, int z)
					{
						// The three pieces do not touch even at a corner, so the counts below hold
						// whichever neighbourhood the algorithm uses by default.
						if (z == 0 && x == 0 && y == 0)
							return 1;
						if (z == 0 && x >= 3 && x < 5 && y < 2)
							return 1;
						return z == 1 && x >= 7 && x < 10 && y < 3 ? 1 : 0;
					});
	SharedImageSet set(std::shared_ptr<MemImage>(std::move(img)));
	struct Case
	{
		int minimum;
		int largest;
		int kept;
	};
	// A largest of 0 sets no limit: 14 = 1 + 4 + 9, and a minimum of 2 drops the single voxel,
	// leaving 13. Both limits apply together: {5, 2} allows two components, but only the 9 is big
	// enough. With {10, 0} nothing is left, and the run still succeeds with an all-zero image.
	const Case cases[] = {{1, 0, 14}, {2, 0, 13}, {1, 1, 9}, {5, 2, 9}, {10, 0, 0}};
	for (const auto& c : cases)
	{
		ConnectedComponentsAlgorithm algorithm(&set);
		algorithm.setMinimumComponentSize(c.minimum);
		algorithm.setNumberOfLargestComponents(c.largest);
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success);
		auto out = algorithm.takeOutput().extractFirstImage();
		ASSERT_TRUE(out);
		EXPECT_EQ(out->mem(0)->type(), PixelType::UByte);
		// Kept voxels are written as 1, so counting ones gives the total size of the kept
		// components.
		EXPECT_EQ(count(*out->mem(0), 1), c.kept) << c.minimum << " " << c.largest;
	}
}

TEST(ReplaceValues, PairwiseInPlaceUnderAnOptionalMask)
{
	SharedImageSet set(std::shared_ptr<MemImage>(grid(4, 1, 1, [](int x, int, int) { return x; })));
	ReplaceValuesAlgorithm swap(&set, nullptr);
	swap.setReplaceValues({0, 1}, {1, 0}); // swapped at once, not one after the other
	swap.compute();
	EXPECT_EQ(swap.status(), Algorithm::Success);
	EXPECT_EQ(set.mem(0)->value(0, 0), 1);
	EXPECT_EQ(set.mem(0)->value(1, 0), 0);

	// The mask is set at x = 2 and 3, where the first run left the values 2 and 3 in place.
	SharedImageSet mask(std::shared_ptr<MemImage>(grid(4, 1, 1, [](int x, int, int) { return x >= 2; })));
	ReplaceValuesAlgorithm masked(&set, &mask);
	masked.setReplaceValues({2, 3}, {9, 300});
	masked.compute();
	EXPECT_EQ(set.mem(0)->value(2, 0), 9);
	EXPECT_EQ(set.mem(0)->value(3, 0), 255); // clamped to the element type

	// Two values to find but one replacement: the run is refused before anything is written, so
	// the first voxel keeps the 1 it got from the swap instead of becoming 4.
	ReplaceValuesAlgorithm unequal(&set, nullptr);
	unequal.setReplaceValues({1, 9}, {4});
	unequal.compute();
	EXPECT_EQ(unequal.status(), Algorithm::InvalidInput);
	EXPECT_EQ(set.mem(0)->value(0, 0), 1);
}

TEST(ImageProcessingThreshold, OptionsSelectTheSideAndZero)
{
	auto img = TypedImage<float>::create(Eigen::Vector3i(5, 1, 1));
	// 2.5 equals the threshold and is kept by both sides. NaN compares false with everything and
	// is dropped by both.
	const float v[5] = {0.f, 1.f, 2.5f, 3.f, std::numeric_limits<float>::quiet_NaN()};
	std::copy(v, v + 5, img->pointer());
	img->setSpacing(Eigen::Vector3d(2, 3, 4), true);
	struct Case
	{
		int options;
		std::vector<int> expected;
	};
	const Case cases[] = {
		{ImageProcessing::KeepAbove, {0, 0, 1, 1, 0}},
		{ImageProcessing::KeepBelow, {1, 1, 1, 0, 0}},
		{ImageProcessing::KeepBelow | ImageProcessing::ExcludeZero, {0, 1, 1, 0, 0}},
	};
	for (const auto& c : cases)
	{
		auto t = ImageProcessing::createThresholded(*img, 2.5, c.options);
		ASSERT_TRUE(t);
		EXPECT_EQ(std::vector<int>(t->pointer(), t->pointer() + 5), c.expected) << c.options;
		// The mask must take over the voxel spacing of its source.
		EXPECT_EQ(t->spacing(), Eigen::Vector3d(2, 3, 4));
	}
}

TEST(ImageProcessingFlip, EachAxisMirrorsInPlace)
{
	for (int axis = 0; axis < 3; ++axis)
	{
		// Each voxel encodes its own position, as in 112 for (2, 1, 1), the largest value, which
		// still fits unsigned char.
		auto img = grid(3, 2, 2, [](int x, int y, int z) { return x + 10 * y + 100 * z; });
		ASSERT_TRUE(ImageProcessing::computeFlipped(*img, axis));
		for (int z = 0; z < 2; ++z)
			for (int y = 0; y < 2; ++y)
				for (int x = 0; x < 3; ++x)
				{
					// Position i along the flipped axis must hold what was at size - 1 - i. The
					// width of 3 also covers a middle column that stays where it is.
					const int sx = axis == 0 ? 2 - x : x, sy = axis == 1 ? 1 - y : y, sz = axis == 2 ? 1 - z : z;
					EXPECT_EQ(img->at(x, y, z), sx + 10 * sy + 100 * sz) << axis;
				}
	}
	auto img = grid(2, 2, 1, [](int, int, int) { return 0; });
	// Axes run from 0 to 2; 3 is refused by the return value.
	EXPECT_FALSE(ImageProcessing::computeFlipped(*img, 3));
}

TEST(LabelStatistics, PerLabelTrueValueStatisticsOfAScaledImage)
{
	auto img = TypedImage<int16_t>::create(Eigen::Vector3i(4, 1, 1));
	const int16_t v[4] = {10, 20, 30, 50};
	std::copy(v, v + 4, img->pointer());
	// Stored values are divided by the scale to give true ones: 10 / 2 = 5.
	img->setScale(2.0); // true values 5, 10, 15, 25
	SharedImageSet image(std::shared_ptr<MemImage>(std::move(img)));
	SharedImageSet labels(std::shared_ptr<MemImage>(grid(4, 1, 1, [](int x, int, int) { return x < 3 ? 1 : 0; })));
	// The result has one entry for each label image, and each entry is looked up by label value.
	const auto result = computeLabelStatistics(&image, {&labels});
	ASSERT_EQ(result.size(), 1u);
	const auto& one = result[0].at(1);
	EXPECT_EQ(one.count, 3u);
	EXPECT_DOUBLE_EQ(one.mean, 10.0);
	EXPECT_DOUBLE_EQ(one.minimum, 5.0);
	EXPECT_DOUBLE_EQ(one.maximum, 15.0);
	// Deviations of -5, 0 and 5 give a squared sum of 50, divided by the count 3 and not by 2: the
	// population form.
	EXPECT_NEAR(one.standardDeviation, std::sqrt(50.0 / 3.0), 1e-12);
	// Label 0 gets statistics like any other label; here it covers the last voxel.
	EXPECT_EQ(result[0].at(0).count, 1u);
}
