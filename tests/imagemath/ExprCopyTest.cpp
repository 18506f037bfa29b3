// Copy, naming and lifetime rules of expression trees: image leaves restart their GL state and
// device strategy on every copy, constants and channel reductions keep their names, and
// destroying a tree leaves its images alone.

#include "imagemath/ImageMath.h"

#include "ImageMathTestImages.h"

#include <gtest/gtest.h>

#include <memory>

namespace Quorvane
{
	using namespace ImageMath;
	using ImageMathTest::frame;
	using ImageMathTest::imageSet;

	// Copying a leaf splits its state in two. Image pointer, raw flag, filter, wrap and border
	// colour travel along, while the GL name and flag start afresh, so a copy cannot pass for a
	// leaf that has already been named.
	TEST(ImageMathCopies, ImageLeavesStartUnnamedAndKeepTheirSettings)
	{
		auto image = frame(PixelType::Float, 4);
		const Eigen::Vector4f border(0.1f, 0.2f, 0.3f, 0.4f);
		// The settings differ from the leaf defaults, so a copy that fell back to defaults would
		// be caught.
		Array<SharedImage> leaf(*image, true, MagFilter::Linear, Wrap::Repeat, border);
		EXPECT_EQ(leaf.glName(), "uninitialized");
		EXPECT_FALSE(leaf.glFlag());
		leaf.setGlName("img0");
		leaf.setGlFlag(true);

		const Array<SharedImage> copy(leaf);
		EXPECT_EQ(copy.glName(), "uninitialized");
		EXPECT_FALSE(copy.glFlag());
		EXPECT_EQ(copy.image(), image.get());
		EXPECT_TRUE(copy.rawValues());
		EXPECT_EQ(copy.magFilter(), MagFilter::Linear);
		EXPECT_EQ(copy.wrap(), Wrap::Repeat);
		EXPECT_EQ(copy.borderColor(), border);
		EXPECT_EQ(copy.deviceStrategy(), AnyDevice);
		EXPECT_EQ(leaf.glName(), "img0");
	}

	// Unlike image leaves, constants carry their uniform name, prefix and ownership flag into the
	// copy. Original and copy then both claim to own the same uniform, which matters to code that
	// names or declares uniforms.
	TEST(ImageMathCopies, ConstantsKeepTheirNaming)
	{
		Scalar<double> threshold(0.5);
		threshold.setNaming("u_scalar3", "part1_", true);
		const Scalar<double> copy(threshold);
		EXPECT_EQ(copy.value(), 0.5);
		EXPECT_EQ(copy.uniformName(), "u_scalar3");
		EXPECT_EQ(copy.namePrefix(), "part1_");
		EXPECT_TRUE(copy.ownsUniform());

		const Scalar<int> fresh(4);
		EXPECT_EQ(fresh.uniformName(), "uninitialized");
		EXPECT_EQ(fresh.namePrefix(), "");
		EXPECT_FALSE(fresh.ownsUniform());
	}

	TEST(ImageMathCopies, CopiedTreeRestartsLeavesOnlyAndKeepsResultTypes)
	{
		auto u8 = frame(PixelType::UByte), f32 = frame(PixelType::Float);
		Array<SharedImage> a(*u8), b(*f32);
		auto tree = (a - b) * Scalar<float>(2.0f);
		// The tree holds its own copies of a and b, so names have to be set through its accessors;
		// naming a or b now would not reach it.
		tree.lhs().lhs().setGlName("a");
		tree.lhs().rhs().setGlName("b");
		tree.rhs().setNaming("u_two", "", true);

		const auto copy = tree;
		EXPECT_EQ(copy.lhs().lhs().glName(), "uninitialized");
		EXPECT_EQ(copy.lhs().rhs().glName(), "uninitialized");
		EXPECT_EQ(copy.rhs().uniformName(), "u_two");
		// A UByte minus a Float leaf reports UByte, and the copy has to keep that answer.
		EXPECT_EQ(copy.lhs().resultPixelType(), PixelType::UByte);
		EXPECT_EQ(copy.resultPixelType(), tree.resultPixelType());
		EXPECT_EQ(tree.lhs().lhs().glName(), "a");

		// Operand accessors point into their own node, in every form.
		const auto& constTree = tree;
		EXPECT_EQ(&tree.lhs(), &constTree.lhs());
		// Typed and untyped accessors must return the same subobject. A name set through the base
		// interface would otherwise be lost to code that uses the typed node.
		EXPECT_EQ(&static_cast<internal::BinaryOpBase&>(tree).lhs(),
		          &static_cast<internal::GlExprInterface&>(tree.lhs()));
		// The copy owns separate operands, so renaming in one tree cannot affect the other.
		EXPECT_NE(&copy.lhs(), &constTree.lhs());
		const std::vector<const internal::GlExprInterface*> children = constTree.children();
		ASSERT_EQ(children.size(), 2u);
		EXPECT_EQ(children[0], &constTree.lhs());
		EXPECT_EQ(children[1], &constTree.rhs());
		// Each node has a GL half and an expression half; crossing from one to the other has to
		// end at the same node.
		EXPECT_EQ(&children[0]->exprInterface(), static_cast<const ExprInterface*>(&constTree.lhs()));
	}

	TEST(ImageMathCopies, BuildersLeaveTheirOperandUnchanged)
	{
		auto set = imageSet(PixelType::Float, 6);
		Array<SharedImageSet, float> leaf(*set);
		leaf.setGlName("in");
		// The comparison stores a copy of the leaf, which is why it starts unnamed although the
		// leaf is already called "in".
		const auto comparison = leaf > 0.5;
		EXPECT_EQ(leaf.glName(), "in");
		EXPECT_EQ(comparison.lhs().glName(), "uninitialized");
		EXPECT_EQ(comparison.rhs().value(), 0.5);
		EXPECT_EQ(comparison.rhs().uniformName(), "uninitialized");

		// A tree over the same image twice holds two separate leaves.
		const auto band = (leaf > 0.5) && (leaf < 0.9);
		// Both comparisons copied the leaf, so one image set appears as two nodes that can be
		// named and configured separately.
		EXPECT_NE(&band.lhs().lhs(), &band.rhs().lhs());
		EXPECT_EQ(band.lhs().lhs().imageSet(), band.rhs().lhs().imageSet());
	}

	// The setters return true only if something changed, so a caller can tell whether an update is
	// needed. Setting Nearest or ClampToEdge on a new leaf returns false because those are the
	// defaults.
	TEST(ImageMathCopies, FilterAndWrapSettersReportChanges)
	{
		auto image = frame(PixelType::UByte);
		Array<SharedImage> leaf(*image);
		EXPECT_FALSE(leaf.setMagFilter(MagFilter::Nearest));
		EXPECT_TRUE(leaf.setMagFilter(MagFilter::Linear));
		EXPECT_FALSE(leaf.setMagFilter(MagFilter::Linear));
		EXPECT_FALSE(leaf.setWrap(Wrap::ClampToEdge));
		EXPECT_TRUE(leaf.setWrap(Wrap::MirroredRepeat));
		EXPECT_EQ(leaf.wrap(), Wrap::MirroredRepeat);

		// Inner nodes pass the setting on to every image leaf below them.
		auto tree = cast<float>(leaf) - Array<SharedImage>(*image) * Scalar<float>(3.0f);
		// The left leaf was copied after it became Linear, so only the right one, still Nearest,
		// changes here. One changed leaf is enough for the whole tree to report true.
		EXPECT_TRUE(tree.setMagFilter(MagFilter::Linear));
		EXPECT_EQ(tree.rhs().lhs().magFilter(), MagFilter::Linear);
		EXPECT_FALSE(tree.setMagFilter(MagFilter::Linear));
		// A constant has no image to wrap, so there is never a change to report.
		EXPECT_FALSE(Scalar<int>(1).setWrap(Wrap::Repeat));
	}

	TEST(ImageMathCopies, DestroyingTreesLeavesImagesAlone)
	{
		auto first = frame(PixelType::Float), second = frame(PixelType::Float);
		const std::shared_ptr<MemImage> memory = first->sharedMem();
		// The count is taken after the local pointer has its share, so any reference a tree failed
		// to give back would show up as a difference.
		const long uses = memory.use_count();
		{
			Array<SharedImage> a(*first), b(*second);
			const auto difference = a - b;
			const auto typed = difference.convertToMemImgExpr<float>();
			// The typed leaf points at the existing memory image; conversion does not duplicate
			// pixels.
			EXPECT_EQ(typed.lhs().image(), memory.get());
		}
		EXPECT_EQ(memory.use_count(), uses);
		EXPECT_EQ(first->mem(), memory.get());
		EXPECT_TRUE(first->hasMem());
	}

	// A node inherits from two interfaces, and a pointer to one of them need not hold the address
	// of the whole object. Both need a virtual destructor for delete to free the node with its
	// operands. A mistake here would show up as a crash or in a memory checker, not as a failed
	// expectation.
	TEST(ImageMathCopies, NodesDeletedThroughEitherHalfAreFreedWhole)
	{
		auto set = imageSet(PixelType::Float, 2);
		const Array<SharedImageSet, float> leaf(*set);
		using Band = decltype((leaf > 1.0) && (leaf < 2.0));

		internal::GlExprInterface* glSide = new Band((leaf > 1.0) && (leaf < 2.0));
		delete glSide;
		ExprInterface* exprSide = new Band((leaf > 1.0) && (leaf < 2.0));
		EXPECT_EQ(exprSide->numImgs(), 2);
		delete exprSide;
	}

	TEST(ImageMathCopies, ReductionsAndCoordinatesKeepTheirNamesWhenCopied)
	{
		auto colour = TypedImage<float>::create(Eigen::Vector3i(3, 3, 1), 3);
		const Array<TypedImage<float>, float> leaf(colour.get());
		auto sum = leaf.channelSum();
		EXPECT_EQ(sum.glName(), "uninitialized");
		sum.setGlName("sum0");
		sum.setGlFlag(true);
		// A reduction differs from an image leaf in that its name and flag survive the copy.
		const auto copy = sum;
		EXPECT_EQ(copy.glName(), "sum0");
		EXPECT_TRUE(copy.glFlag());
		// Built anew (not copied), a reduction starts unnamed.
		EXPECT_EQ(sum.convertToMemImgExpr<int>().glName(), "uninitialized");

		auto image = frame(PixelType::UByte, 3);
		auto coords = makeCoordinates(*image, CoordinateType::Pixel);
		coords.setGlName("coords0");
		const auto swizzled = coords.x();
		// The x view copies the coordinates node together with its name, so the name must be set
		// before the view is built.
		EXPECT_EQ(swizzled.operand().glName(), "coords0");
		const auto typed = swizzled.convertToMemImgExpr<float>();
		// Conversion constructs a new coordinates node, so the name is gone and has to be assigned
		// again on the typed tree.
		EXPECT_EQ(typed.operand().glName(), "uninitialized");
	}
} // namespace Quorvane
