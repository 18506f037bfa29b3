// The three queries of every node kind (image descriptor, image count, device strategy) over
// leaf kinds × channel counts × element types, and how inner nodes combine them.

#include "imagemath/ImageMath.h"

#include "ImageMathTestImages.h"

#include <gtest/gtest.h>

namespace Quorvane
{
	using namespace ImageMath;
	using ImageMathTest::frame;
	using ImageMathTest::imageSet;

	namespace
	{
		/// GPU textures exist here for 8- and 16-bit integers and float with up to four channels.
		int expectedLeafStrategy(PixelType type, int channels)
		{
			// Three element types rule out the GPU whatever the channel count, and the others need
			// at most four channels as well. UByte with 4 channels gives AnyDevice, Float with 5
			// gives CpuOnly, and so does Int with 1.
			const bool gpuType = type != PixelType::Int && type != PixelType::UInt && type != PixelType::Double;
			return gpuType && channels <= 4 ? AnyDevice : CpuOnly;
		}
	} // namespace

	TEST(ImageMathQueries, LeavesOverEveryElementTypeAndChannelCount)
	{
		for (PixelType type : ImageMathTest::elementTypes)
			for (int channels : {1, 3, 4, 5})
			{
				// Adds the type and channel count to failures raised in this iteration, those
				// inside the lambda below included; the assertions alone would not tell which
				// combination failed.
				SCOPED_TRACE(testing::Message() << "type " << int(type) << ", channels " << channels);
				auto image = frame(type, channels);
				auto set = imageSet(type, 3, channels);
				const ImageDescriptor desc = image->descriptor();
				const int strategy = expectedLeafStrategy(type, channels);

				const Array<SharedImage> single(*image);
				EXPECT_EQ(single.imgDesc(), desc);
				EXPECT_EQ(single.numImgs(), 1);
				EXPECT_EQ(single.deviceStrategy(), strategy);

				// Turns the run-time type into the template argument T, so that the leaves with a
				// declared element type declare the one their frames hold.
				Utils::typeSwitch(type,
				                  [&]<typename T>()
				                  {
					                  const Array<SharedImage, T> declared(*image);
					                  EXPECT_EQ(declared.deviceStrategy(), strategy);

					                  const Array<SharedImageSet, T> setLeaf(*set);
					                  EXPECT_EQ(setLeaf.imgDesc(), desc);
					                  EXPECT_EQ(setLeaf.numImgs(), 3);
					                  EXPECT_EQ(setLeaf.deviceStrategy(), strategy);

					                  // The CPU image must really hold elements of T. A failing
					                  // ASSERT returns from the lambda only, so the loops go on
					                  // with the next combination.
					                  auto* mem = dynamic_cast<TypedImage<T>*>(image->mem());
					                  ASSERT_NE(mem, nullptr);
					                  const Array<TypedImage<T>, T> typed(mem);
					                  EXPECT_EQ(typed.imgDesc(), desc);
					                  EXPECT_EQ(typed.numImgs(), 1);
					                  // A leaf over a bare CPU image is CpuOnly for every type,
					                  // even where the SharedImage leaf over the same frame
					                  // reports AnyDevice.
					                  EXPECT_EQ(typed.deviceStrategy(), CpuOnly);

					                  // A comparison produces an unsigned 8-bit mask but takes
					                  // size, channels, image count and strategy from its operand.
					                  // The descriptor is therefore checked piece by piece instead
					                  // of against desc.
					                  const auto comparison = setLeaf > 0.5;
					                  EXPECT_EQ(comparison.imgDesc().pixelType, PixelType::UByte);
					                  EXPECT_EQ(comparison.imgDesc().channels, channels);
					                  EXPECT_EQ(comparison.imgDesc().dimensions(), desc.dimensions());
					                  EXPECT_EQ(comparison.numImgs(), 3);
					                  EXPECT_EQ(comparison.deviceStrategy(), strategy);

					                  // A cast hands on its operand's descriptor unchanged, so
					                  // over a UByte frame it still describes UByte; the new type
					                  // shows in resultPixelType instead.
					                  const auto converted = cast<float>(single);
					                  EXPECT_EQ(converted.imgDesc(), desc);
					                  EXPECT_EQ(converted.deviceStrategy(), strategy);
				                  });
			}
	}

	TEST(ImageMathQueries, ScalarsDescribeOneVoxelOfTheirType)
	{
		const ImageDescriptor intDesc = Scalar<int>(-7).imgDesc();
		EXPECT_EQ(intDesc.pixelType, PixelType::Int);
		EXPECT_EQ(intDesc.dimensions(), Eigen::Vector3i(1, 1, 1));
		EXPECT_EQ(intDesc.channels, 1);
		EXPECT_EQ(intDesc.spacing, Eigen::Vector3d::Ones());
		EXPECT_EQ(intDesc.shift, 0.0);
		EXPECT_EQ(intDesc.scale, 1.0);
		EXPECT_EQ(Scalar<float>(2.0f).imgDesc().pixelType, PixelType::Float);
		EXPECT_EQ(Scalar<double>(2.0).imgDesc().pixelType, PixelType::Double);

		// Constants count as zero images and restrict no device, so the leaves beside them decide
		// both queries. An int plus an int times a double promotes to double.
		const auto constants = Scalar<int>(1) + Scalar<int>(2) * Scalar<double>(0.5);
		EXPECT_EQ(constants.numImgs(), 0);
		EXPECT_EQ(constants.deviceStrategy(), AnyDevice);
		EXPECT_EQ(constants.resultPixelType(), PixelType::Double);
	}

	TEST(ImageMathQueries, ImageCountIsTheLargestSet)
	{
		auto three = imageSet(PixelType::Float, 3);
		auto five = imageSet(PixelType::Float, 5);
		auto single = frame(PixelType::Float);
		const Array<SharedImageSet, float> a(*three), b(*five);
		const Array<SharedImage> c(*single);

		// The count is the larger of the two operands' in either order: 3 and 5 give 5. A single
		// image counts as 1 and a constant as 0.
		EXPECT_EQ((a - b).numImgs(), 5);
		EXPECT_EQ((b - a).numImgs(), 5);
		EXPECT_EQ((a * c).numImgs(), 3);
		EXPECT_EQ((c * Scalar<float>(1.0f)).numImgs(), 1);
		EXPECT_EQ((Scalar<float>(1.0f) + Scalar<int>(1)).numImgs(), 0);

		// A set leaf asks its set at every call.
		auto seven = imageSet(PixelType::Float, 7);
		const Array<SharedImageSet, float> growing(*seven);
		// The same leaf occurs twice, yet the count stays 7 and is not added up to 14.
		const auto band = (growing > 1.0) && (growing < 2.0);
		EXPECT_EQ(band.numImgs(), 7);
		// The frame is added after band was built. The tree must see it without being rebuilt, so
		// neither the leaf nor the inner nodes may store the count.
		seven->add(frame(PixelType::Float));
		EXPECT_EQ(growing.numImgs(), 8);
		EXPECT_EQ(band.numImgs(), 8);
	}

	TEST(ImageMathQueries, OneCpuOnlyLeafMakesTheTreeCpuOnly)
	{
		auto intImage = frame(PixelType::Int), floatImage = frame(PixelType::Float);
		// Two different reasons for CpuOnly: wide has a GPU element type but five channels,
		// doubleImage has one channel but an element type without textures.
		auto wide = frame(PixelType::Float, 5), doubleImage = frame(PixelType::Double);
		const Array<SharedImage> i(*intImage), f(*floatImage), w(*wide), d(*doubleImage);

		EXPECT_EQ((i - f).deviceStrategy(), CpuOnly);
		EXPECT_EQ((f - i).deviceStrategy(), CpuOnly);
		EXPECT_EQ((f > 0.5).deviceStrategy(), AnyDevice);
		EXPECT_EQ((w > 0.5).deviceStrategy(), CpuOnly);
		// Casting the result to float does not help, because the leaf below still has to read a
		// Double frame.
		EXPECT_EQ(cast<float>(d).deviceStrategy(), CpuOnly);
		EXPECT_EQ((Scalar<int>(1) + Scalar<int>(2) * cast<int>(f > 0.5)).deviceStrategy(), AnyDevice);
		EXPECT_EQ((Scalar<int>(1) + Scalar<int>(2) * cast<int>(f > 0.5) - d).deviceStrategy(), CpuOnly);
	}

	TEST(ImageMathQueries, SetLeafStrategyFollowsTheFocusedFrameAtConstruction)
	{
		auto set = std::make_unique<SharedImageSet>();
		set->add(frame(PixelType::Double));
		set->add(frame(PixelType::Float));
		// The focus has to be set before the leaf is built, since the constructor takes the
		// strategy from the focused frame.
		set->selection().setFocus(0);
		const Array<SharedImageSet, double> leaf(*set);
		EXPECT_EQ(leaf.deviceStrategy(), CpuOnly);
		EXPECT_EQ(leaf.imgDesc().pixelType, PixelType::Double);

		// The strategy stays; the descriptor and every copy follow the focus as it is now.
		set->selection().setFocus(1);
		EXPECT_EQ(leaf.deviceStrategy(), CpuOnly);
		EXPECT_EQ(leaf.imgDesc().pixelType, PixelType::Float);
		// Copying queries the strategy again: frame 1 is Float, so the copy is AnyDevice while its
		// source remains CpuOnly. Two leaves over one set can therefore disagree.
		const Array<SharedImageSet, double> copy(leaf);
		EXPECT_EQ(copy.deviceStrategy(), AnyDevice);
	}

	TEST(ImageMathQueries, ResultPixelTypesOfBinaryNodes)
	{
		auto u8 = frame(PixelType::UByte), f32 = frame(PixelType::Float), u16 = frame(PixelType::UShort);
		const Array<SharedImage> a(*u8), b(*f32), c(*u16);

		// Over run-time typed leaves the left image decides; its descriptor says so whatever the merge.
		EXPECT_EQ((a - b).resultPixelType(), PixelType::UByte);
		EXPECT_EQ((a - b).imgDesc().pixelType, PixelType::UByte);
		EXPECT_EQ((b - a).resultPixelType(), PixelType::Float);
		EXPECT_EQ((cast<float>(a) - cast<float>(b)).resultPixelType(), PixelType::Float);
		EXPECT_EQ(ImageMath::max(cast<float>(a) - cast<float>(b), Scalar<float>(0.0f)).resultPixelType(),
		          PixelType::Float);

		// These two own the images; the leaves below get plain pointers from them, so both must
		// stay alive as long as the expressions.
		auto mask = TypedImage<uint8_t>::create(Eigen::Vector3i(4, 3, 2));
		auto shorts = TypedImage<int16_t>::create(Eigen::Vector3i(4, 3, 2));
		const internal::ChannelSwizzleViewTpl channel0(Array<TypedImage<uint8_t>, uint8_t>(mask.get()), {0});
		EXPECT_EQ((b * channel0).resultPixelType(), PixelType::Float);
		EXPECT_EQ((c * channel0).resultPixelType(), PixelType::UShort);
		// With no run-time typed operand left to decide, two leaves of declared types combine as
		// doubles.
		EXPECT_EQ((Array<TypedImage<int16_t>, int16_t>(shorts.get()) * channel0).resultPixelType(), PixelType::Double);

		// A leaf of a declared element type is read as double, whatever its images hold.
		auto floats = imageSet(PixelType::Float, 2);
		auto labels = imageSet(PixelType::UByte, 2);
		const Array<SharedImageSet, float> in(*floats);
		const Array<SharedImageSet, uint8_t> out(*labels);
		const auto band = (in > 0.25) && (in < 0.75);
		EXPECT_EQ((in > 0.25).resultPixelType(), PixelType::UByte);
		EXPECT_EQ((in > 0.25).imgDesc().pixelType, PixelType::UByte);
		EXPECT_EQ(band.resultPixelType(), PixelType::UByte);
		EXPECT_EQ((Scalar<int>(3) * cast<int>(band)).resultPixelType(), PixelType::Int);
		EXPECT_EQ((Scalar<int>(0) + Scalar<int>(3) * cast<int>(band)).resultPixelType(), PixelType::Int);
		// Without out the band expression is Int; adding a leaf declared uint8_t, which is read as
		// double, turns the sum into Double.
		EXPECT_EQ((out + Scalar<int>(3) * cast<int>(band)).resultPixelType(), PixelType::Double);
		EXPECT_EQ((in / 0.0).resultPixelType(), PixelType::Double);

		// Integer operands other than int (extra casts, logical results) combine into int.
		EXPECT_EQ((cast<uint32_t>(a) - cast<uint32_t>(b)).resultPixelType(), PixelType::Int);
		EXPECT_EQ((cast<uint16_t>(a) * cast<int8_t>(b)).resultPixelType(), PixelType::Int);
		EXPECT_EQ((cast<uint32_t>(a) + Scalar<float>(1.0f)).resultPixelType(), PixelType::Float);
		EXPECT_EQ((band - band).resultPixelType(), PixelType::Int);

		// The same rules at compile time. Value is void where the type is known only from the
		// image at run time.
		static_assert(std::is_same_v<decltype(band)::Value, uint8_t>);
		static_assert(std::is_same_v<decltype(a - b)::Value, void>);
		static_assert(std::is_same_v<decltype(cast<int>(band) * Scalar<int>(2))::Value, int>);
		static_assert(std::is_same_v<decltype(cast<float>(a) * Scalar<int>(2))::Value, float>);
		static_assert(std::is_same_v<decltype(in * Scalar<float>(2.0f))::Value, double>);
	}

	TEST(ImageMathQueries, MergedDescriptorKeepsTheImageOperand)
	{
		// Size, channels and spacing all differ from a constant's 1x1x1 voxel, single channel and
		// unit spacing, so a merge that took the wrong operand would show in each check.
		auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 6, 5, 4, 2));
		image->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
		const Array<SharedImage> leaf(*image);

		for (const ImageDescriptor& desc :
		     {(Scalar<double>(1.0) * leaf).imgDesc(), (leaf * Scalar<double>(1.0)).imgDesc()})
		{
			EXPECT_EQ(desc.dimensions(), Eigen::Vector3i(6, 5, 4));
			EXPECT_EQ(desc.channels, 2);
			EXPECT_EQ(desc.spacing, Eigen::Vector3d(0.5, 0.75, 2.0));
			// A run-time typed operand decides the node's type.
			EXPECT_EQ(desc.pixelType, PixelType::Float);
		}
	}
} // namespace Quorvane
