// One explicit mask serves CPU algorithms and shaders: each side is made from the other.
#include "tests/sdk/gl/GlTestSupport.h"

#include "sdk/gl/ExplicitMask.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	class ExplicitMaskSides : public Testing::GlTest
	{
	};
}

TEST_F(ExplicitMaskSides, TextureMaskDownloadsAsZeroOrOne)
{
	// Normalised 8-bit texture and a signed integer texture: any non-zero value is inside.
	TypedImage<std::uint8_t> bytes(Eigen::Vector3i(3, 2, 1));
	// Sampled as a normalised texture, 7 and 1 become 7/255 and 1/255, so a threshold such as 0.5
	// would lose them. They must still come back as 1, just like 255.
	const std::uint8_t byteValues[6] = {0, 255, 7, 0, 1, 0};
	std::copy(byteValues, byteValues + 6, bytes.pointer());
	TypedImage<int> ints(Eigen::Vector3i(3, 2, 1));
	// The -5 is inside too: the rule is non-zero, not greater than zero.
	const int intValues[6] = {-5, 0, 0, 3, 0, 100000};
	std::copy(intValues, intValues + 6, ints.pointer());

	const std::vector<std::pair<const MemImage*, std::vector<int>>> cases = {
		{&bytes, {0, 1, 1, 0, 1, 0}},
		{&ints, {1, 0, 0, 1, 0, 1}},
	};
	for (const auto& [source, expected] : cases)
	{
		const GlImage texture(*source);
		auto mask = ExplicitMask::convert(texture);
		ASSERT_TRUE(mask);
		const auto& typed = mask->maskImageTyped();
		ASSERT_EQ(typed.dimensions(), Eigen::Vector3i(3, 2, 1));
		for (int i = 0; i < 6; ++i)
			EXPECT_EQ(int(typed.pointer()[i]), expected[std::size_t(i)]) << "voxel " << i;
	}
}

TEST_F(ExplicitMaskSides, CpuMaskUploadsOnFirstGpuUse)
{
	auto bytes = std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(2, 2, 2));
	for (int i = 0; i < 8; ++i)
		bytes->pointer()[i] = std::uint8_t(i % 3 == 0 ? 1 : 0);
	// The mask takes over the image and leaves bytes null, so the checks below work out the
	// expected pattern from the index again.
	ExplicitMask mask(std::move(bytes));
	EXPECT_EQ(mask.maskImageTyped().pointer()[3], 1);

	const GlImage& texture = mask.image();
	ASSERT_TRUE(texture.isValid());
	EXPECT_TRUE(texture.texture().is3D());
	// The mask hands out its texture as const, while download() needs a non-const image; the cast
	// is only for reading the voxels back.
	auto back = const_cast<GlImage&>(texture).download();
	ASSERT_TRUE(back);
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ(static_cast<const std::uint8_t*>(back->pointer())[i], i % 3 == 0 ? 1 : 0) << "voxel " << i;
	EXPECT_NE(mask.includeCodeSubstitution().find("sampler3D mask_texture"), std::string::npos);
}
