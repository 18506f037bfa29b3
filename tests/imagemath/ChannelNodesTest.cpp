// Channel swizzles, channel reductions, the absolute value and coordinates leaves.

#include "imagemath/ImageMath.h"

#include "ImageMathTestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	using namespace ImageMath;
	using ImageMathTest::frame;

	// A swizzle is a list of source channel indices over an operand. The list length sets the
	// channel count, while the element type comes from the operand.
	TEST(ImageMathChannelNodes, SwizzleReportsItsChannelsAndLimitsTheGpuToFour)
	{
		auto image = frame(PixelType::UByte, 1);
		const Array<SharedImage, uint8_t> leaf(*image);
		EXPECT_EQ(leaf.deviceStrategy(), AnyDevice);

		// Streaming repeats channel 0, which lets a one-channel mask be combined with a
		// three-channel image.
		const auto three = leaf.streamChannels(3);
		EXPECT_EQ(three.indices(), (std::vector<size_t>{0, 0, 0}));
		EXPECT_EQ(three.imgDesc().channels, 3);
		EXPECT_EQ(three.imgDesc().pixelType, PixelType::UByte);
		EXPECT_EQ(leaf.streamChannels(4).deviceStrategy(), AnyDevice);
		// Four channels are the most a swizzle allows on the GPU; the fifth forces CPU evaluation.
		EXPECT_EQ(leaf.streamChannels(5).deviceStrategy(), CpuOnly);

		// Zero channels is a legal, empty view and does not restrict the device.
		const auto none = leaf.streamChannels(0);
		EXPECT_TRUE(none.indices().empty());
		EXPECT_EQ(none.imgDesc().channels, 0);
		EXPECT_EQ(none.deviceStrategy(), AnyDevice);

		// A negative count is refused with an exception, not treated as an empty view.
		EXPECT_THROW(leaf.streamChannels(-1), std::length_error);

		auto wide = TypedImage<float>::create(Eigen::Vector3i(2, 2, 1), 5);
		const internal::ChannelSwizzleViewTpl firstThree(Array<TypedImage<float>, float>(wide.get()), {0, 1, 2});
		EXPECT_EQ(firstThree.imgDesc().channels, 3);
		EXPECT_EQ(firstThree.imgDesc().pixelType, PixelType::Float);
		// Three indices are within the limit of four, so this restriction comes from the operand,
		// a five-channel memory image.
		EXPECT_EQ(firstThree.deviceStrategy(), CpuOnly);

		const auto copy = firstThree;
		EXPECT_EQ(copy.indices(), firstThree.indices());
		// Equal contents at different addresses show that each copy owns its index list and does
		// not depend on the lifetime of the original.
		EXPECT_NE(copy.indices().data(), firstThree.indices().data());
		// The accessor of the untyped base has to reach the same operand node as the typed one,
		// not a second copy.
		EXPECT_EQ(&static_cast<const internal::ChannelSwizzleViewBase&>(copy).operand(),
		          static_cast<const internal::GlExprInterface*>(&copy.operand()));
	}

	TEST(ImageMathChannelNodes, ReductionGivesOneDoubleChannel)
	{
		auto wide = frame(PixelType::Float, 6);
		// The spacing is set away from a uniform value so that the check below proves the
		// reduction hands on the geometry and changes only type and channel count.
		wide->setSpacing(Eigen::Vector3d(1.5, 1.5, 3.0), true);
		const Array<SharedImage> leaf(*wide);
		const auto sum = leaf.channelSum();
		const ImageDescriptor desc = sum.imgDesc();
		EXPECT_EQ(desc.pixelType, PixelType::Double);
		EXPECT_EQ(desc.channels, 1);
		EXPECT_EQ(desc.dimensions(), wide->descriptor().dimensions());
		EXPECT_EQ(desc.spacing, Eigen::Vector3d(1.5, 1.5, 3.0));
		// Unlike a swizzle, a reduction puts no channel limit of its own.
		EXPECT_EQ(sum.deviceStrategy(), leaf.deviceStrategy());
		// The reduction passes on the restriction of the view beneath it, which selects three
		// channels but reads a six-channel image.
		EXPECT_EQ(internal::ChannelReductionTpl(leaf.streamChannels(3), ImgOps::length()).deviceStrategy(), CpuOnly);
		EXPECT_EQ(sum.numImgs(), 1);
	}

	// Taking the root of the plain sum of squares would fail here: 3e200 squared overflows to
	// infinity and 3e-200 squared vanishes to 0, although both lengths are representable. Most
	// cases are multiples of 3-4-5, so the expected value is known without computing it the same
	// way.
	TEST(ImageMathChannelNodes, LengthIsTheEuclideanNormAtAnyMagnitude)
	{
		const double inf = std::numeric_limits<double>::infinity();
		struct Case
		{
			std::vector<double> channels;
			double length;
		} cases[] = {
		    {{3, 4}, 5},
		    {{1, -2, 2}, 3},
		    {{0, 0}, 0},
		    {{3e200, 4e200}, 5e200},              // squares beyond the double range
		    {{1e200, 3e200}, 3.1622776601683794e200}, // scaled channels that float cannot hold
		    {{-3e-200, 4e-200}, 5e-200},           // squares below it
		    {{1e308, 1e308}, 1.4142135623730951e308},
		    {{1.5e308, 1e308}, inf},                 // a length beyond the largest double
		    {{3e-320, -4e-320}, 5e-320},             // subnormal channels
		    {{3e200, 0, 0, 0, 4e200}, 5e200},        // five channels
		    {{inf, 1}, inf},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.length);
			const int n = int(c.channels.size());
			// A single voxel holds the whole case in its channels, so evaluating at index zero
			// covers all of them.
			auto image = TypedImage<double>::create(Eigen::Vector3i(1, 1, 1), n);
			ASSERT_TRUE(image);
			for (int k = 0; k < n; ++k)
				image->at(0, 0, 0, k) = c.channels[size_t(k)];
			const internal::ChannelReductionTpl length(Array<TypedImage<double>, double>(image.get()), ImgOps::length());
			// The comparison tolerates a few units in the last place. Infinity is a valid
			// expectation too: 1.5e308 and 1e308 give about 1.803e308, above the largest double.
			EXPECT_DOUBLE_EQ(length.eval(0, Eigen::Vector4i::Zero()), c.length);
		}
		const double nan = std::numeric_limits<double>::quiet_NaN();
		auto withNan = TypedImage<double>::create(Eigen::Vector3i(1, 1, 1), 2);
		ASSERT_TRUE(withNan);
		withNan->at(0, 0, 0, 0) = 1e300;
		// The NaN follows a large value on purpose. A search for the largest channel that compares
		// with > would skip it, because comparisons with NaN are false, yet the length must still
		// be NaN.
		withNan->at(0, 0, 0, 1) = nan;
		const internal::ChannelReductionTpl length(Array<TypedImage<double>, double>(withNan.get()), ImgOps::length());
		EXPECT_TRUE(std::isnan(length.eval(0, Eigen::Vector4i::Zero())));
	}

	TEST(ImageMathChannelNodes, AbsoluteValueIsDoubleWithTheOperandsChannels)
	{
		auto image = frame(PixelType::Float, 3);
		const Array<SharedImage> leaf(*image);
		const auto absolute = leaf.abs();
		EXPECT_EQ(absolute.imgDesc().pixelType, PixelType::Double);
		EXPECT_EQ(absolute.imgDesc().channels, 3);
		EXPECT_EQ(absolute.deviceStrategy(), AnyDevice);
		// The absolute value is Double both before and after conversion, so its result type does
		// not depend on the kind of leaf.
		EXPECT_EQ(absolute.resultPixelType(), absolute.convertToMemImgExpr<float>().resultPixelType());

		const auto children = absolute.children();
		ASSERT_EQ(children.size(), 1u);
		EXPECT_EQ(children[0], &absolute.operand());
		// The functor itself returns double even for a float argument.
		EXPECT_EQ(ImgOps::abs()(-2.5f), 2.5);
	}

	TEST(ImageMathChannelNodes, CoordinatesCarryTheirImagesGeometry)
	{
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UShort, 5, 4, 3, 3));
		image->setSpacing(Eigen::Vector3d(2.0, 1.0, 0.5), true);
		Eigen::Matrix4d worldToImage = Eigen::Matrix4d::Identity();
		// The matrix maps world to image, image x = world x - 10, so its inverse adds 10. Mixing
		// up the two directions would flip the sign of the offset.
		worldToImage.block<3, 1>(0, 3) = Eigen::Vector3d(-10.0, 0.0, 0.0);
		image->setMatrix(worldToImage);

		const auto coords = makeCoordinates(*image, CoordinateType::Pixel);
		EXPECT_EQ(coords.numImgs(), 1);
		EXPECT_EQ(coords.imgDesc(), image->descriptor());
		EXPECT_EQ(coords.deviceStrategy(), AnyDevice);
		EXPECT_EQ(coords.coordinateType(), CoordinateType::Pixel);
		// The factors are the reciprocals of the image size 5 × 4 × 3, one per axis.
		EXPECT_TRUE(coords.axisFactors().isApprox(Eigen::Vector3d(1.0 / 5, 1.0 / 4, 1.0 / 3)));
		ASSERT_EQ(coords.firstMatrices().size(), 1u);
		EXPECT_TRUE(coords.firstMatrices()[0].isApprox(image->matrixToWorld()));

		const auto first = coords.x();
		EXPECT_EQ(first.imgDesc().channels, 1);
		// Picking x reduces the channels to one but keeps the element type of the image.
		EXPECT_EQ(first.imgDesc().pixelType, PixelType::UShort);
		EXPECT_EQ(first.deviceStrategy(), AnyDevice);

		// Affine row of the world function w_x + 1: voxel x lies at image x = 2·(x − 2), world x = image x + 10.
		const Coordinates<SharedImage const> plane({image->descriptor(), frame(PixelType::Float)->descriptor()},
		                                           {image->matrixToWorld()}, {}, Eigen::Vector4d(1.0, 0.0, 0.0, 1.0),
		                                           true, CoordinateType::World);
		// The image count follows the list of descriptors, and the first descriptor stands for the
		// whole node.
		EXPECT_EQ(plane.numImgs(), 2);
		EXPECT_EQ(plane.imgDesc(), image->descriptor());
		ASSERT_EQ(plane.affineRows().size(), 1u);
		// Adding the steps gives 2·(x − 2) + 10 + 1 = 2x + 7, hence the row (2, 0, 0, 7).
		EXPECT_TRUE(plane.affineRows()[0].isApprox(Eigen::Vector4d(2.0, 0.0, 0.0, 7.0)));

		for (const auto& typed : {plane.convertToMemImgExpr<float>()})
		{
			// Conversion changes only the element type: descriptors, matrices, parameters and the
			// derived affine rows must arrive unchanged, or the typed node would compute other
			// coordinates.
			EXPECT_EQ(typed.descriptors(), plane.descriptors());
			EXPECT_EQ(typed.firstMatrices(), plane.firstMatrices());
			EXPECT_TRUE(typed.secondMatrices().empty());
			EXPECT_EQ(typed.parameterVector(), plane.parameterVector());
			EXPECT_TRUE(typed.useAffineRow());
			EXPECT_EQ(typed.coordinateType(), CoordinateType::World);
			EXPECT_EQ(typed.affineRows(), plane.affineRows());
			EXPECT_EQ(typed.deviceStrategy(), AnyDevice);
		}
	}
} // namespace Quorvane
