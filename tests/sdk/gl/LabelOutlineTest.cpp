#include "GlTestSupport.h"

#include "sdk/gl/GlLabelOutline.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>

using namespace Quorvane;

namespace
{
	// A 3 × 3 × 2 label map, spacing (2, 1, 1), whose voxel (1, 1, 1) holds label 4: voxel
	// centres lie at world x −2, 0, 2, y −1, 0, 1 and z −0.5, 0.5.
	std::unique_ptr<SharedImageSet> singleVoxel()
	{
		ImageDescriptor desc(PixelType::UByte, 3, 3, 2);
		desc.setSpacing(Eigen::Vector3d(2.0, 1.0, 1.0), true);
		auto labels = TypedImage<std::uint8_t>::zeros(desc);
		labels->at(1, 1, 1) = 4;
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		set->setModality(Data::LABEL);
		return set;
	}

	using LabelOutline = Testing::GlTest;
}

TEST_F(LabelOutline, VoxelEdgesAroundTheLabelInWorldCoordinates)
{
	auto labels = singleVoxel();
	GlLabelOutline outline(labels.get(), 4);
	const std::vector<Eigen::Vector3f> segments = outline.outline(2, 1);
	ASSERT_EQ(segments.size(), 8u);
	// The square of the voxel's four edges: x ±1 and y ±0.5, in the plane z = 0.5.
	for (const Eigen::Vector3f& p : segments)
	{
		EXPECT_FLOAT_EQ(std::abs(p.x()), 1.f);
		EXPECT_FLOAT_EQ(std::abs(p.y()), 0.5f);
		EXPECT_FLOAT_EQ(p.z(), 0.5f);
	}
	// Across x the voxel shows as y by z: again four edges, at y ±0.5 and z 0 … 1 (the frame's
	// far side counts as outside).
	EXPECT_EQ(outline.outline(0, 1).size(), 8u);
	EXPECT_TRUE(outline.outline(0, 0).empty());
	EXPECT_TRUE(outline.outline(2, 0).empty());
	EXPECT_TRUE(outline.outline(2, 2).empty());
	EXPECT_TRUE(outline.outline(3, 0).empty());
	outline.setLabel(5);
	EXPECT_TRUE(outline.outline(2, 1).empty());

	// Labels that fill the frame are outlined along its border.
	outline.setLabel(0);
	EXPECT_EQ(outline.outline(2, 0).size(), 2u * 12u);

	// Only unsigned 8-bit label maps are outlined.
	SharedImageSet floats(std::shared_ptr<MemImage>(TypedImage<float>::zeros(ImageDescriptor(PixelType::Float, 3, 3))));
	EXPECT_TRUE(GlLabelOutline(&floats, 0).outline(2, 0).empty());
}

TEST_F(LabelOutline, SliceViewDrawsTheOutlineOfItsPlaneOnly)
{
	auto labels = singleVoxel();
	GlSliceView view(30, 30);
	view.setImageData(labels.get());
	GlLabelOutline outline(labels.get(), 4);
	outline.setColor(Eigen::Vector3d(0, 1, 0));
	view.addObject(&outline);
	auto green = [](const QImage& image)
	{
		int count = 0;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				count += image.pixelColor(x, y) == QColor(0, 255, 0);
		return count;
	};
	ASSERT_TRUE(view.setCurrentSlice(1));
	// The 6 × 3 mm frame fills the 30 pixel width: the voxel's outline is 10 by 5 pixels.
	const int drawn = green(view.renderImage());
	EXPECT_GE(drawn, 26);
	EXPECT_LE(drawn, 34);
	ASSERT_TRUE(view.setCurrentSlice(0));
	EXPECT_EQ(green(view.renderImage()), 0);
}
