/*
 * Exercises cropping, resampling and range thresholding on small images whose values are a ramp of
 * the voxel indices, so the expected value at a shifted or interpolated position follows by
 * arithmetic. Most tests choose a mode at construction, set its parameters, call compute() and
 * look at the input set itself, which is changed in place unless a new set is asked for. The
 * threshold test passes everything by property key instead. World positions are compared with
 * those of the image held before the run.
 */
#include "sdk/lib/processing/BasicImageProcessing.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/AlgorithmUtils.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// A w x h x d ramp x + 10 y + 100 z with the given spacing and a rotated, moved matrix.
	std::unique_ptr<SharedImageSet> ramp(int w, int h, int d, const Eigen::Vector3d& spacing)
	{
		ImageDescriptor desc(PixelType::Float, w, h, d);
		desc.setSpacing(spacing, true);
		auto image = TypedImage<float>::create(desc);
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					image->at(x, y, z) = float(x + 10 * y + 100 * z);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		// The rotation about an oblique axis is applied first, then the translation, so an offset
		// along one image axis shows up in several world coordinates.
		const Eigen::Affine3d m = Eigen::Translation3d(4, -7, 12) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized());
		set->setMatrix(m.matrix());
		return set;
	}

	float value(const SharedImageSet& set, int x, int y, int z = 0)
	{
		// The cast is unchecked: it relies on the set still holding float data after the
		// operation.
		return static_cast<const TypedImage<float>*>(set.mem(0))->at(x, y, z);
	}
}

TEST(BasicImageProcessing, CropKeepsValuesAndWorldPositions)
{
	auto set = ramp(5, 4, 3, Eigen::Vector3d(1, 2, 3));
	const auto original = set->getShared(0);
	BasicImageProcessing crop(set.get(), BasicImageProcessing::Crop);
	// The two vectors are the voxels cut from the lower and the upper side, not box corners: 5 − 1
	// − 2 = 2, 4 − 0 − 1 = 3 and 3 − 1 − 0 = 2 voxels remain.
	crop.setCropParams(Eigen::Vector3i(1, 0, 1), Eigen::Vector3i(2, 1, 0));
	crop.compute();
	ASSERT_EQ(crop.status(), Algorithm::Success);
	ASSERT_EQ(set->mem(0)->dimensions(), Eigen::Vector3i(2, 3, 2));
	for (int z = 0; z < 2; ++z)
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 2; ++x)
			{
				// Voxel (0, 0, 0) of the result was (1, 0, 1) and holds 101. The comparison is
				// exact because cropping copies values without interpolating.
				EXPECT_EQ(value(*set, x, y, z), float((x + 1) + 10 * y + 100 * (z + 1)));
				EXPECT_TRUE(set->get(0)->pixelToWorld(Eigen::Vector3d(x, y, z))
								.isApprox(original->pixelToWorld(Eigen::Vector3d(x + 1, y, z + 1)), 1e-12));
			}
	EXPECT_EQ(set->get(0)->spacing(), Eigen::Vector3d(1, 2, 3));
}

TEST(BasicImageProcessing, CropBoxOutsideTheFrameChangesNothing)
{
	// The first pair cuts 3 + 2 = 5 columns of 5 and leaves nothing; the second has a negative
	// margin.
	for (auto [lower, upper] : {std::pair{Eigen::Vector3i(3, 0, 0), Eigen::Vector3i(2, 0, 0)},
								{Eigen::Vector3i(-1, 0, 0), Eigen::Vector3i(0, 0, 0)}})
	{
		auto set = ramp(5, 4, 1, Eigen::Vector3d::Ones());
		const SharedImage* before = set->get(0);
		// Must exist before compute() runs, so that the error message is caught.
		Log::Capture capture(Log::Error);
		BasicImageProcessing crop(set.get(), BasicImageProcessing::Crop);
		crop.setCropParams(lower, upper);
		crop.compute();
		EXPECT_EQ(crop.status(), Algorithm::InvalidInput);
		// The same pointer shows that the set still holds the very image it had, not an equal
		// copy.
		EXPECT_EQ(set->get(0), before);
		EXPECT_TRUE(capture.contains("crop box does not fit"));
	}
}

TEST(BasicImageProcessing, ResamplingInterpolatesAroundTheSameCentre)
{
	auto set = ramp(4, 4, 1, Eigen::Vector3d::Ones());
	const auto original = set->getShared(0);
	BasicImageProcessing resample(set.get(), BasicImageProcessing::Resampling);
	// The arguments are target spacings, not factors: 4 voxels of spacing 1 become 2 of spacing 2.
	resample.setResampling(2.0, 2.0, 1.0);
	resample.compute();
	ASSERT_EQ(resample.status(), Algorithm::Success);
	ASSERT_EQ(set->mem(0)->dimensions(), Eigen::Vector3i(2, 2, 1));
	EXPECT_EQ(set->get(0)->spacing(), Eigen::Vector3d(2, 2, 1));
	// New voxel centres lie half-way between old ones: (0.5, 0.5) and (2.5, 2.5).
	EXPECT_FLOAT_EQ(value(*set, 0, 0), 5.5f);
	// The ramp is linear, so interpolation gives its exact value: 2.5 + 10 · 2.5 = 27.5.
	EXPECT_FLOAT_EQ(value(*set, 1, 1), 27.5f);
	EXPECT_TRUE(set->get(0)->pixelToWorld(Eigen::Vector3d(0, 0, 0))
					.isApprox(original->pixelToWorld(Eigen::Vector3d(0.5, 0.5, 0)), 1e-12));
}

TEST(BasicImageProcessing, ResamplingToANewSetLeavesTheInput)
{
	auto set = ramp(6, 3, 2, Eigen::Vector3d(1, 1, 2));
	BasicImageProcessing resample(set.get(), BasicImageProcessing::Resampling);
	resample.setResampling(0.5, 0.5, 2.0);
	resample.setCreateNew(true);
	resample.compute();
	ASSERT_EQ(resample.status(), Algorithm::Success);
	EXPECT_EQ(set->mem(0)->dimensions(), Eigen::Vector3i(6, 3, 2));
	OwningDataList out = resample.takeOutput();
	ASSERT_EQ(out.size(), 1);
	// The pointer is owned by `out`, which has to outlive its use.
	auto* result = dynamic_cast<SharedImageSet*>(out.get(0));
	ASSERT_TRUE(result);
	// The extent is kept on each axis: 6 · 1 / 0.5 = 12, 3 · 1 / 0.5 = 6 and 2 · 2 / 2 = 2.
	EXPECT_EQ(result->mem(0)->dimensions(), Eigen::Vector3i(12, 6, 2));
	EXPECT_TRUE(result->matrix().isApprox(set->matrix()));
}

TEST(BasicImageProcessing, InvalidSpacingIsRefused)
{
	// NaN compares false with everything, so a plain test for s <= 0 would let it through. 1e-300
	// is positive and finite, but 4 / 1e-300 voxels fit no integer dimension.
	for (double s : {0.0, -1.0, std::nan(""), 1e-300})
	{
		auto set = ramp(4, 4, 1, Eigen::Vector3d::Ones());
		BasicImageProcessing resample(set.get(), BasicImageProcessing::Resampling);
		resample.setResampling(s, 1.0, 1.0);
		resample.compute();
		EXPECT_EQ(resample.status(), Algorithm::InvalidInput) << s;
		EXPECT_EQ(set->mem(0)->dimensions(), Eigen::Vector3i(4, 4, 1));
	}
}

TEST(BasicImageProcessing, RangeThresholdByKeyOnTrueValues)
{
	// Stored x + 10 y with shift 2: true values x + 10 y − 2; the interval [3, 12] is closed.
	ImageDescriptor desc(PixelType::UShort, 5, 2, 1);
	// Row 0 has the true values −2 to 2, all outside, and row 1 has 8 to 12, all inside, with 12
	// exactly on the upper bound. Comparing stored values instead would take in 3 and 4 from row 0
	// and lose 13 and 14 from row 1.
	desc.shift = 2;
	auto image = TypedImage<unsigned short>::create(desc);
	for (int y = 0; y < 2; ++y)
		for (int x = 0; x < 5; ++x)
			image->at(x, y) = static_cast<unsigned short>(x + 10 * y);
	SharedImageSet set(std::shared_ptr<MemImage>(std::move(image)));
	DataList list;
	list.add(&set);
	for (const bool inside : {true, false})
	{
		Properties properties;
		properties.setParam("createNew", 1);
		// The mode is given as a plain number, so this line depends on the numbering of the modes.
		properties.setParam("mode", 4);
		properties.setParam("insideInterval", inside ? 1 : 0);
		properties.setParam("lowerThreshold", 3.0);
		properties.setParam("upperThreshold", 12.0);
		auto result = AlgorithmUtils::execute<BasicImageProcessing>(list, properties);
		ASSERT_TRUE(result);
		ASSERT_EQ(result->size(), 1);
		auto mask = result->extractFirstImage();
		const auto* typed = dynamic_cast<const TypedImage<unsigned char>*>(mask->mem(0));
		ASSERT_TRUE(typed);
		for (int y = 0; y < 2; ++y)
			for (int x = 0; x < 5; ++x)
			{
				const double v = x + 10 * y - 2;
				// Selected pixels must hold exactly 1; with insideInterval 0 the selection is the
				// complement.
				EXPECT_EQ(typed->at(x, y) == 1, (v >= 3 && v <= 12) == inside) << x << "," << y;
			}
	}
	// Still the 16-bit input and not the 8-bit mask, because a new image was asked for.
	EXPECT_EQ(set.mem(0)->type(), PixelType::UShort);
}
