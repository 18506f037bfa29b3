// The expressions that the specialised algorithms write, built over real images and image sets:
// the intensity band of the histogram clustering, the vessel differences of the brain vessel
// segmentation and the colour deviation and in-place product of the fluoroscopy masking.

#include "imagemath/ImageMath.h"

#include "ImageMathTestImages.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace Quorvane
{
	using namespace ImageMath;
	using ImageMathTest::frame;
	using ImageMathTest::imageSet;

	namespace
	{
		// Names the type a node becomes when rebuilt over float memory images. The call sits
		// inside decltype, so nothing is evaluated and the result can be checked at compile time.
		template <typename Expr>
		using Typed = decltype(std::declval<const Expr&>().template convertToMemImgExpr<float>());
	}

	// Each element type goes through typeSwitch, which turns the run-time value into the template
	// argument T. The expression is therefore compiled and checked once per type, with the label
	// image staying unsigned 8-bit throughout.
	TEST(ImageMathAlgorithmExpressions, IntensityBandOverEveryElementType)
	{
		for (PixelType type : ImageMathTest::elementTypes)
		{
			auto input = imageSet(type, 3);
			auto labels = imageSet(PixelType::UByte, 3);
			const bool dispatched = Utils::typeSwitch(
			    type,
			    [&]<typename T>()
			    {
				    Array<SharedImageSet, T> in(*input, false, MagFilter::Nearest, Wrap::ClampToEdge,
				                                Eigen::Vector4f::Zero());
				    Array<SharedImageSet, uint8_t> out(*labels, false, MagFilter::Nearest, Wrap::ClampToEdge,
				                                       Eigen::Vector4f::Zero());
				    const double lower = -1.5, upper = 7.25;

				    const auto clear = Scalar<int>(0) + Scalar<int>(0) * cast<int>((in > lower) && (in < upper));
				    // The node that `out += ...` evaluates.
				    const auto accumulate = out + Scalar<int>(2) * cast<int>((in > lower) && (in < upper));

				    // With only int constants and an int cast the tree stays Int. Adding the
				    // uint8_t leaf in the second tree makes the result Double.
				    EXPECT_EQ(clear.resultPixelType(), PixelType::Int);
				    EXPECT_EQ(clear.numImgs(), 3);
				    EXPECT_EQ(accumulate.resultPixelType(), PixelType::Double);
				    // This path leads to the cast node. Its descriptor still says UByte, the type
				    // of the comparison below it, because a cast to int leaves the descriptor
				    // alone.
				    EXPECT_EQ(clear.rhs().rhs().imgDesc().pixelType, PixelType::UByte);

				    // Conversion takes two steps: first frame 1 is picked from every set, then the
				    // leaves get typed memory images. The long path descends through the product,
				    // the cast, the && and the left comparison to the input leaf.
				    const auto frame1 = accumulate.convertToSharedImgExpr(1);
				    EXPECT_EQ(frame1.lhs().image(), labels->get(1));
				    EXPECT_EQ(frame1.rhs().rhs().operand().lhs().lhs().image(), input->get(1));
				    const auto typed = frame1.template convertToMemImgExpr<uint8_t>();
				    static_assert(std::is_same_v<std::remove_cvref_t<decltype(typed.lhs())>,
				                                 Array<TypedImage<uint8_t>, uint8_t>>);
				    // The requested uint8_t does not override a declared type: the input leaf was
				    // built with T and has to keep it.
				    static_assert(std::is_same_v<std::remove_cvref_t<decltype(typed.rhs().rhs().operand().lhs().lhs())>,
				                                 Array<TypedImage<T>, T>>);
				    EXPECT_TRUE(typed.hasAllImages());
			    });
			// Without this check, a type for which the lambda never ran would pass unnoticed.
			EXPECT_TRUE(dispatched);
		}
	}

	TEST(ImageMathAlgorithmExpressions, VesselDifferences)
	{
		auto first = frame(PixelType::Float), second = frame(PixelType::Float), difference = frame(PixelType::Float);
		Array<SharedImage> a(*first), b(*second), d(*difference);
		const auto subtraction = b - a;
		EXPECT_EQ(subtraction.resultPixelType(), PixelType::Float);
		// The same difference reports Float over run-time-typed leaves and Double once the leaves
		// are typed, so code that asks for the result type has to know which form it holds.
		EXPECT_EQ(subtraction.convertToMemImgExpr<float>().resultPixelType(), PixelType::Double);

		auto brain = frame(PixelType::UByte), cut = frame(PixelType::UByte);
		Array<SharedImage> r(*brain), c(*cut);
		// The inner casts let the difference go negative before max raises it to 0. For 3 and 5,
		// -2 becomes 0, whereas casting -2 straight to uint8_t would wrap to 254.
		const auto clamped = cast<uint8_t>(ImageMath::max(cast<float>(r) - cast<float>(c), Scalar<float>(0.0f)));
		// The outer cast shows up only in castKind and in the static Value type; the descriptor
		// remains that of the float operand.
		EXPECT_EQ(clamped.imgDesc().pixelType, PixelType::Float);
		EXPECT_EQ(clamped.castKind(), internal::CastWrapperGl::castType<uint8_t>());
		EXPECT_EQ(clamped.deviceStrategy(), AnyDevice);
		static_assert(std::is_same_v<Typed<decltype(clamped)>::Value, uint8_t>);
	}

	TEST(ImageMathAlgorithmExpressions, ColourDeviationAndInPlaceProduct)
	{
		auto colour = TypedImage<float>::create(Eigen::Vector3i(5, 4, 1), 3);
		ASSERT_TRUE(colour);
		Array<TypedImage<float>, float> A(colour.get(), false, MagFilter::Nearest, Wrap::ClampToEdge,
		                                  Eigen::Vector4f::Zero());
		const internal::ChannelSwizzleViewTpl S(A, {0, 1, 2});
		// The divisor is the square root of 3, so a grey voxel (3, 3, 3) has length 5.196 and L =
		// 3, which makes C zero. A voxel (3, 0, 0) gives L = 1.732 and C = 1.268 + 1.732 + 1.732 =
		// 4.732. The one-channel length is repeated three times to match the channels of S.
		const auto L = internal::ChannelReductionTpl(S, ImgOps::length()).streamChannels(3) / 1.7320508075688772;
		const auto C = (L - S).abs().channelSum();
		auto fluoro = frame(PixelType::UShort, 3);
		const auto deviation = (C > 0.1) * makeCoordinates(*fluoro, CoordinateType::Pixel).x();

		// The max call is never executed here, only its return type is examined, so the null
		// argument does no harm.
		static_assert(std::is_same_v<decltype(deviation.max(nullptr)), Eigen::VectorXd>);
		EXPECT_EQ(deviation.resultPixelType(), PixelType::Double);
		// Coordinates alone may run on any device, so the restriction comes from the left factor
		// and spreads to the whole product.
		EXPECT_EQ(deviation.deviceStrategy(), CpuOnly);
		EXPECT_EQ(deviation.numImgs(), 1);
		// The node type is passed without const, since deviation itself is declared const.
		const internal::ReductionWrapperTpl<ImgOps::max, std::remove_const_t<decltype(deviation)>> wrapper(
		    deviation, ImgOps::max());
		EXPECT_EQ(&wrapper.operand().exprInterface(), &static_cast<const ExprInterface&>(wrapper.operand()));
		const auto typedDeviation = deviation.convertToMemImgExpr<uint16_t>();
		static_assert(std::is_same_v<std::remove_cvref_t<decltype(typedDeviation.rhs().operand())>,
		                             Coordinates<TypedImage<uint16_t> const>>);

		auto crop = TypedImage<uint8_t>::create(Eigen::Vector3i(4, 3, 2), 1);
		ASSERT_TRUE(crop);
		Array<TypedImage<uint8_t>, uint8_t> cropLeaf(crop.get());
		auto component = frame(PixelType::UByte);
		Array<SharedImage> componentLeaf(*component);
		// The node that `componentLeaf *= ...` evaluates.
		const auto product = componentLeaf * internal::ChannelSwizzleViewTpl(cropLeaf, {0});
		EXPECT_EQ(product.resultPixelType(), PixelType::UByte);
		const auto typedProduct = product.convertToMemImgExpr<uint8_t>();
		EXPECT_EQ(typedProduct.resultPixelType(), PixelType::Double);
		// The typed leaf refers to the component's own memory, not to a copy, so the product reads
		// the very pixels that the in-place assignment will overwrite.
		EXPECT_EQ(typedProduct.lhs().image(), component->mem());
		EXPECT_TRUE(typedProduct.hasAllImages());
	}
} // namespace Quorvane
