// The CPU evaluation of assignments: the store rule, the values of the node kinds, the split into
// slices and threads, and the refusal of operands that do not fit the target.

#include "imagemath/ImageMath.h"

#include "sdk/core/Log.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace Quorvane
{
	using namespace ImageMath;

	namespace
	{
		/// A frame of W × H × D voxels and C channels whose elements are set by `value(i)`.
		template <typename T, typename F>
		std::shared_ptr<SharedImage> filledFrame(int width, int height, int slices, int channels, F value)
		{
			auto image = std::make_shared<SharedImage>(
			    ImageDescriptor(Utils::pixelTypeId<T>(), width, height, slices, channels));
			MemImage* mem = image->mem();
			for (size_t i = 0; i < mem->elementCount(); ++i)
				mem->setValueAt(i, double(value(i)));
			return image;
		}

		template <typename T> std::shared_ptr<SharedImage> constantFrame(double value, int slices = 1)
		{
			return filledFrame<T>(2, 1, slices, 1, [&](size_t) { return value; });
		}

		/// Random frames of one type, reproducible.
		template <typename T> std::shared_ptr<SharedImage> randomFrame(int width, int height, int slices, unsigned seed)
		{
			std::mt19937 engine(seed);
			std::uniform_real_distribution<double> values(0.0, 250.0);
			return filledFrame<T>(width, height, slices, 1, [&](size_t) { return std::floor(values(engine)); });
		}

		double at(const SharedImage& image, size_t index) { return image.mem()->valueAt(index); }

		/// Assigns `expression` to a run-time-typed leaf over `frame` (raw values when asked).
		template <typename E> void assign(SharedImage& frame, const E& expression, bool raw = false)
		{
			Array<SharedImage> target(frame, raw);
			target = expression;
		}
	} // namespace

	// The stored element of a result r, for a target with shift 0 and scale 1.
	TEST(ImageMathStoreRule, RoundsWrapsAndSaturatesPerElementType)
	{
		struct Case
		{
			PixelType type;
			double result;
			double stored;
		};
		const double nan = std::numeric_limits<double>::quiet_NaN();
		const Case cases[] = {
		    {PixelType::Int, 2.5, 3},          {PixelType::Int, -2.5, -3},        {PixelType::Int, 0.49, 0},
		    {PixelType::UByte, 256, 0},         {PixelType::UByte, -1, 255},       {PixelType::UByte, 2.5, 3},
		    {PixelType::Byte, 200, -56},        {PixelType::Byte, -2.5, -3},       {PixelType::Short, 40000, -25536},
		    {PixelType::UShort, 70000, 4464},   {PixelType::UInt, -1, 0},          {PixelType::UInt, 5e9, 4294967295.0},
		    {PixelType::Int, 5e9, 2147483647},  {PixelType::Int, -5e9, -2147483648.0},
		    {PixelType::UByte, 5e9, 255},       {PixelType::Float, 0.1, double(0.1f)}, {PixelType::Double, 0.1, 0.1},
		    {PixelType::UByte, nan, 0},         {PixelType::Byte, nan, 0},         {PixelType::Short, nan, 0},
		    {PixelType::UShort, nan, 0},        {PixelType::Int, nan, 0},          {PixelType::UInt, nan, 0},
		};
		for (const Case& c : cases)
		{
			auto frame = std::make_shared<SharedImage>(ImageDescriptor(c.type, 2, 1, 1, 1));
			assign(*frame, Scalar<double>(c.result));
			EXPECT_EQ(at(*frame, 0), c.stored) << "type " << int(c.type) << ", result " << c.result;
			EXPECT_EQ(at(*frame, 1), c.stored);
		}
	}

	TEST(ImageMathStoreRule, MapsTrueValuesUnlessRaw)
	{
		auto frame = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 2, 1, 1, 1));
		frame->mem()->setShift(100);
		frame->mem()->setScale(2);
		assign(*frame, Scalar<int>(50));
		EXPECT_EQ(at(*frame, 0), 300); // (50 + 100) × 2
		assign(*frame, Scalar<int>(50), true);
		EXPECT_EQ(at(*frame, 0), 50);

		// An operand with shift 100 and scale 2 holding 300 contributes 50, raw 300. (Run-time-typed
		// leaves are read in the target frame's element type.)
		auto result = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, 2, 1, 1, 1));
		Array<SharedImage> operand(*frame, false);
		frame->mem()->setValueAt(0, 300);
		frame->mem()->setValueAt(1, 300);
		assign(*result, operand * Scalar<int>(1));
		EXPECT_EQ(at(*result, 0), 50);
		assign(*result, Array<SharedImage>(*frame, true) * Scalar<int>(1));
		EXPECT_EQ(at(*result, 0), 300);
	}

	TEST(ImageMathCpuEvaluation, ShapesOfTheAlgorithmsGiveKnownValues)
	{
		// Vessel difference, in double, into every element type.
		for (PixelType type : {PixelType::UByte, PixelType::Short, PixelType::Float, PixelType::Double})
		{
			auto a = std::make_shared<SharedImage>(ImageDescriptor(type, 2, 1, 1, 1));
			auto b = std::make_shared<SharedImage>(ImageDescriptor(type, 2, 1, 1, 1));
			auto d = std::make_shared<SharedImage>(ImageDescriptor(type, 2, 1, 1, 1));
			a->mem()->setValueAt(0, 9);
			a->mem()->setValueAt(1, 4);
			b->mem()->setValueAt(0, 2);
			b->mem()->setValueAt(1, 4);
			assign(*d, Array<SharedImage>(*a) - Array<SharedImage>(*b));
			EXPECT_EQ(at(*d, 0), 7);
			EXPECT_EQ(at(*d, 1), 0);
		}

		// Brain mask: max(float difference, 0) truncated to unsigned 8-bit, into frames of the
		// operands' type.
		auto r = filledFrame<float>(3, 1, 1, 1, [](size_t i) { return std::array{10.9, 2.0, 250.5}[i]; });
		auto c = filledFrame<float>(3, 1, 1, 1, [](size_t i) { return std::array{3.0, 5.0, 0.0}[i]; });
		auto mask = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 3, 1, 1, 1));
		Array<SharedImage> rl(*r), cl(*c);
		assign(*mask, cast<uint8_t>(ImageMath::max(cast<float>(rl) - cast<float>(cl), Scalar<float>(0.0f))));
		EXPECT_EQ(at(*mask, 0), 7); // 7.9 truncated
		EXPECT_EQ(at(*mask, 1), 0); // negative difference
		EXPECT_EQ(at(*mask, 2), 250);
		auto rb = filledFrame<uint8_t>(3, 1, 1, 1, [](size_t i) { return std::array{10, 2, 250}[i]; });
		auto cb = filledFrame<uint8_t>(3, 1, 1, 1, [](size_t i) { return std::array{3, 5, 0}[i]; });
		auto maskb = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 3, 1, 1, 1));
		Array<SharedImage> rbl(*rb), cbl(*cb);
		assign(*maskb, cast<uint8_t>(ImageMath::max(cast<float>(rbl) - cast<float>(cbl), Scalar<float>(0.0f))));
		EXPECT_EQ(at(*maskb, 0), 7);
		EXPECT_EQ(at(*maskb, 1), 0);
		EXPECT_EQ(at(*maskb, 2), 250);

		// Clustering band: strict comparisons.
		auto input = filledFrame<uint16_t>(4, 1, 1, 1, [](size_t i) { return std::array{10, 15, 20, 19}[i]; });
		auto labels = std::make_shared<SharedImage>(ImageDescriptor(PixelType::UByte, 4, 1, 1, 1));
		Array<SharedImage, uint16_t> v(*input);
		Array<SharedImage, uint8_t> out(*labels);
		out = Scalar<int>(0) + Scalar<int>(3) * cast<int>((v > 10.0) && (v < 20.0));
		EXPECT_EQ(at(*labels, 0), 0);
		EXPECT_EQ(at(*labels, 1), 3);
		EXPECT_EQ(at(*labels, 2), 0);
		EXPECT_EQ(at(*labels, 3), 3);
		out += Scalar<int>(4) * cast<int>((v > 14.0) && (v < 16.0));
		EXPECT_EQ(at(*labels, 1), 7);
		EXPECT_EQ(at(*labels, 3), 3);
	}

	TEST(ImageMathCpuEvaluation, InPlaceProductWithStreamedMaskChannels)
	{
		auto colour = filledFrame<uint16_t>(2, 2, 1, 3, [](size_t i) { return double(10 + i); });
		auto mask = filledFrame<uint8_t>(2, 2, 1, 1, [](size_t i) { return double(i % 2); });
		auto typedMask = std::dynamic_pointer_cast<TypedImage<uint8_t>>(mask->sharedMem());
		Array<TypedImage<uint8_t>, uint8_t> m(typedMask.get());
		Array<SharedImage> target(*colour);
		target *= m.streamChannels(3);
		for (size_t i = 0; i < 12; ++i)
			EXPECT_EQ(at(*colour, i), (i / 3) % 2 ? double(10 + i) : 0.0) << i;
	}

	// A channel view over the target itself: every channel of a voxel is read before any is written.
	TEST(ImageMathCpuEvaluation, InPlaceSwizzleReadsTheWholeVoxelFirst)
	{
		const auto oneToSix = [](size_t i) { return double(i + 1); };
		auto reversed = filledFrame<float>(2, 1, 1, 3, oneToSix);
		Array<SharedImage> a(*reversed);
		a = internal::ChannelSwizzleViewTpl(a, {2, 1, 0});
		auto rotated = filledFrame<float>(2, 1, 1, 3, oneToSix);
		Array<SharedImage> b(*rotated);
		b *= internal::ChannelSwizzleViewTpl(b, {1, 2, 0});
		const double reversedValues[] = {3, 2, 1, 6, 5, 4};
		const double rotatedProducts[] = {2, 6, 3, 20, 30, 24};
		for (size_t i = 0; i < 6; ++i)
		{
			EXPECT_EQ(at(*reversed, i), reversedValues[i]) << i;
			EXPECT_EQ(at(*rotated, i), rotatedProducts[i]) << i;
		}
	}

	// Int nodes compute in 64 bits and keep an int value saturated at the int limits; an integer
	// zero divisor gives what an int element stores for the infinity or NaN, never a trap. Extra
	// integer casts truncate and then keep what an element of their type stores.
	TEST(ImageMathCpuEvaluation, IntegerNodesNeitherOverflowNorTrap)
	{
		const auto values = [](size_t i) { return std::array{5.0, -5.0, 0.0, -7.0}[i]; };
		auto source = filledFrame<double>(4, 1, 1, 1, values);
		// Leaves of a declared element type: one typed loop per expression.
		const Array<SharedImage, double> v(*source);
		const double intMax = 2147483647.0, intMin = -2147483648.0;
		const double nan = std::numeric_limits<double>::quiet_NaN();
		struct Case
		{
			const char* name;
			std::function<void(SharedImage&)> assign;
			std::array<double, 4> expected;
		};
		const auto into = [](const auto& expression)
		{
			return [expression](SharedImage& frame)
			{
				Array<SharedImage, double> target(frame);
				target = expression;
			};
		};
		const Case cases[] = {
		    {"v / 0", into(internal::BinaryOpTpl(cast<int>(v), Scalar<int>(0), ImgOps::divide())),
		     {intMax, intMin, 0, intMin}},
		    {"v / 2", into(internal::BinaryOpTpl(cast<int>(v), Scalar<int>(2), ImgOps::divide())), {2, -2, 0, -3}},
		    // The product saturates first: -1e10 becomes the int minimum, plus 2e9.
		    {"2e9 * v + 2e9", into(Scalar<int>(2000000000) * cast<int>(v) + Scalar<int>(2000000000)),
		     {intMax, -147483648.0, 2000000000, -147483648.0}},
		    {"-2e9 - 2e9", into(Scalar<int>(-2000000000) - Scalar<int>(2000000000)),
		     {intMin, intMin, intMin, intMin}},
		    {"u32(1) - u32(2)", into(cast<uint32_t>(Scalar<int>(1)) - cast<uint32_t>(Scalar<int>(2))), {-1, -1, -1, -1}},
		    {"u32(v) > -1", into(internal::BinaryOpTpl(cast<uint32_t>(v), Scalar<int>(-1), ImgOps::greater())), {1, 1, 1, 1}},
		    {"i8(200)", into(cast<int8_t>(Scalar<int>(200))), {-56, -56, -56, -56}},
		    {"i8(200.0)", into(cast<int8_t>(Scalar<double>(200.0))), {-56, -56, -56, -56}},
		    {"i8(3e9)", into(cast<int8_t>(Scalar<double>(3e9))), {-1, -1, -1, -1}},
		    {"i16(40000)", into(cast<int16_t>(Scalar<int>(40000))), {-25536, -25536, -25536, -25536}},
		    {"i16(40000.7)", into(cast<int16_t>(Scalar<double>(40000.7))), {-25536, -25536, -25536, -25536}},
		    {"u16(70000)", into(cast<uint16_t>(Scalar<int>(70000))), {4464, 4464, 4464, 4464}},
		    {"u16(-1.5)", into(cast<uint16_t>(Scalar<double>(-1.5))), {65535, 65535, 65535, 65535}},
		    {"u32(-1.0)", into(cast<uint32_t>(Scalar<double>(-1.0))), {0, 0, 0, 0}},
		    {"u32(5e9)", into(cast<uint32_t>(Scalar<double>(5e9))), {4294967295.0, 4294967295.0, 4294967295.0, 4294967295.0}},
		    {"int(1e10)", into(cast<int>(Scalar<double>(1e10))), {intMax, intMax, intMax, intMax}},
		    {"int(NaN)", into(cast<int>(Scalar<double>(nan))), {0, 0, 0, 0}},
		};
		for (const Case& c : cases)
		{
			auto target = filledFrame<double>(4, 1, 1, 1, [](size_t) { return 99.0; });
			c.assign(*target);
			for (size_t i = 0; i < 4; ++i)
				EXPECT_EQ(at(*target, i), c.expected[i]) << c.name << ", element " << i;
		}
	}

	TEST(ImageMathCpuEvaluation, MaximumKeepsALeftNaNAndDropsARightOne)
	{
		const double nan = std::numeric_limits<double>::quiet_NaN();
		EXPECT_TRUE(std::isnan(ImgOps::max()(nan, 1.0)));
		EXPECT_EQ(ImgOps::max()(1.0, nan), 1.0);
		EXPECT_EQ(ImgOps::max()(-2.0, -1.0), -1.0);
	}

	TEST(ImageMathCpuEvaluation, HalfFloatFramesEvaluateAsFloat)
	{
		auto half = std::make_shared<SharedImage>(ImageDescriptor(PixelType::HFloat, 2, 1, 1, 1));
		auto source = filledFrame<float>(2, 1, 1, 1, [](size_t i) { return 0.25 + double(i); });
		assign(*half, Array<SharedImage>(*source) * Scalar<float>(2.0f));
		EXPECT_EQ(at(*half, 0), 0.5);
		EXPECT_EQ(at(*half, 1), 2.5);
	}

	TEST(ImageMathCpuEvaluation, EightAndNineSlicesGiveTheSameValues)
	{
		auto a8 = randomFrame<float>(5, 4, 8, 1), b8 = randomFrame<float>(5, 4, 8, 2);
		auto a9 = randomFrame<float>(5, 4, 9, 1), b9 = randomFrame<float>(5, 4, 9, 2);
		auto out8 = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 5, 4, 8, 1));
		auto out9 = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 5, 4, 9, 1));
		assign(*out8, cast<uint8_t>(ImageMath::max(cast<float>(Array<SharedImage>(*a8)) -
		                                                             cast<float>(Array<SharedImage>(*b8)),
		                                                         Scalar<float>(0.0f))));
		assign(*out9, cast<uint8_t>(ImageMath::max(cast<float>(Array<SharedImage>(*a9)) -
		                                                             cast<float>(Array<SharedImage>(*b9)),
		                                                         Scalar<float>(0.0f))));
		// The first 8 slices of the 9-slice volume are the 8-slice volume (same random stream).
		for (size_t i = 0; i < 5 * 4 * 8; ++i)
		{
			ASSERT_EQ(at(*out8, i), at(*out9, i)) << i;
			ASSERT_EQ(at(*out8, i), std::max(0.0, at(*a8, i) - at(*b8, i)));
		}
	}

	TEST(ImageMathCpuEvaluation, RefusesOperandsThatDoNotFitTheTarget)
	{
		auto target = constantFrame<float>(7);
		auto other = filledFrame<float>(3, 1, 1, 1, [](size_t) { return 1.0; });
		auto threeChannels = filledFrame<float>(2, 1, 1, 3, [](size_t) { return 1.0; });
		auto bytes = constantFrame<uint8_t>(1);
		Log::Capture log(Log::Error);

		assign(*target, Array<SharedImage>(*other) + Scalar<int>(1)); // other width
		assign(*target, Array<SharedImage>(*threeChannels) * Scalar<int>(1)); // other channels
		assign(*target, internal::ChannelSwizzleViewTpl(Array<SharedImage>(*bytes), {1}) *
		                    Scalar<int>(1)); // index 1 of 1 channel
		assign(*target, Array<SharedImage, float>(*bytes) * Scalar<int>(1)); // declared type differs
		assign(*target, Array<SharedImage>(*bytes) * Scalar<int>(1)); // run-time type differs from the target's
		assign(*target, Array<SharedImage>(nullptr, LeafSettings{}) * Scalar<int>(1));
		EXPECT_EQ(at(*target, 0), 7);
		EXPECT_EQ(at(*target, 1), 7);
		EXPECT_GE(log.messages().size(), 6u);

		// A swizzle over a larger operand reads it in its own grid.
		auto wide = filledFrame<float>(4, 3, 1, 2, [](size_t i) { return double(i); });
		assign(*target, internal::ChannelSwizzleViewTpl(Array<SharedImage>(*wide), {1}));
		EXPECT_EQ(at(*target, 0), 1);
		EXPECT_EQ(at(*target, 1), 3);
	}

	TEST(ImageMathCpuEvaluation, FrameWithoutCpuImageFailsVisibly)
	{
		SharedImage empty{ImageDescriptor()};
		ASSERT_EQ(empty.mem(), nullptr);
		Log::Capture log(Log::Error);
		assign(empty, Scalar<int>(1));
		EXPECT_TRUE(log.contains("no CPU image", Log::Error));
	}

	// OpenMP regions are invisible to ThreadSanitizer (libgomp is not instrumented), so this suite
	// is not one of the threaded suites run under it.
	TEST(ImageMathCpuEvaluation, OneAndEightOpenMpThreadsAgree)
	{
		auto a = randomFrame<float>(17, 9, 20, 3), b = randomFrame<float>(17, 9, 20, 4);
		auto one = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 17, 9, 20, 1));
		auto eight = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, 17, 9, 20, 1));
		const auto expression = (Array<SharedImage>(*a) - Array<SharedImage>(*b)) / 3.0;
		const int previous = omp_get_max_threads();
		omp_set_num_threads(1);
		assign(*one, expression);
		omp_set_num_threads(8);
		assign(*eight, expression);
		omp_set_num_threads(previous);
		for (size_t i = 0; i < 17 * 9 * 20; ++i)
			ASSERT_EQ(at(*one, i), at(*eight, i)) << i;
		EXPECT_EQ(at(*one, 5), float((at(*a, 5) - at(*b, 5)) / 3.0));
	}
} // namespace Quorvane
