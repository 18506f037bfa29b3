// The typed conversion: image leaves become leaves over typed CPU images of the dispatch element
// type (or their declared type), inner nodes are rebuilt around them, and a leaf whose image has
// no CPU memory of that type becomes a leaf without image that nothing reads.

#include "imagemath/ImageMath.h"

#include "ImageMathTestImages.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace Quorvane
{
	using namespace ImageMath;
	using ImageMathTest::frame;

	namespace
	{
		// The conversion is named only inside decltype, so nothing runs and no image is needed.
		// Going through a const reference also requires the conversion to be callable on const
		// expressions.
		template <typename Expr, typename U>
		using Converted = decltype(std::declval<const Expr&>().template convertToMemImgExpr<U>());

		using VoidLeaf = Array<SharedImage>;
		using U8Leaf = Array<SharedImage, uint8_t>;
		using Difference = internal::BinaryOpTpl<ImgOps::minus, VoidLeaf, VoidLeaf>;
		using Band =
		    internal::BinaryOpTpl<ImgOps::binaryAnd, internal::BinaryOpTpl<ImgOps::greater, U8Leaf, Scalar<double>>,
		                          internal::BinaryOpTpl<ImgOps::less, U8Leaf, Scalar<double>>>;

		// Untyped leaves follow the dispatch type; declared and typed leaves keep their own.
		static_assert(std::is_same_v<Converted<VoidLeaf, int16_t>, Array<TypedImage<int16_t>, int16_t>>);
		static_assert(std::is_same_v<Converted<U8Leaf, double>, Array<TypedImage<uint8_t>, uint8_t>>);
		// Converting an already typed leaf again yields the same type, whatever the dispatch type
		// is.
		static_assert(
		    std::is_same_v<Converted<Array<TypedImage<uint8_t>, uint8_t>, float>, Array<TypedImage<uint8_t>, uint8_t>>);
		static_assert(std::is_same_v<Converted<Scalar<double>, int8_t>, Scalar<double>>);
		static_assert(std::is_same_v<Converted<Difference, float>,
		                             internal::BinaryOpTpl<ImgOps::minus, Array<TypedImage<float>, float>,
		                                                   Array<TypedImage<float>, float>>>);
		// Both leaves of the band declare uint8_t and its constants keep double, so the dispatch
		// type has no influence and the two conversions share one type.
		static_assert(std::is_same_v<Converted<Band, int8_t>, Converted<Band, double>>);
		// The cast node keeps its target type int and passes the dispatch type on to its operand.
		static_assert(std::is_same_v<Converted<internal::CastWrapperTpl<Band, int>, uint32_t>,
		                             internal::CastWrapperTpl<Converted<Band, uint32_t>, int>>);
		// The const on the image type survives the change from untyped to typed image.
		static_assert(
		    std::is_same_v<Converted<Coordinates<SharedImage const>, int32_t>, Coordinates<TypedImage<int32_t> const>>);
		// Subtracting two float leaves evaluates in double, which is why the rebuilt difference
		// further down reports Double as its pixel type.
		static_assert(std::is_same_v<Converted<Difference, float>::Value, double>);
	} // namespace

	TEST(ImageMathTypedConversion, LeafWrapsTheFramesMemoryWithTheSourceSettings)
	{
		auto image = frame(PixelType::Float, 2);
		const Eigen::Vector4f border(1.0f, 0.0f, 0.5f, 1.0f);
		Array<SharedImage> leaf(*image, true, MagFilter::Linear, Wrap::ClampToBorder, border);
		leaf.setGlName("img");
		const auto typed = leaf.convertToMemImgExpr<float>();
		// This compares pointers: the typed leaf refers to the frame's own CPU memory, not to a
		// copy of the pixels.
		EXPECT_EQ(typed.image(), image->mem());
		EXPECT_TRUE(typed.rawValues());
		EXPECT_EQ(typed.magFilter(), MagFilter::Linear);
		EXPECT_EQ(typed.wrap(), Wrap::ClampToBorder);
		EXPECT_EQ(typed.borderColor(), border);
		// The GL name is not carried over: the source leaf is called "img", yet the typed one
		// starts with the placeholder. Constants behave differently and keep their naming, as
		// tested below.
		EXPECT_EQ(typed.glName(), "uninitialized");
		EXPECT_EQ(typed.deviceStrategy(), CpuOnly);
		// Restricting the typed leaf to the CPU leaves the source expression usable on any device.
		EXPECT_EQ(leaf.deviceStrategy(), AnyDevice);
		EXPECT_EQ(typed.imgDesc(), image->descriptor());
	}

	TEST(ImageMathTypedConversion, DeclaredTypeWinsOverTheDispatchType)
	{
		auto image = frame(PixelType::UByte);
		const U8Leaf leaf(*image);
		// All three dispatch types, signed, floating and double, resolve to the same uint8_t
		// memory, because the leaf looks up its declared type.
		EXPECT_EQ(leaf.convertToMemImgExpr<int8_t>().image(), image->mem());
		EXPECT_EQ(leaf.convertToMemImgExpr<float>().image(), image->mem());
		EXPECT_EQ(leaf.convertToMemImgExpr<double>().image(), image->mem());
	}

	TEST(ImageMathTypedConversion, LeafOverAnotherElementTypeHoldsNoImageAndIsNeverRead)
	{
		auto shorts = frame(PixelType::Short, 3);
		const VoidLeaf untyped(*shorts);
		const auto typed = untyped.convertToMemImgExpr<float>();
		EXPECT_EQ(typed.image(), nullptr);
		EXPECT_FALSE(typed.hasAllImages());
		// Without an image the leaf still answers its queries with fixed values: an Unknown pixel
		// type and a count of 1.
		EXPECT_EQ(typed.imgDesc().pixelType, PixelType::Unknown);
		EXPECT_EQ(typed.numImgs(), 1);
		EXPECT_EQ(typed.deviceStrategy(), CpuOnly);

		// A declared leaf over a frame of another type, inside a tree: the tree converts completely
		// and reports the missing image; its queries read nothing through the empty leaf.
		auto floats = frame(PixelType::Float);
		// Both leaves declare uint8_t, but the frames hold float and short, so neither finds
		// memory of its type, even though the dispatch type used below is uint8_t as well.
		const auto tree =
		    Scalar<int>(1) + Scalar<int>(2) * cast<int>((U8Leaf(*floats) > 0.5) && (U8Leaf(*shorts) < 2.0));
		// Before the conversion the leaves still refer to their frames, so the mismatch of types
		// is not reported yet; it shows only in the converted tree.
		EXPECT_TRUE(tree.hasAllImages());
		const auto converted = tree.convertToMemImgExpr<uint8_t>();
		EXPECT_FALSE(converted.hasAllImages());
		// The path runs from the sum to its product, on to the cast, through its operand to the &&
		// node, then to the > comparison and finally to the leaf over the float frame.
		EXPECT_EQ(converted.rhs().rhs().operand().lhs().lhs().image(), nullptr);
		// The int type comes from the constants and the cast, so it can be told without an image.
		EXPECT_EQ(converted.resultPixelType(), PixelType::Int);
		EXPECT_EQ(converted.numImgs(), 1);
		EXPECT_EQ(converted.deviceStrategy(), CpuOnly);
		EXPECT_EQ(converted.rhs().rhs().imgDesc().dimensions(), Eigen::Vector3i(1, 1, 1));
	}

	TEST(ImageMathTypedConversion, InnerNodesAreRebuiltWithTheirOwnRules)
	{
		auto a = frame(PixelType::Float), b = frame(PixelType::Float);
		const auto difference = VoidLeaf(*a) - VoidLeaf(*a);
		// Over untyped leaves the difference takes its pixel type from the images and reports
		// Float; after the conversion the static element types decide, giving Double.
		EXPECT_EQ(difference.resultPixelType(), PixelType::Float);
		const auto typedDifference = difference.convertToMemImgExpr<float>();
		EXPECT_EQ(typedDifference.resultPixelType(), PixelType::Double);
		// Two leaves over one frame end up sharing the same typed memory.
		EXPECT_EQ(typedDifference.lhs().image(), typedDifference.rhs().image());

		// The inner casts to float matter: with them the converted max node reports Float, while
		// the bare typed difference above reports Double.
		const auto clamped =
		    cast<uint8_t>(ImageMath::max(cast<float>(VoidLeaf(*a)) - cast<float>(VoidLeaf(*b)), Scalar<float>(0.0f)));
		const auto typedClamped = clamped.convertToMemImgExpr<float>();
		EXPECT_EQ(typedClamped.castKind(), internal::CastWrapperGl::castType<uint8_t>());
		EXPECT_EQ(typedClamped.operand().resultPixelType(), PixelType::Float);
		// The path goes through the outer cast to max, to the difference, to its right-hand cast
		// and to the leaf over b, which shows that the operands keep their order.
		EXPECT_EQ(typedClamped.operand().lhs().rhs().operand().image(), b->mem());

		Scalar<int> factor(3);
		// Value, uniform name and prefix of a constant must all survive the rebuild, whatever the
		// dispatch type.
		factor.setNaming("u_k", "p_", true);
		auto labels = frame(PixelType::UByte);
		const auto product = factor * cast<int>(U8Leaf(*labels) > 0.0);
		const auto typedProduct = product.convertToMemImgExpr<int16_t>();
		EXPECT_EQ(typedProduct.lhs().value(), 3);
		EXPECT_EQ(typedProduct.lhs().uniformName(), "u_k");
		EXPECT_EQ(typedProduct.lhs().namePrefix(), "p_");
		// A comparison yields UByte by itself; only the cast around it turns the product into an
		// int expression.
		EXPECT_EQ(typedProduct.rhs().operand().resultPixelType(), PixelType::UByte);
	}

	TEST(ImageMathTypedConversion, TypedLeafReadsStoredOrTrueValues)
	{
		auto image = TypedImage<int16_t>::create(Eigen::Vector3i(3, 2, 1), 2);
		// The image is dereferenced right below, so a failed creation has to end the test here.
		ASSERT_TRUE(image);
		image->setShift(10.0);
		image->setScale(2.0);
		// This is the last element along every axis and the second of two channels, so all indices
		// but z are nonzero and a mix-up between them would miss the value.
		image->at(2, 1, 0, 1) = 50;
		const Array<TypedImage<int16_t>, int16_t> mapped(image.get());
		const Array<TypedImage<int16_t>, int16_t> raw(image.get(), true);
		// The true value is the stored one divided by the scale, minus the shift: 50 / 2 - 10 =
		// 15. With the raw flag the stored 50 comes back unchanged.
		EXPECT_DOUBLE_EQ(mapped.eval(2, 1, 0, 1), 15.0);
		EXPECT_DOUBLE_EQ(raw.eval(2, 1, 0, 1), 50.0);
	}
} // namespace Quorvane
