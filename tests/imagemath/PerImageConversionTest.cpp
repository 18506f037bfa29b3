// The per-image conversion: a tree over image sets becomes the tree over frame i of each set, a
// set of one frame lending it to every index. A set with no frame for the index gives a leaf
// without image that nothing reads.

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
		/// Band accumulation into `out`, the shape of the histogram clustering's `+=`.
		auto accumulation(const Array<SharedImageSet, uint8_t>& out, const Array<SharedImageSet, float>& in)
		{
			// The shape fixes the paths the tests walk: lhs() is the out leaf, rhs().rhs() the
			// cast and its operand() the &&. Below that, lhs().lhs() and rhs().lhs() are two
			// leaves over the same input. Another grouping here would break those paths.
			return out + Scalar<int>(1) * cast<int>((in > 0.25) && (in < 0.75));
		}
	} // namespace

	TEST(ImageMathPerImageConversion, SelectsFrameIAndBroadcastsOneFrameSets)
	{
		auto input = imageSet(PixelType::Float, 4);
		auto single = imageSet(PixelType::Float, 1);
		auto labels = imageSet(PixelType::UByte, 4);
		// Converted leaves are compared by image pointer below, so conversion must hand out the
		// set's own frames, not copies.
		const Array<SharedImageSet, uint8_t> out(*labels);

		const auto tree = accumulation(out, Array<SharedImageSet, float>(*input));
		const auto broadcast = accumulation(out, Array<SharedImageSet, float>(*single));
		for (size_t i = 0; i < 4; ++i)
		{
			const auto perImage = tree.convertToSharedImgExpr(i);
			static_assert(std::is_same_v<std::remove_cvref_t<decltype(perImage.lhs())>, Array<SharedImage, uint8_t>>);
			EXPECT_EQ(perImage.lhs().image(), labels->get(int(i)));
			EXPECT_EQ(perImage.rhs().rhs().operand().lhs().lhs().image(), input->get(int(i)));
			EXPECT_EQ(perImage.rhs().rhs().operand().rhs().lhs().image(), input->get(int(i)));
			EXPECT_EQ(perImage.numImgs(), 1);
			EXPECT_TRUE(perImage.hasAllImages());
			EXPECT_EQ(broadcast.convertToSharedImgExpr(i).rhs().rhs().operand().lhs().lhs().image(), single->get(0));
		}
		// Index 10 lies beyond the four label frames too, so the out leaf has no frame here; only
		// the one-frame leaf is checked, which still lends frame 0.
		EXPECT_EQ(broadcast.convertToSharedImgExpr(10).rhs().rhs().operand().rhs().lhs().image(), single->get(0));
	}

	TEST(ImageMathPerImageConversion, LeavesStartAfreshAndConstantsKeepTheirNaming)
	{
		auto input = imageSet(PixelType::Float, 2);
		Array<SharedImageSet, float> in(*input);
		auto tree = Scalar<int>(5) + Scalar<int>(7) * cast<int>((in > 0.5) && (in < 0.9));
		// Both names are set on the tree over sets, before conversion. The constant has to carry
		// its uniform name and ownership along, while the image leaf is built anew and has to
		// report the default name instead of in0.
		tree.lhs().setNaming("u_c", "", true);
		tree.rhs().rhs().operand().lhs().lhs().setGlName("in0");

		const auto perImage = tree.convertToSharedImgExpr(1);
		EXPECT_EQ(perImage.lhs().value(), 5);
		EXPECT_EQ(perImage.lhs().uniformName(), "u_c");
		EXPECT_TRUE(perImage.lhs().ownsUniform());
		EXPECT_EQ(perImage.rhs().rhs().operand().lhs().lhs().glName(), "uninitialized");
		EXPECT_EQ(perImage.rhs().rhs().operand().lhs().rhs().value(), 0.5);
		EXPECT_EQ(perImage.rhs().rhs().castKind(), internal::CastWrapperGl::castType<int>());
		EXPECT_EQ(perImage.resultPixelType(), PixelType::Int);
		EXPECT_EQ(tree.rhs().rhs().operand().lhs().lhs().glName(), "in0");

		const auto again = tree.convertToSharedImgExpr(1);
		EXPECT_EQ(again.rhs().rhs().operand().rhs().lhs().image(), perImage.rhs().rhs().operand().rhs().lhs().image());
	}

	TEST(ImageMathPerImageConversion, StrategyFollowsTheSelectedFrame)
	{
		auto set = std::make_unique<SharedImageSet>();
		set->add(frame(PixelType::Double));
		set->add(frame(PixelType::Float, 4));
		set->add(frame(PixelType::UByte, 5));
		set->add(frame(PixelType::Int));
		// The leaf over the set is asked with the double frame in focus; the per-image trees below
		// go by their index, whatever the focus is.
		set->selection().setFocus(0);
		const Array<SharedImageSet, float> leaf(*set);
		EXPECT_EQ(leaf.deviceStrategy(), CpuOnly);

		const auto comparison = leaf > 0.5;
		EXPECT_EQ(comparison.convertToSharedImgExpr(0).deviceStrategy(), CpuOnly);
		// Of the four frames only the four-channel float one may run on any device; the double,
		// int and five-channel byte frames stay on the CPU, although the leaf declares float for
		// all.
		EXPECT_EQ(comparison.convertToSharedImgExpr(1).deviceStrategy(), AnyDevice);
		EXPECT_EQ(comparison.convertToSharedImgExpr(2).deviceStrategy(), CpuOnly);
		EXPECT_EQ(comparison.convertToSharedImgExpr(3).deviceStrategy(), CpuOnly);
		// A frame of another type than the leaf declares still gives a leaf of the declared type.
		EXPECT_EQ(comparison.convertToSharedImgExpr(2).lhs().image(), set->get(2));
	}

	TEST(ImageMathPerImageConversion, IndexBeyondTheSetGivesALeafWithoutImage)
	{
		auto input = imageSet(PixelType::Float, 3);
		auto labels = imageSet(PixelType::UByte, 5);
		const auto tree = accumulation(Array<SharedImageSet, uint8_t>(*labels), Array<SharedImageSet, float>(*input));
		// The count follows the longer set, 5 against 3, so an index below numImgs() can still
		// miss a frame in one leaf: index 4 exists in labels only.
		EXPECT_EQ(tree.numImgs(), 5);

		const auto perImage = tree.convertToSharedImgExpr(4);
		EXPECT_EQ(perImage.lhs().image(), labels->get(4));
		EXPECT_EQ(perImage.rhs().rhs().operand().lhs().lhs().image(), nullptr);
		EXPECT_FALSE(perImage.hasAllImages());
		EXPECT_EQ(perImage.deviceStrategy(), CpuOnly);
		EXPECT_EQ(perImage.rhs().rhs().imgDesc().pixelType, PixelType::UByte);
		// Conversion to memory images has to pass the missing image on, so hasAllImages() can be
		// tested at either stage before evaluating.
		EXPECT_FALSE(perImage.convertToMemImgExpr<uint8_t>().hasAllImages());
	}

	TEST(ImageMathPerImageConversion, EmptySetIsDetectedWithoutReadingAFrame)
	{
		SharedImageSet empty;
		const Array<SharedImageSet, double> leaf(empty);
		EXPECT_EQ(leaf.numImgs(), 0);
		EXPECT_EQ(leaf.deviceStrategy(), CpuOnly);
		EXPECT_EQ(leaf.imgDesc().pixelType, PixelType::Unknown);
		EXPECT_FALSE(leaf.hasAllImages());

		const auto band = (leaf > 1.0) && (leaf < 2.0);
		EXPECT_FALSE(band.hasAllImages());
		EXPECT_EQ(band.numImgs(), 0);
		// Even index 0 is past the end of an empty set, so both conversions give null leaves, as
		// for a set that is too short.
		const auto perImage = band.convertToSharedImgExpr(0);
		EXPECT_EQ(perImage.lhs().lhs().image(), nullptr);
		EXPECT_FALSE(perImage.hasAllImages());
		EXPECT_EQ(perImage.convertToMemImgExpr<double>().lhs().lhs().image(), nullptr);
	}
} // namespace Quorvane
