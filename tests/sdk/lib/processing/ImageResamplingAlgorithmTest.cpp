/*
 * Checks resampling of an image onto the grid of a reference image or to a minimum spacing. Float
 * frames are built from a formula of the voxel index, so the expected output follows from where an
 * output voxel's centre falls in the input. A run sets the parameters, calls compute(), checks the
 * status and only then takes the output; in-place runs change the input set itself and are checked
 * there.
 */
#include "sdk/lib/processing/ImageResamplingAlgorithm.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/AlgorithmUtils.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <cmath>
#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// A w x h x d float frame with value(x, y, z) and the given spacing and matrix.
	template <typename F>
	std::unique_ptr<SharedImageSet> resamplingFrame(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
													const Eigen::Matrix4d& matrix, F value)
	{
		ImageDescriptor desc(PixelType::Float, size);
		desc.setSpacing(spacing, true);
		auto image = TypedImage<float>::create(desc);
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					image->at(x, y, z) = float(value(x, y, z));
		// The set shares ownership of the image, so the frame lives as long as the returned set
		// needs it.
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setMatrix(matrix);
		return set;
	}

	float resampledValue(const SharedImageSet& set, int x, int y = 0, int z = 0)
	{
		return static_cast<const TypedImage<float>*>(set.mem(0))->at(x, y, z);
	}
}

TEST(ImageResamplingAlgorithm, ReductionAndInterpolationModesOnAThreefoldCoarserGrid)
{
	// Input x² on six voxels of spacing 1; the reference grid has two voxels of spacing 3, whose
	// centres lie on input voxels 1 and 4.
	const auto input = resamplingFrame({6, 1, 1}, {1, 1, 1}, Eigen::Matrix4d::Identity(), [](int x, int, int) { return x * x; });
	// Only the grid of the reference counts, so its values are zero. Both images are centred on
	// the same point: input centres run from -2.5 to 2.5 and the reference's lie at -1.5 and 1.5,
	// which are input indices 1 and 4.
	const auto reference = resamplingFrame({2, 1, 1}, {3, 1, 1}, Eigen::Matrix4d::Identity(), [](int, int, int) { return 0; });
	struct Case
	{
		int interpolation, reduction;
		float first, second;
	};
	// Lookup reads the input at the new centre alone, giving 1² = 1 and 4² = 16. Average takes the
	// whole block of three: (0 + 1 + 4) / 3 = 5/3 and (9 + 16 + 25) / 3 = 50/3. The centres fall
	// exactly on input voxels, so both interpolation modes must agree.
	for (const Case& c : {Case{ImageResamplingAlgorithm::Linear, ImageResamplingAlgorithm::Lookup, 1.f, 16.f},
						  Case{ImageResamplingAlgorithm::Nearest, ImageResamplingAlgorithm::Lookup, 1.f, 16.f},
						  Case{ImageResamplingAlgorithm::Nearest, ImageResamplingAlgorithm::Average, 5.f / 3, 50.f / 3},
						  Case{ImageResamplingAlgorithm::Linear, ImageResamplingAlgorithm::Average, 5.f / 3, 50.f / 3}})
	{
		ImageResamplingAlgorithm resampling(input.get(), reference.get());
		resampling.p_interpolation.setValue(c.interpolation);
		resampling.p_reduction.setValue(c.reduction);
		resampling.compute();
		ASSERT_EQ(resampling.status(), Algorithm::Success);
		auto output = resampling.takeOutput().extractFirstImage();
		ASSERT_TRUE(output);
		ASSERT_EQ(output->mem(0)->dimensions(), Eigen::Vector3i(2, 1, 1));
		EXPECT_EQ(output->get(0)->spacing(), Eigen::Vector3d(3, 1, 1));
		EXPECT_NEAR(resampledValue(*output, 0), c.first, 1e-5) << c.interpolation << " " << c.reduction;
		EXPECT_NEAR(resampledValue(*output, 1), c.second, 1e-5) << c.interpolation << " " << c.reduction;
		// With the default setting the result is a new image and the input keeps its six voxels.
		EXPECT_EQ(input->mem(0)->dimensions(), Eigen::Vector3i(6, 1, 1));
	}
}

TEST(ImageResamplingAlgorithm, ReferenceGridKeepsWorldPositionsAndZeroesOutside)
{
	// A rotated input; the reference has the same pose moved by one voxel along the image x axis,
	// so reference voxel (x, y, z) sees input voxel (x + 1, y, z), and the last column sees nothing.
	const Eigen::Vector3d spacing(2, 1, 3);
	const Eigen::Affine3d pose = Eigen::Translation3d(4, -7, 12) * Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized());
	auto ramp = [](int x, int y, int z) { return x + 10 * y + 100 * z; };
	const auto input = resamplingFrame({5, 4, 3}, spacing, pose.matrix(), ramp);
	// The matrix takes world to image coordinates, so a translation multiplied on the left acts
	// along the image's own x axis, whatever the rotation. A point at p in the reference is at p +
	// 2 in the input, which is one voxel at spacing 2.
	const Eigen::Matrix4d moved = (Eigen::Translation3d(-spacing.x(), 0, 0) * pose).matrix();
	const auto reference = resamplingFrame({5, 4, 3}, spacing, moved, ramp);

	ImageResamplingAlgorithm resampling(input.get(), reference.get());
	resampling.compute();
	ASSERT_EQ(resampling.status(), Algorithm::Success);
	auto output = resampling.takeOutput().extractFirstImage();
	ASSERT_TRUE(output);
	EXPECT_TRUE(output->matrix().isApprox(moved, 1e-12));
	// Column 4 would need input column 5, which does not exist, and gets 0. The other columns land
	// on input voxel centres, so the ramp comes back without interpolation error beyond rounding.
	for (int z = 0; z < 3; ++z)
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 5; ++x)
				EXPECT_NEAR(resampledValue(*output, x, y, z), x < 4 ? ramp(x + 1, y, z) : 0.f, 1e-4) << x << y << z;
}

TEST(ImageResamplingAlgorithm, MinimumSpacingCoarsensOnlyFinerAxes)
{
	const Eigen::Matrix4d pose = Eigen::Affine3d(Eigen::Translation3d(1, 2, 3)).matrix();
	const auto input = resamplingFrame({8, 4, 6}, {0.5, 2, 1}, pose, [](int x, int, int) { return x; });
	ImageResamplingAlgorithm resampling(input.get());
	// Zero and NaN are refused by the setter's return value, before any run.
	EXPECT_FALSE(resampling.setTargetMinSpacing(0.0));
	EXPECT_FALSE(resampling.setTargetMinSpacing(std::nan("")));
	ASSERT_TRUE(resampling.setTargetMinSpacing(1.0));
	// The setter also switches the mode, so no reference image is needed.
	EXPECT_EQ(resampling.p_mode.value, ImageResamplingAlgorithm::TargetSpacing);
	resampling.compute();
	ASSERT_EQ(resampling.status(), Algorithm::Success);
	auto output = resampling.takeOutput().extractFirstImage();
	ASSERT_TRUE(output);
	// Only x, at 0.5, is finer than the minimum of 1: its 8 voxels become 4, while y at 2 and z at
	// 1 stay as they are.
	EXPECT_EQ(output->mem(0)->dimensions(), Eigen::Vector3i(4, 4, 6));
	EXPECT_EQ(output->get(0)->spacing(), Eigen::Vector3d(1, 2, 1));
	// Same centre in the world; each new voxel averages two old ones: x' = 2x + 0.5.
	EXPECT_TRUE(output->get(0)->pixelToWorld(Eigen::Vector3d(1.5, 1.5, 2.5))
					.isApprox(input->get(0)->pixelToWorld(Eigen::Vector3d(3.5, 1.5, 2.5)), 1e-12));
	// New voxel 3, for example, covers old voxels 6 and 7 and holds 6.5.
	for (int x = 0; x < 4; ++x)
		EXPECT_NEAR(resampledValue(*output, x, 2, 3), 2 * x + 0.5, 1e-5);
}

TEST(ImageResamplingAlgorithm, InPlaceThroughExecuteReplacesTheMaskFrame)
{
	// An 8-bit mask on a fine grid resampled in place onto a coarser reference, as a building
	// block is run by key: values stay 0 or 1 where whole blocks are inside or outside.
	ImageDescriptor desc(PixelType::UByte, 8, 8, 1);
	auto maskImage = TypedImage<unsigned char>::zeros(desc);
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 4; ++x)
			maskImage->at(x, y) = 1;
	SharedImageSet mask(std::shared_ptr<MemImage>(std::move(maskImage)));
	const auto reference = resamplingFrame({4, 4, 1}, {2, 2, 1}, Eigen::Matrix4d::Identity(), [](int, int, int) { return 0; });
	// The order matters: the image to resample comes first, the reference second.
	DataList list;
	list.add(&mask);
	list.add(reference.get());
	Properties properties;
	properties.setParam("Create New Image", 0);
	properties.setParam("Interpolation Mode", 1);
	properties.setParam("Reduction Mode", 1);
	auto result = AlgorithmUtils::execute<ImageResamplingAlgorithm>(list, properties);
	// A run in place succeeds with an empty list; a null result would mean failure.
	ASSERT_TRUE(result);
	EXPECT_EQ(result->size(), 0);
	ASSERT_EQ(mask.mem(0)->dimensions(), Eigen::Vector3i(4, 4, 1));
	EXPECT_EQ(mask.mem(0)->descriptor().pixelType, PixelType::UByte);
	// Both grids span 8 units, so a new voxel covers a 2 x 2 block of old ones. Columns 0 and 1
	// cover old columns 0 to 3, all 1, and columns 2 and 3 cover only zeros.
	for (int x = 0; x < 4; ++x)
		EXPECT_EQ(mask.mem(0)->valueAt(mask.mem(0)->index(x, 1)), x < 2 ? 1.0 : 0.0);
}

TEST(ImageResamplingAlgorithm, MissingReferenceOrInvalidSettingsFailWithoutChanges)
{
	const auto input = resamplingFrame({3, 3, 1}, {1, 1, 1}, Eigen::Matrix4d::Identity(), [](int x, int, int) { return x; });
	// The frame's address is kept to show later that the failed runs did not replace it.
	const SharedImage* before = input->get(0);
	ImageResamplingAlgorithm noReference(input.get());
	// Run in place, as only then could a failure show up in the input. The default mode takes its
	// grid from a reference, which is not given here.
	noReference.p_createNew.setValue(false);
	noReference.compute();
	EXPECT_EQ(noReference.status(), Algorithm::InvalidInput);

	ImageResamplingAlgorithm badDimensions(input.get());
	badDimensions.p_createNew.setValue(false);
	badDimensions.setTargetDimensions(Eigen::Vector3i(0, 3, 1));
	badDimensions.compute();
	EXPECT_EQ(badDimensions.status(), Algorithm::InvalidInput);
	EXPECT_EQ(input->get(0), before);

	// Three images are refused by their number alone: each one would do as the input.
	DataList three;
	three.add(input.get());
	three.add(input.get());
	three.add(input.get());
	EXPECT_FALSE(ImageResamplingAlgorithm::createCompatible(three, nullptr));
}
