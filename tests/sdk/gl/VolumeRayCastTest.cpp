// Ray casting of a label map in the 3D view: a labelled ball renders as a filled disc of its label
// colour, centred, round, with the size the camera gives the ball; a hidden label leaves the view
// empty.
#include "GlTestSupport.h"

#include "sdk/gl/GlVolumeView.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QImage>

using namespace Quorvane;

namespace
{
	using VolumeRayCast = Testing::GlTest;

	/// A 32³ label map with value 3 inside the ball of radius 10 voxels around the centre.
	std::unique_ptr<SharedImageSet> volumeRayCastBall()
	{
		auto image = TypedImage<std::uint8_t>::create(Eigen::Vector3i(32, 32, 32));
		for (int z = 0; z < 32; ++z)
			for (int y = 0; y < 32; ++y)
				for (int x = 0; x < 32; ++x)
				{
					const double dx = x - 15.5, dy = y - 15.5, dz = z - 15.5;
					image->at(x, y, z) = dx * dx + dy * dy + dz * dz <= 100.0 ? 3 : 0;
				}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(Data::LABEL);
		LabelDataComponent::LabelConfig red = LabelDataComponent::defaultLabelConfig(3);
		red.color = Eigen::Vector4d(1.0, 0.0, 0.0, 1.0);
		LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*set).setLabelConfig(3, red);
		return set;
	}

	bool volumeRayCastRed(const QImage& image, int x, int y)
	{
		const QColor c = image.pixelColor(x, y);
		return c.red() > 60 && c.green() < 10 && c.blue() < 10;
	}
}

TEST_F(VolumeRayCast, ABallRendersAsARoundDiscOfItsLabelColour)
{
	auto ball = volumeRayCastBall();
	GlVolumeView view(96, 96);
	view.setVisibleData(DataList{ball.get()});
	const QImage image = view.renderImage();
	ASSERT_FALSE(image.isNull());

	EXPECT_TRUE(volumeRayCastRed(image, 48, 48));
	EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 0, 0)) << "rays that miss the ball keep the background";

	// The world radius of 10 mm seen through the camera: project the ball's centre and a rim point.
	const Eigen::Vector3d centre = view.state().project(Eigen::Vector3d::Zero());
	const Eigen::Vector3d rim = view.state().project(Eigen::Vector3d(10.0, 0.0, 0.0));
	const double radiusPx = std::abs(rim.x() - centre.x());
	ASSERT_GT(radiusPx, 5.0);
	int red = 0, left = 96, right = -1, top = 96, bottom = -1;
	for (int y = 0; y < 96; ++y)
		for (int x = 0; x < 96; ++x)
			if (volumeRayCastRed(image, x, y))
			{
				++red;
				left = std::min(left, x);
				right = std::max(right, x);
				top = std::min(top, y);
				bottom = std::max(bottom, y);
			}
	const double pi = 3.14159265358979;
	EXPECT_NEAR(red, pi * radiusPx * radiusPx, 0.12 * pi * radiusPx * radiusPx);
	EXPECT_NEAR(right - left + 1, 2.0 * radiusPx, 2.5);
	EXPECT_NEAR(bottom - top + 1, 2.0 * radiusPx, 2.5);
	EXPECT_NEAR(0.5 * (left + right), centre.x(), 1.5);

	LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*ball).setVisibility2d(3, false);
	view.setDirty();
	const QImage hidden = view.renderImage();
	EXPECT_FALSE(volumeRayCastRed(hidden, 48, 48)) << "a hidden label is not drawn";
}
