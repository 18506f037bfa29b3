/*
 * Exercises images in main memory: creation by element type, element order, conversion of written
 * values, value ranges, cloning, memory ownership and grid comparison. Images come from the
 * factories, which report a bad descriptor with null and a logged error, or from the TypedImage
 * constructor, which throws. Values are then written and read through the double-based interface
 * or directly through typed access, so the tests can compare the two views of one buffer.
 */
#include "sdk/core/Log.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Quorvane;

TEST(MemImage, CreateGivesTheTypedImageOfTheDescriptorsType)
{
	// The element type cannot be deduced from the argument, which is why the calls below spell out
	// operator() with a template argument.
	auto check = [&]<typename T>(PixelType type) {
		auto image = MemImage::create(ImageDescriptor(type, 3, 2, 1, 2));
		ASSERT_NE(image, nullptr);
		EXPECT_NE(dynamic_cast<TypedImage<T>*>(image.get()), nullptr) << int(type);
		EXPECT_EQ(image->type(), type);
	};
	check.operator()<int8_t>(PixelType::Byte);
	check.operator()<uint8_t>(PixelType::UByte);
	check.operator()<int16_t>(PixelType::Short);
	check.operator()<uint16_t>(PixelType::UShort);
	check.operator()<int32_t>(PixelType::Int);
	check.operator()<uint32_t>(PixelType::UInt);
	check.operator()<float>(PixelType::Float);
	check.operator()<double>(PixelType::Double);
	// A half-float image is a TypedImage<float> in memory but still reports HFloat as its type.
	check.operator()<float>(PixelType::HFloat);
}

TEST(MemImage, InvalidOrHugeDescriptorsGiveNullAndAnError)
{
	Log::Capture capture(Log::Error);
	EXPECT_EQ(MemImage::create(ImageDescriptor(PixelType::UByte, 0, 4, 1)), nullptr);
	EXPECT_EQ(MemImage::zeros(ImageDescriptor(PixelType(1), 4, 4, 1)), nullptr);
	const int big = std::numeric_limits<int>::max();
	EXPECT_EQ(MemImage::create(ImageDescriptor(PixelType::Double, big, big, big)), nullptr);
	EXPECT_EQ(TypedImage<float>::create(ImageDescriptor(PixelType::Float, -1, 2, 1)), nullptr);
	// One message for each of the four refused factory calls. The count is taken before the
	// constructor below, which reports by throwing.
	EXPECT_EQ(capture.messages().size(), 4u);
	EXPECT_TRUE(capture.contains("invalid size"));
	EXPECT_THROW(TypedImage<uint8_t>(Eigen::Vector3i(0, 1, 1)), std::invalid_argument);
}

// The channel runs fastest, then x, y and z.
TEST(MemImage, ElementsAreChannelInterleavedWithXFastest)
{
	auto image = TypedImage<uint16_t>::zeros(ImageDescriptor(PixelType::UShort, 4, 3, 2, 3));
	image->setValue(7, 1, 2, 1, 2);
	// For x = 1, y = 2, z = 1 and channel 2 in a 4 × 3 × 2 image of three channels this is ((3 +
	// 2) · 4 + 1) · 3 + 2 = 65.
	const size_t expected = ((1 * 3 + 2) * 4 + 1) * 3 + 2;
	EXPECT_EQ(image->pointer()[expected], 7);
	EXPECT_EQ(image->at(1, 2, 1, 2), 7);
	EXPECT_EQ(image->value(1, 2, 1, 2), 7.0);
}

TEST(MemImage, StoredValuesAreRoundedAndClampedToTheElementType)
{
	struct Case
	{
		PixelType type;
		double written;
		double read;
	};
	// Halves go to the even neighbour, so 2.5 becomes 2 and 3.5 becomes 4. Values out of range
	// stop at the limit of the type instead of wrapping, and NaN is stored as 0 in an integer
	// image.
	const Case cases[] = {
		{PixelType::UByte, 300.0, 255.0},	{PixelType::UByte, -4.0, 0.0},		{PixelType::UByte, 2.5, 2.0},
		{PixelType::UByte, 3.5, 4.0},		{PixelType::Byte, -200.0, -128.0}, {PixelType::Short, 40000.0, 32767.0},
		{PixelType::UShort, 12.6, 13.0},	{PixelType::Int, -7.4, -7.0},		{PixelType::Float, 0.25, 0.25},
		{PixelType::Double, 1e300, 1e300}, {PixelType::UInt, std::nan(""), 0.0}};
	for (const Case& c : cases)
	{
		auto image = MemImage::zeros(ImageDescriptor(c.type, 2, 2, 1));
		image->setValue(c.written, 1, 1);
		EXPECT_EQ(image->value(1, 1), c.read) << int(c.type) << " " << c.written;
	}
}

TEST(MemImage, OriginalValuesGoThroughShiftAndScale)
{
	auto image = MemImage::zeros(ImageDescriptor(PixelType::Short, 2, 1, 1));
	image->setShift(1024);
	image->setScale(0.5);
	image->setOriginalValue(-1000.0, 0, 0);
	EXPECT_EQ(image->value(0, 0), 12.0); // (−1000 + 1024) × 0.5
	EXPECT_EQ(image->originalValue(0, 0), -1000.0);
	image->setValue(100.0, 1, 0);
	EXPECT_EQ(image->originalValue(1, 0), -824.0); // 100 / 0.5 − 1024
}

TEST(MemImage, AccessOutsideTheImageIsIgnored)
{
	auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 2, 2, 1));
	// Without a check per axis, x = 2 in a row of two would land on element 2, which is pixel (0,
	// 1). The range over the whole image shows that nothing was written.
	image->setValue(9, 2, 0);
	image->setValue(9, 0, 0, 0, 1);
	image->setValue(9, -1, 0);
	EXPECT_EQ(image->range(), Eigen::Vector2d(0, 0));
	EXPECT_EQ(image->value(5, 5, 5), 0.0);
}

TEST(MemImage, FillAndRangePerChannel)
{
	auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 3, 3, 1, 2));
	image->fill(1.5);
	image->at(0, 0, 0, 0) = -2.0f;
	image->at(2, 2, 0, 1) = 8.0f;
	// NaN takes no part in the range: channel 1 still spans 1.5 to 8. Without a channel argument
	// the range covers both channels.
	image->at(1, 1, 0, 1) = std::nanf("");
	EXPECT_EQ(image->range(0), Eigen::Vector2d(-2.0, 1.5));
	EXPECT_EQ(image->range(1), Eigen::Vector2d(1.5, 8.0));
	EXPECT_EQ(image->range(), Eigen::Vector2d(-2.0, 8.0));
	double lo = 0, hi = 0;
	image->getRange(lo, hi, 5);
	EXPECT_EQ(lo, 0.0);
	EXPECT_EQ(hi, 0.0);
}

TEST(MemImage, CloneIsIndependentAndKeepsTheDescriptor)
{
	auto image = TypedImage<int16_t>::zeros(ImageDescriptor(PixelType::Short, 2, 2, 2));
	image->setSpacing({0.5, 0.7, 3.0}, true);
	image->setShift(3);
	image->at(1, 1, 1) = 42;
	// The clone is made through the base class; the cast at the end shows that the copy still has
	// the concrete element type.
	std::unique_ptr<MemImage> copy = static_cast<const MemImage&>(*image).clone();
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->descriptor(), image->descriptor());
	EXPECT_EQ(copy->value(1, 1, 1), 42.0);
	// Changing the source after cloning proves that the two do not share a buffer.
	image->at(1, 1, 1) = 1;
	EXPECT_EQ(copy->value(1, 1, 1), 42.0);
	EXPECT_NE(dynamic_cast<TypedImage<int16_t>*>(copy.get()), nullptr);
}

TEST(MemImage, BorrowedMemoryIsLeftAloneAndAdoptedMemoryIsReleased)
{
	uint8_t pixels[4] = {1, 2, 3, 4};
	{
		TypedImage<uint8_t> borrowed(Eigen::Vector3i(2, 2, 1), 1, pixels);
		EXPECT_FALSE(borrowed.ownsMemory());
		// Pixel (1, 1) is element 3 of the caller's array. The image writes straight into it, so
		// the array must outlive the image.
		borrowed.at(1, 1) = 40;
	}
	EXPECT_EQ(pixels[3], 40);

	int released = 0;
	{
		// The wrapped image takes over the buffer and calls the given function once when it is
		// destroyed. That function must match the allocation, here delete[] for new[].
		auto adopted = MemImage::wrap(ImageDescriptor(PixelType::UByte, 2, 2, 1), new uint8_t[4]{5, 6, 7, 8},
									  [&](void* p) {
										  ++released;
										  delete[] static_cast<uint8_t*>(p);
									  });
		ASSERT_NE(adopted, nullptr);
		EXPECT_TRUE(adopted->ownsMemory());
		EXPECT_EQ(adopted->value(1, 0), 6.0);
	}
	EXPECT_EQ(released, 1);

	Log::Capture capture(Log::Error);
	// A refused buffer is released too, bringing the count from 1 to 2. The caller has handed it
	// over either way and must not free it again.
	auto refused = MemImage::wrap(ImageDescriptor(PixelType::UByte, 0, 2, 1), new uint8_t[4], [&](void* p) {
		++released;
		delete[] static_cast<uint8_t*>(p);
	});
	EXPECT_EQ(refused, nullptr);
	EXPECT_EQ(released, 2);
}

TEST(MemImage, CompatibilityComparesGridsAsTheFlagsSay)
{
	auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 4, 4, 2, 3));
	image->setSpacing({1, 1, 2}, true);
	auto label = TypedImage<uint8_t>::create(ImageDescriptor(PixelType::UByte, 4, 4, 2, 1));
	label->setSpacing({1, 1, 2}, true);
	// Type and channel count differ here, which matters only when the second flag is set, as in
	// the next check.
	EXPECT_TRUE(Image::compatible(image.get(), label.get(), true, false, true));
	EXPECT_FALSE(Image::compatible(image.get(), label.get(), true, true, false));

	label->setSpacing({1, 1, 3}, true);
	EXPECT_FALSE(image->compatible(*label, true, false, false));
	EXPECT_TRUE(image->compatible(*label, false, false, false));
	// The spacing is equal again and only the metric flag differs. The third flag decides whether
	// that counts.
	label->setSpacing({1, 1, 2}, false);
	EXPECT_FALSE(image->compatible(*label, true, false, true));
	EXPECT_TRUE(image->compatible(*label, true, false, false));

	auto smaller = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 4, 4, 1, 3));
	// The extents are compared even with all three flags off: two slices never fit one.
	EXPECT_FALSE(Image::compatible(image.get(), smaller.get(), false, false, false));
	EXPECT_FALSE(Image::compatible(image.get(), nullptr));
}
