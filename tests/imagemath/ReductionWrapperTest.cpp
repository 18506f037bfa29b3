// The reduction wrapper that `max` builds: a private copy of the expression and the selection,
// kept twice.

#include "imagemath/ImageMath.h"

#include "ImageMathTestImages.h"

#include <gtest/gtest.h>

namespace Quorvane
{
	using namespace ImageMath;

	TEST(ImageMathReductionWrapper, HoldsItsOwnOperandAndTheSelectionTwice)
	{
		auto image = ImageMathTest::frame(PixelType::Float, 3);
		Array<SharedImage> leaf(*image);
		leaf.setGlName("named");
		// The sum folds three channels into one, so the leaf sits at operand().lhs().operand() in
		// the checks below.
		const auto expression = leaf.channelSum() > 0.5;

		Selection selection;
		selection.setSelected({1, 3});
		selection.setFocus(3);
		const internal::ReductionWrapperTpl<ImgOps::max, std::remove_const_t<decltype(expression)>> wrapper(
		    expression, ImgOps::max(), selection);
		EXPECT_EQ(wrapper.selection(), selection);
		EXPECT_EQ(wrapper.ownSelection(), selection);
		// The wrapper must not refer to the caller's expression: its copy has its own address and
		// a leaf with the default name, though that leaf still points at the same image.
		EXPECT_NE(&wrapper.operand(), &expression);
		EXPECT_EQ(wrapper.operand().lhs().operand().image(), image.get());
		EXPECT_EQ(wrapper.operand().lhs().operand().glName(), "uninitialized");

		const internal::ReductionWrapperBase& base = wrapper;
		// The untyped base has to hand out the very same operand and operation objects, hence the
		// pointer comparison after the upcast.
		EXPECT_EQ(&base.operand(), static_cast<const internal::GlExprInterface*>(&wrapper.operand()));
		EXPECT_EQ(&base.op(), static_cast<const ImgOps::BinaryImgOpGl*>(&wrapper.op()));
		EXPECT_EQ(leaf.glName(), "named");
	}
} // namespace Quorvane
