/*
 * Pins down how an image descriptor derives byte sizes, validity and dimension from its element
 * type and extents, how it maps stored to true values, and how it compares with another
 * descriptor. The descriptors are plain values built inside each test, so the tests share nothing
 * and run in any order. The type codes and the type switch are checked here as well, since element
 * sizes and typed access depend on them.
 */
#include "sdk/lib/image/ImageDescriptor.h"

#include <gtest/gtest.h>

#include <limits>
#include <typeinfo>

using namespace Quorvane;

TEST(ImageDescriptor, ByteSizePerElementType)
{
	struct Case
	{
		PixelType type;
		size_t typeSize;
	};
	// HFloat counts 4 bytes, not 2, because its elements are held as float in memory. With 5 · 4 ·
	// 3 · 2 = 120 elements, a Double image takes 960 bytes and an HFloat image 480.
	const Case cases[] = {{PixelType::Byte, 1},	 {PixelType::UByte, 1}, {PixelType::Short, 2},
						  {PixelType::UShort, 2}, {PixelType::Int, 4},	 {PixelType::UInt, 4},
						  {PixelType::Float, 4},  {PixelType::Double, 8}, {PixelType::HFloat, 4}};
	for (const Case& c : cases)
	{
		ImageDescriptor d(c.type, 5, 4, 3, 2);
		EXPECT_EQ(d.typeSize(), c.typeSize) << int(c.type);
		EXPECT_EQ(d.byteSize(), 5u * 4 * 3 * 2 * c.typeSize) << int(c.type);
		EXPECT_TRUE(d.isValid());
	}
}

TEST(ImageDescriptor, TypeCodesAreTheGlCodes)
{
	// The numbers must stay equal to OpenGL's type constants, so the enumerators cannot be
	// renumbered. HFloat is checked through the enumerator itself, as float already maps to 5126.
	EXPECT_EQ(int(Utils::pixelTypeId<int8_t>()), 5120);
	EXPECT_EQ(int(Utils::pixelTypeId<uint8_t>()), 5121);
	EXPECT_EQ(int(Utils::pixelTypeId<int16_t>()), 5122);
	EXPECT_EQ(int(Utils::pixelTypeId<uint16_t>()), 5123);
	EXPECT_EQ(int(Utils::pixelTypeId<int>()), 5124);
	EXPECT_EQ(int(Utils::pixelTypeId<unsigned>()), 5125);
	EXPECT_EQ(int(Utils::pixelTypeId<float>()), 5126);
	EXPECT_EQ(int(Utils::pixelTypeId<double>()), 5130);
	EXPECT_EQ(int(PixelType::HFloat), 5131);
	EXPECT_EQ(Utils::pixelTypeId<long double>(), PixelType::Unknown);
}

TEST(ImageDescriptor, TypeSwitchDispatchesHalfFloatToFloatAndRefusesUnknownCodes)
{
	const std::type_info* seen = nullptr;
	// The switch calls the lambda with the element type as its template argument, and the lambda
	// notes which type arrived.
	auto record = [&]<typename T>() { seen = &typeid(T); };
	EXPECT_TRUE(Utils::typeSwitch(PixelType::HFloat, record));
	EXPECT_EQ(*seen, typeid(float));
	EXPECT_TRUE(Utils::typeSwitch(PixelType::UShort, record));
	EXPECT_EQ(*seen, typeid(uint16_t));
	// Resetting the pointer lets the last check prove that the lambda was not called for either
	// unknown code.
	seen = nullptr;
	EXPECT_FALSE(Utils::typeSwitch(PixelType(5127), record));
	EXPECT_FALSE(Utils::typeSwitch(PixelType::Unknown, record));
	EXPECT_EQ(seen, nullptr);
}

TEST(ImageDescriptor, DimensionFollowsTheExtents)
{
	EXPECT_EQ(ImageDescriptor(PixelType::UByte, 10, 1, 1).dimension(), 1);
	EXPECT_EQ(ImageDescriptor(PixelType::UByte, 10, 8, 1).dimension(), 2);
	EXPECT_EQ(ImageDescriptor(PixelType::UByte, 10, 8, 2).dimension(), 3);
	// The dimension is the last axis with an extent above 1, not the number of such axes: 1 × 1 ×
	// 2 is still three-dimensional. An empty extent gives 0.
	EXPECT_EQ(ImageDescriptor(PixelType::UByte, 1, 1, 2).dimension(), 3);
	EXPECT_EQ(ImageDescriptor(PixelType::UByte, 0, 8, 1).dimension(), 0);
}

TEST(ImageDescriptor, InvalidOrOverflowingSizesHaveNoBytes)
{
	// Three extents near 2^31 multiply to about 2^93, beyond 64 bits. The size must come out as 0
	// and not as a wrapped number that looks usable.
	const int big = std::numeric_limits<int>::max();
	EXPECT_EQ(ImageDescriptor(PixelType::Double, big, big, big, 4).byteSize(), 0u);
	EXPECT_FALSE(ImageDescriptor(PixelType::Double, big, big, big, 4).isValid());
	EXPECT_FALSE(ImageDescriptor(PixelType::UByte, -3, 4, 1).isValid());
	EXPECT_FALSE(ImageDescriptor(PixelType::UByte, 3, 4, 1, 0).isValid());
	EXPECT_FALSE(ImageDescriptor(PixelType(42), 3, 4, 1).isValid());
	EXPECT_FALSE(ImageDescriptor().isValid());
}

TEST(ImageDescriptor, ValueMappingBetweenStoredAndTrueValues)
{
	ImageDescriptor d(PixelType::UShort, 2, 2, 1);
	d.shift = 1024;
	d.scale = 2;
	// stored = (true + shift) × scale
	EXPECT_DOUBLE_EQ(d.originalToStorage(-1000), 48.0);
	// The inverse divides before it subtracts: 48 / 2 − 1024 = −1000.
	EXPECT_DOUBLE_EQ(d.storageToOriginal(48.0), -1000.0);
	EXPECT_DOUBLE_EQ(d.storageToOriginal(0.0), -1024.0);
}

TEST(ImageDescriptor, ApproxComparisonLeavesOutWhatTheFlagsSay)
{
	ImageDescriptor a(PixelType::Float, 8, 8, 4, 1);
	a.setSpacing({0.5, 0.5, 2.0}, true);
	ImageDescriptor b = a;
	// A difference of 1e-9 is within the tolerance of isApprox, while operator== compares exactly.
	b.spacing.x() += 1e-9;
	EXPECT_TRUE(a.isApprox(b));
	EXPECT_FALSE(a == b);

	ImageDescriptor label = a;
	label.pixelType = PixelType::UByte;
	// The copy now differs in both type and shift, so leaving out the type alone is not enough.
	label.shift = 100;
	EXPECT_FALSE(a.isApprox(label));
	EXPECT_FALSE(a.isApprox(label, ImageDescriptor::IgnorePixelType));
	EXPECT_TRUE(a.isApprox(label, ImageDescriptor::IgnorePixelType | ImageDescriptor::IgnoreValueMapping));

	ImageDescriptor coarse = a;
	coarse.spacing = {1, 1, 1};
	EXPECT_FALSE(a.isApprox(coarse));
	EXPECT_TRUE(a.isApprox(coarse, ImageDescriptor::IgnoreSpacing));

	ImageDescriptor otherSize = a;
	otherSize.slices = 5;
	// Even with all flag bits set the extents are compared; no flag lets images of different size
	// pass.
	EXPECT_FALSE(a.isApprox(otherSize, ~0));
}
