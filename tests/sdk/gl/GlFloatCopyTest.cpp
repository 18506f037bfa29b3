// The float copy of an integer texture: every value arrives as the nearest float, in 2D and 3D,
// signed and unsigned, up to the ends of the 32-bit types; an image that is not an integer
// texture is refused. The anisotropic diffusion reads an integer input through it.
#include "GlTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlAnisotropicDiffusionFilter.h"
#include "sdk/gl/GlFloatCopy.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <limits>

namespace Quorvane
{
	namespace
	{
		using GlFloatCopyTest = Testing::GlTest;

		/// Values of pixel i: the ends of the type, around 2^24 (where floats start to skip
		/// integers) and small ones of both signs.
		template <typename T>
		T wideValue(size_t i)
		{
			const double values[] = {double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max()),
									 16777216.0, 16777217.0, 16777219.0, 0.0, 1.0, 100.0, -1.0, -12345.0};
			const double v = values[i % std::size(values)] + double(i / std::size(values));
			return T(std::clamp(v, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
		}

		template <typename T>
		void expectFloatCopy(const Eigen::Vector3i& size)
		{
			SCOPED_TRACE(testing::Message() << (std::is_signed_v<T> ? "int32 " : "uint32 ") << size.transpose());
			auto image = TypedImage<T>::create(ImageDescriptor(std::is_signed_v<T> ? PixelType::Int : PixelType::UInt, size));
			for (size_t i = 0; i < image->elementCount(); ++i)
				image->pointer()[i] = wideValue<T>(i);
			GlImage input(*image);
			ImageDescriptor floatDescriptor = image->descriptor();
			floatDescriptor.pixelType = PixelType::Float;
			GlImage output(floatDescriptor, GL_R32F);
			GlFloatCopy copy;
			ASSERT_TRUE(copy.compute(input, output));
			auto result = output.download();
			ASSERT_TRUE(result);
			int wrong = 0;
			for (size_t i = 0; i < image->elementCount(); ++i)
				wrong += static_cast<const TypedImage<float>&>(*result).pointer()[i] != float(image->pointer()[i]) ? 1 : 0;
			EXPECT_EQ(wrong, 0);
		}
	}

	TEST_F(GlFloatCopyTest, EveryIntegerValueBecomesTheNearestFloat)
	{
		for (const Eigen::Vector3i& size : {Eigen::Vector3i(7, 5, 1), Eigen::Vector3i(6, 5, 4), Eigen::Vector3i(13, 1, 1)})
		{
			expectFloatCopy<std::int32_t>(size);
			expectFloatCopy<std::uint32_t>(size);
		}
	}

	TEST_F(GlFloatCopyTest, AnImageThatIsNotAnIntegerTextureIsRefused)
	{
		auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, Eigen::Vector3i(4, 4, 1)));
		image->fill(1.0f);
		GlImage input(*image);
		GlImage output(image->descriptor(), GL_R32F);
		Log::Capture capture(Log::Error);
		GlFloatCopy copy;
		EXPECT_FALSE(copy.compute(input, output));
		EXPECT_TRUE(capture.contains("A float copy needs an integer image and a float image of the same dimensions"));
	}

	// An integer step image, diffused, gives what the same values stored as floats give.
	TEST_F(GlFloatCopyTest, TheDiffusionOfAnIntegerImageIsThatOfItsValues)
	{
		const Eigen::Vector3i size(12, 10, 6);
		auto integers = TypedImage<std::int32_t>::create(ImageDescriptor(PixelType::Int, size));
		auto floats = TypedImage<float>::create(ImageDescriptor(PixelType::Float, size));
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
				{
					const int v = (x < 6 ? 1000 : 1400) + (3 * x + 7 * y + 5 * z) % 9;
					integers->at(x, y, z) = v;
					floats->at(x, y, z) = float(v);
				}
		ImageDescriptor outDescriptor = floats->descriptor();
		GlImage integerInput(*integers), floatInput(*floats);
		GlImage fromIntegers(outDescriptor, GL_R32F), fromFloats(outDescriptor, GL_R32F);
		GlAnisotropicDiffusionFilter filter(nullptr, 0, 5, 0.6, 0, 0.5);
		ASSERT_TRUE(filter.compute(floatInput, fromFloats));
		ASSERT_TRUE(filter.compute(integerInput, fromIntegers));
		auto a = fromIntegers.download(), b = fromFloats.download();
		ASSERT_TRUE(a && b);
		double worst = 0.0, moved = 0.0;
		for (size_t i = 0; i < floats->elementCount(); ++i)
		{
			worst = std::max(worst, std::abs(a->valueAt(i) - b->valueAt(i)));
			moved = std::max(moved, std::abs(b->valueAt(i) - floats->valueAt(i)));
		}
		EXPECT_EQ(worst, 0.0);
		EXPECT_GT(moved, 1.0); // the case does smooth
	}
}
