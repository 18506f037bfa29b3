// Compatibility codes, repair and creation of label maps, label locks and picking label values
// at world points and in 2D and 3D views.
#include "interactive/LabelLock.h"
#include "interactive/LabelMapCompatibility.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/GlVolumeView.h"
#include "sdk/lib/data/ImageInfoDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Builds one unshared test frame. The true passed to setSpacing marks the spacing as carrying
	// a unit; StrictTestComparesThePoseButNotTheSpacingUnit passes false for a frame without one.
	std::shared_ptr<SharedImage> frame(PixelType type, int w, int h, int d = 1, int channels = 1,
									   Eigen::Vector3d spacing = Eigen::Vector3d::Ones())
	{
		ImageDescriptor desc(type, w, h, d, channels);
		desc.setSpacing(spacing, true);
		return std::make_shared<SharedImage>(desc);
	}

	// An empty list gives a set without frames. The modality stays NONE unless asked for, so a
	// later LABEL on such a set must come from the function under test.
	std::unique_ptr<SharedImageSet> set(std::initializer_list<std::shared_ptr<SharedImage>> frames,
										Data::Modality modality = Data::NONE)
	{
		auto s = std::make_unique<SharedImageSet>();
		for (const auto& f : frames)
			s->add(f);
		s->setModality(modality);
		return s;
	}

	// Shifts along x only: the offset sits in row 0 of the last column, the rest is identity.
	Eigen::Matrix4d translation(double x)
	{
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m(0, 3) = x;
		return m;
	}
}

// The table pins the codes by number: 1 modality, 2 pixel type, 3 channel count, 4 frame
// dimensions, 5 frame count, 6 spacing. The relaxed test turns 1, 5 and 6 into 0 but still reports
// 2, 3 and 4.
TEST(LabelMapCompatibility, CodesFollowTheOrderOfTheTests)
{
	// A lambda rather than one shared object, because each row of the table owns its sets through
	// unique_ptr and needs a fresh one.
	const auto image2 = [] { return set({frame(PixelType::Float, 4, 4), frame(PixelType::Float, 4, 4)}); };
	const auto label = [](PixelType t = PixelType::UByte, int w = 4, int channels = 1,
						  Eigen::Vector3d spacing = Eigen::Vector3d::Ones())
	{ return frame(t, w, 4, 1, channels, spacing); };
	// Only z differs, by 1e-7, which the strict test must still notice: it expects 6 against the
	// unit spacing of the label frame.
	const Eigen::Vector3d tiny(1.0, 1.0, 1.0000001);
	struct Case
	{
		const char* name;
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		// Expected code when the last argument is false; the next field is the one for true.
		int strict;
		int relaxed;
	};
	// The order matters in the row where two frames are wrong: frame 1 alone would give 6 for its
	// spacing under the strict test, but frame 0 is Float and is looked at first, so both modes
	// give 2. Empty labels for two image frames count as a frame count mismatch, hence 5, while
	// two empty sets agree.
	Case cases[] = {
		{"both empty", set({}), set({}, Data::LABEL), 0, 0},
		{"empty labels", image2(), set({}, Data::LABEL), 5, 0},
		{"not LABEL", image2(), set({label(), label()}), 1, 0},
		{"fits", image2(), set({label(), label()}, Data::LABEL), 0, 0},
		{"frame 0 float decides before frame 1 spacing", image2(),
		 set({label(PixelType::Float), label(PixelType::UByte, 4, 1, Eigen::Vector3d(2, 2, 2))}, Data::LABEL), 2, 2},
		{"two channels", image2(), set({label(PixelType::UByte, 4, 2), label()}, Data::LABEL), 3, 3},
		{"other grid", image2(), set({label(), label(PixelType::UByte, 5)}, Data::LABEL), 4, 4},
		{"spacing differs by 1e-7", set({frame(PixelType::Float, 4, 4, 1, 1, tiny)}),
		 set({label()}, Data::LABEL), 6, 0},
		{"more label frames", set({frame(PixelType::Float, 4, 4)}), set({label(), label()}, Data::LABEL), 5, 0},
	};
	for (auto& c : cases)
	{
		EXPECT_EQ(Seg::isCompatibleLabelMap(*c.image, *c.labels, false), c.strict) << c.name;
		EXPECT_EQ(Seg::isCompatibleLabelMap(*c.image, *c.labels, true), c.relaxed) << c.name;
	}
}

TEST(LabelMapCompatibility, StrictTestComparesThePoseButNotTheSpacingUnit)
{
	// A label map moved by 100 mm lies on another grid; one whose spacing carries no unit (as a
	// PNG image's) on the same grid fits.
	auto image = set({frame(PixelType::Float, 4, 4, 3)});
	auto moved = set({frame(PixelType::UByte, 4, 4, 3)}, Data::LABEL);
	moved->setMatrix(0, translation(100));
	EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *moved, false), Seg::GridMismatch);
	// The relaxed test leaves the pose out; ensureCompatibleLabelMap can take it over from the
	// image, as EnsureDropsSurplusFramesAndKeepsLabels checks.
	EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *moved, true), Seg::Compatible);

	// Size and spacing numbers equal those of the image, so the unit flag is the only difference
	// the strict test could object to.
	ImageDescriptor unitless(PixelType::UByte, 4, 4, 3);
	unitless.setSpacing(Eigen::Vector3d::Ones(), false);
	auto plain = set({std::make_shared<SharedImage>(unitless)}, Data::LABEL);
	EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *plain, false), Seg::Compatible);
}

TEST(LabelMapCompatibility, CreateGivesZeroFramesOnTheImageGeometry)
{
	// The three frames differ in size, and only the first has uneven spacing. A label map built
	// from the geometry of frame 0 alone would fail the checks per frame below.
	auto image = set({frame(PixelType::Short, 4, 3, 2, 1, Eigen::Vector3d(0.5, 0.7, 2.0)),
					  frame(PixelType::Short, 5, 6), frame(PixelType::Short, 2, 2)});
	for (int i = 0; i < 3; ++i)
		image->setMatrix(i, translation(i + 1));
	auto info = std::make_unique<ImageInfoDataComponent>();
	info->patientName = "Doe";
	info->seriesNumber = 4;
	// Ownership moves into the image's components, so the fields have to be filled in before this
	// line.
	image->components().add(std::move(info));

	auto labels = Seg::createCompatibleLabelMap(*image);
	ASSERT_EQ(labels->size(), 3);
	EXPECT_EQ(labels->modality(), Data::LABEL);
	EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labels, false), 0);
	for (int i = 0; i < 3; ++i)
	{
		const MemImage* m = labels->mem(i);
		EXPECT_EQ(m->type(), PixelType::UByte);
		EXPECT_EQ(m->dimensions(), image->img(i)->dimensions());
		EXPECT_EQ(labels->matrix(i), translation(i + 1));
		// Both start at 1 so that a range that was never written fails the test. Unsigned bytes
		// cannot be negative, so a maximum of 0 means the whole frame is zero.
		double lo = 1, hi = 1;
		m->getRange(lo, hi);
		EXPECT_EQ(hi, 0.0);
	}
	EXPECT_EQ(labels->get(0)->spacing(), Eigen::Vector3d(0.5, 0.7, 2.0));
	const auto* copied = labels->components().get<ImageInfoDataComponent>();
	ASSERT_TRUE(copied);
	EXPECT_EQ(copied->patientName, "Doe");
	EXPECT_EQ(copied->seriesNumber, 4);
	// The test never sets a date, yet the copied component must hold one of eight characters.
	EXPECT_EQ(copied->date.size(), 8u);

	auto empty = Seg::createCompatibleLabelMap(SharedImageSet());
	EXPECT_TRUE(empty->empty());
	EXPECT_EQ(empty->modality(), Data::LABEL);
	EXPECT_FALSE(empty->components().get<ImageInfoDataComponent>());
}

TEST(LabelMapCompatibility, EnsureDropsSurplusFramesAndKeepsLabels)
{
	// Frame 0 carries the unusual spacing and frame 1 the unusual matrix, so the checks below show
	// that each is brought over to the label frame of the same index.
	auto image = set({frame(PixelType::Float, 3, 3, 1, 1, Eigen::Vector3d(2, 2, 2)), frame(PixelType::Float, 3, 3),
					  frame(PixelType::Float, 3, 3)});
	image->setMatrix(1, translation(7));
	// Five label frames against three image frames: the last two are surplus. The set is made
	// without a modality, so the LABEL expected at the end is set by the repair.
	auto labels = set({frame(PixelType::UByte, 3, 3), frame(PixelType::UByte, 3, 3), frame(PixelType::UByte, 3, 3),
					   frame(PixelType::UByte, 3, 3), frame(PixelType::UByte, 3, 3)});
	// A marker in a frame that is kept; it must survive although the spacing of that frame is
	// replaced.
	labels->mem(0)->setValue(9, 1, 1);
	Seg::ensureCompatibleLabelMap(*image, *labels);
	ASSERT_EQ(labels->size(), 3);
	EXPECT_EQ(labels->mem(0)->value(1, 1), 9);
	EXPECT_EQ(labels->get(0)->spacing(), Eigen::Vector3d(2, 2, 2));
	EXPECT_EQ(labels->matrix(1), translation(7));
	EXPECT_EQ(labels->modality(), Data::LABEL);
}

TEST(LabelMapCompatibility, TopDownFlipsOnlyTwoDimensionalUltrasound)
{
	struct Case
	{
		Data::Modality modality;
		int slices;
		bool flipped;
	};
	const Case cases[] = {{Data::ULTRASOUND, 1, true}, {Data::CT, 1, false}, {Data::ULTRASOUND, 2, false}};
	for (const auto& c : cases)
	{
		auto image = set({frame(PixelType::UByte, 2, 3, c.slices)}, c.modality);
		// Only the image gets the flag, so the two sets disagree and the repair has to act.
		image->properties().setParam("topDown", true);
		auto labels = set({frame(PixelType::UByte, 2, 3, c.slices)});
		// With three rows a vertical flip moves row 0 to row 3 - 1 - 0 = 2, which is where the
		// marker is looked for.
		labels->mem(0)->setValue(5, 0, 0);
		Seg::ensureCompatibleLabelMap(*image, *labels);
		EXPECT_EQ(labels->mem(0)->value(0, 2) == 5, c.flipped) << c.modality << " " << c.slices;
		// The labels take over the flag in each case, also where the pixels were left as they
		// were.
		bool topDown = false;
		EXPECT_TRUE(labels->properties().param("topDown", topDown) && topDown);
	}
	// Equal flags: nothing is flipped.
	auto image = set({frame(PixelType::UByte, 2, 3)}, Data::ULTRASOUND);
	auto labels = set({frame(PixelType::UByte, 2, 3)});
	labels->mem(0)->setValue(5, 0, 0);
	Seg::ensureCompatibleLabelMap(*image, *labels);
	EXPECT_EQ(labels->mem(0)->value(0, 0), 5);
}

TEST(LabelLock, BitsOfEightWords)
{
	Seg::LabelLock lock;
	EXPECT_EQ(lock.flags(), std::vector<unsigned int>(8, 0u));
	// Label v lives in word v / 32 at bit v % 32: 37 gives word 1, bit 5, and 255 gives word 7,
	// bit 31, the last one.
	lock.setLocked(37, true);
	EXPECT_EQ(lock.flags()[1], 1u << 5);
	EXPECT_TRUE(lock.locked(37));
	EXPECT_FALSE(lock.locked(36));
	lock.setLocked(255, true);
	EXPECT_EQ(lock.flags()[7], 1u << 31);
	lock.setLocked(37, false);
	EXPECT_EQ(lock.flags()[1], 0u);
	lock.setAll(true);
	// The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
	// end.
	for (int v = 0; v < 256; ++v)
		EXPECT_TRUE(lock.locked(uint8_t(v)));
	lock.setAll(false);
	EXPECT_EQ(lock.flags(), std::vector<unsigned int>(8, 0u));
}

TEST(LabelMapPicking, ValueUnderAWorldPointTruncatesTowardZero)
{
	// 4 × 3 frame with identity matrix and unit spacing: pixel x lies at world x − 1.5.
	auto f = frame(PixelType::UByte, 4, 3);
	// Different markers in the first and last column tell which end of the row a point was
	// assigned to.
	f->mem()->setValue(7, 0, 1);
	f->mem()->setValue(8, 3, 1);
	const double y = 0.0; // row 1
	struct Case
	{
		double pixelX;
		std::optional<int> value;
	};
	// Half a pixel is added before truncation. -0.7 becomes -0.2 and truncates to column 0, where
	// rounding down would give -1 and lose it; -1.6 becomes -1.1 and falls outside. At the other
	// end 3.2 becomes 3.7, column 3, while 3.6 becomes 4.1, beyond the width of 4.
	const Case cases[] = {{0.0, 7}, {-0.7, 7}, {-1.6, std::nullopt}, {3.2, 8}, {3.6, std::nullopt}};
	for (const auto& c : cases)
	{
		const auto v = Seg::getValueAt(*f, Eigen::Vector3d(c.pixelX - 1.5, y, 0.0));
		EXPECT_EQ(v.has_value(), c.value.has_value()) << c.pixelX;
		if (v && c.value)
		{
			EXPECT_EQ(int(*v), *c.value) << c.pixelX;
		}
	}
	EXPECT_NEAR(Seg::getPixelCoordinatesAt(*f, Eigen::Vector3d(-1.5, 0, 0)).x(), 0.5, 1e-12);

	auto shorts = frame(PixelType::UShort, 4, 3);
	// The point lies inside the grid, so the missing value is due to the pixel type alone.
	EXPECT_FALSE(Seg::getValueAt(*shorts, Eigen::Vector3d(0, 0, 0)));
}

namespace
{
	/// 20³ label volume (unit spacing, centred on the origin) whose voxels 5 to 14 on every axis
	/// hold `inside`: the cube spans world −5 to 5.
	std::unique_ptr<SharedImageSet> labelCube(uint8_t inside)
	{
		// Voxel i is centred at world i - 9.5, so the near face of voxel 5 is at -5 and the far
		// face of voxel 14 at 5.
		auto image = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, 20, 20, 20));
		for (int z = 5; z < 15; ++z)
			for (int y = 5; y < 15; ++y)
				for (int x = 5; x < 15; ++x)
					image->at(x, y, z) = inside;
		auto labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		labels->setModality(Data::LABEL);
		return labels;
	}
}

TEST(LabelMapPicking, SliceViewPicksTheVoxelAtThePoint)
{
	// The views below need a current OpenGL context, so the test stops here if there is none.
	ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
	auto labels = labelCube(9);
	GlSliceView view(64, 64);
	view.setVisibleData(DataList{labels.get()});
	ASSERT_TRUE(view.render());
	const Eigen::Vector3d world(-5.2, 0.3, 4.9);
	const Eigen::Vector3d p = Seg::getPixelCoordinatesAt(*labels->get(0), view, world);
	// Pixel = world + 9.5, plus the half-pixel shift.
	EXPECT_TRUE(p.isApprox(Eigen::Vector3d(4.8, 10.3, 14.9), 1e-12)) << p.transpose();
	EXPECT_EQ(Seg::getValueAt(*labels->get(0), view, world), 0) << "pixel x 4 lies beside the cube";
	// World plus 10 gives (5.1, 10.3, 14.4), which truncates to voxel (5, 10, 14), just inside the
	// cube on x and z.
	EXPECT_EQ(Seg::getValueAt(*labels->get(0), view, Eigen::Vector3d(-4.9, 0.3, 4.4)), 9);
}

TEST(LabelMapPicking, VolumeViewPicksOneUnitBeyondTheFirstSurface)
{
	ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
	auto labels = labelCube(9);
	GlVolumeView view(64, 64);
	view.setVisibleData(DataList{labels.get()});
	ASSERT_TRUE(view.render());
	const SharedImage& frame = *labels->get(0);

	// The camera looks along −z. A point in front of the cube, above its centre, projects onto the
	// top face (world z = 5): the pick lies one unit below it, at world z = 4, pixel z 13.5 + 0.5.
	const Eigen::Vector3d front(0.2, -0.3, 8.0);
	const Eigen::Vector3d p = Seg::getPixelCoordinatesAt(frame, view, front);
	// The tolerance keeps z between 13.4 and 14.6, so the pick truncates to slice 13 or 14, both
	// within the cube.
	EXPECT_NEAR(p.z(), 14.0, 0.6);
	EXPECT_NEAR(p.x(), 10.2, 0.6);
	EXPECT_NEAR(p.y(), 9.7, 0.6);
	EXPECT_EQ(Seg::getValueAt(frame, view, front), 9);
	// Without the view the same point reads the background above the cube.
	EXPECT_EQ(Seg::getValueAt(frame, front), 0);

	// A pixel whose rays (within the search radius) all miss the cube: nothing, never value 0.
	const Eigen::Vector3d beside(-9.5, 9.5, 8.0);
	EXPECT_TRUE(Seg::getPixelCoordinatesAt(frame, view, beside).array().isNaN().all());
	EXPECT_FALSE(Seg::getValueAt(frame, view, beside));
	// A point far outside the window has no view pixel at all.
	EXPECT_FALSE(Seg::getValueAt(frame, view, Eigen::Vector3d(1e12, 0.0, 0.0)));
}
