// Lasso driven by mouse input in real views on the headless context: a square traced in a 2D view
// gives the square's mask with the frame's pose, in a volume's slice view the prism it covers;
// the signals and points of a cut, right drags, a new lasso and a disabled selector. The volume
// selection on its own against a square and a triangle seen along the z axis.
#include "PaintTestSupport.h"

#include "interactive/FreeformSelector.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"
#include "sdk/gl/VolumeFreeformCroppingAlgorithm.h"
#include "tests/support/QtTestApplication.h"

using namespace Quorvane;
using Quorvane::Seg::FreeformSelector;
using Quorvane::Testing::labelsOf;
using Quorvane::Testing::makeSet;

namespace
{
	using FreeformSelectorGpu = Testing::PaintTest;

	struct LassoScene
	{
		/// A 2D view of a one-slice image, or a slice view of a volume.
		LassoScene(int size, bool volume)
			: display(volume ? 0 : 1, volume ? 1 : 0, 0, 4 * size)
			, image(makeSet<float>({size, size, volume ? size : 1}, Eigen::Vector3d::Ones(),
								   [](int x, int, int) { return float(x); }, Data::NONE))
		{
			TestSupport::qtApplication();
			if (!volume)
			{
				// A pose away from the identity: the mask must carry it.
				Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
				pose.block<3, 1>(0, 3) = Eigen::Vector3d(5.0, -3.0, 0.0);
				image->get()->setMatrix(pose);
			}
			display.setVisibleData(DataList{image.get()});
			display.update();
		}
		GUI::View& view() { return volume() ? *display.viewSlice(0) : *display.view2D(0); }
		bool volume() const { return image->get()->descriptor().slices > 1; }
		Eigen::Vector3d pixel(double x, double y)
		{
			double z = 0.0;
			if (volume())
				z = image->get()->worldToPixel(static_cast<GlSliceView*>(view().view())->slice().slice().center()).z();
			return {x, y, z};
		}
		bool send(GUI::MouseEvent::Type type, const Eigen::Vector3d& pixel, int button, int buttons)
		{
			const Eigen::Vector2d at = view().view()->state().project(image->get()->pixelToWorld(pixel)).head<2>();
			return view().handleInputEvent(GUI::MouseEvent(type, at, button, buttons)).isAccepted();
		}
		/// Presses at the first corner, moves through the others and back, releases there.
		void square(double lo, double hi, int button = GUI::LeftButton)
		{
			send(GUI::MouseEvent::Press, pixel(lo, lo), button, button);
			send(GUI::MouseEvent::Move, pixel(lo, hi), GUI::NoButton, button);
			send(GUI::MouseEvent::Move, pixel(hi, hi), GUI::NoButton, button);
			send(GUI::MouseEvent::Move, pixel(hi, lo), GUI::NoButton, button);
			send(GUI::MouseEvent::Release, pixel(hi, lo), button, GUI::NoButton);
		}

		DisplayWidgetMulti display;
		std::unique_ptr<SharedImageSet> image;
	};

	/// Checks every voxel whose centre is not on the square's outline: 255 strictly inside.
	void expectSquare(const SharedImageSet& mask, double lo, double hi)
	{
		const auto& m = labelsOf(mask);
		const Eigen::Vector3i d = m.descriptor().dimensions();
		for (int z = 0; z < d.z(); ++z)
			for (int y = 0; y < d.y(); ++y)
				for (int x = 0; x < d.x(); ++x)
				{
					if (x == lo || x == hi || y == lo || y == hi)
						continue;
					const bool inside = x > lo && x < hi && y > lo && y < hi;
					ASSERT_EQ(m.at(x, y, z), inside ? 255 : 0) << x << ", " << y << ", " << z;
				}
	}
}

TEST_F(FreeformSelectorGpu, ASquareTracedIn2DGivesTheSquaresMaskWithTheFramesPose)
{
	LassoScene scene(32, false);
	FreeformSelector selector{DisplayWidgetMultiAdapter(&scene.display)};
	int started = 0, finished = 0;
	selector.cutStarted.connect(nullptr, [&] { ++started; });
	selector.cutFinished.connect(nullptr, [&] { ++finished; });
	// Disabled, or enabled without an image: the events are declined.
	EXPECT_FALSE(scene.send(GUI::MouseEvent::Press, scene.pixel(8, 8), GUI::LeftButton, GUI::LeftButton));
	selector.enable();
	EXPECT_TRUE(scene.view().view()->hasObject(&selector.lasso()));
	EXPECT_FALSE(scene.send(GUI::MouseEvent::Press, scene.pixel(8, 8), GUI::LeftButton, GUI::LeftButton));
	scene.send(GUI::MouseEvent::Release, scene.pixel(8, 8), GUI::LeftButton, GUI::NoButton);
	selector.setImageToBeSelected(scene.image.get());

	EXPECT_TRUE(scene.send(GUI::MouseEvent::Press, scene.pixel(8, 8), GUI::LeftButton, GUI::LeftButton));
	EXPECT_TRUE(selector.isCutting());
	scene.send(GUI::MouseEvent::Move, scene.pixel(8, 20), GUI::NoButton, GUI::LeftButton);
	scene.send(GUI::MouseEvent::Move, scene.pixel(20, 20), GUI::NoButton, GUI::LeftButton);
	scene.send(GUI::MouseEvent::Move, scene.pixel(20, 8), GUI::NoButton, GUI::LeftButton);
	EXPECT_EQ(selector.lasso().points().size(), 4u);
	EXPECT_EQ(started, 1);
	EXPECT_EQ(finished, 0);
	EXPECT_TRUE(scene.send(GUI::MouseEvent::Release, scene.pixel(20, 8), GUI::LeftButton, GUI::NoButton));
	EXPECT_EQ(finished, 1);
	EXPECT_FALSE(selector.isCutting());
	EXPECT_TRUE(selector.lasso().points().empty());
	ASSERT_NE(selector.selectedVolume(), nullptr);
	EXPECT_TRUE(selector.selectedVolume()->get()->matrix().isApprox(scene.image->get()->matrix()));
	EXPECT_EQ(selector.selectedVolume()->get()->descriptor().dimensions(), Eigen::Vector3i(32, 32, 1));
	expectSquare(*selector.selectedVolume(), 8, 20);

	// A right drag is no lasso: declined, the mask stays.
	EXPECT_FALSE(scene.send(GUI::MouseEvent::Press, scene.pixel(2, 2), GUI::RightButton, GUI::RightButton));
	scene.send(GUI::MouseEvent::Release, scene.pixel(2, 2), GUI::RightButton, GUI::NoButton);
	EXPECT_EQ(started, 1);
	ASSERT_NE(selector.selectedVolume(), nullptr);
	// The press of a new lasso drops the previous mask at once.
	scene.send(GUI::MouseEvent::Press, scene.pixel(4, 4), GUI::LeftButton, GUI::LeftButton);
	EXPECT_EQ(selector.selectedVolume(), nullptr);
	EXPECT_EQ(started, 2);
	scene.send(GUI::MouseEvent::Release, scene.pixel(4, 4), GUI::LeftButton, GUI::NoButton);
	// A lasso of one point encloses nothing.
	ASSERT_NE(selector.selectedVolume(), nullptr);
	const auto& empty = labelsOf(*selector.selectedVolume());
	EXPECT_EQ(std::count(empty.pointer(), empty.pointer() + empty.elementCount(), 0), 32 * 32);
	selector.disable();
	EXPECT_FALSE(scene.view().view()->hasObject(&selector.lasso()));
}

TEST_F(FreeformSelectorGpu, ASquareTracedInASliceViewOfAVolumeSelectsThePrismItCovers)
{
	LassoScene scene(16, true);
	FreeformSelector selector{DisplayWidgetMultiAdapter(&scene.display)};
	selector.setImageToBeSelected(scene.image.get());
	selector.enable();
	scene.square(4, 11);
	ASSERT_NE(selector.selectedVolume(), nullptr);
	EXPECT_EQ(selector.selectedVolume()->get()->descriptor().dimensions(), Eigen::Vector3i(16, 16, 16));
	expectSquare(*selector.selectedVolume(), 4, 11);
	EXPECT_EQ(scene.image->get()->mask(), nullptr);
}

TEST_F(FreeformSelectorGpu, VolumeSelectionOfLassosSeenAlongTheViewAxis)
{
	LassoScene scene(16, true);
	const GlView& view = *scene.view().view();
	const Eigen::Vector2i size = view.size();
	// A lasso through the window positions of voxel centres, in the algorithm's pixel frame.
	const auto lasso = [&](const std::vector<Eigen::Vector2d>& corners) {
		std::vector<Eigen::Vector3d> points;
		for (const Eigen::Vector2d& c : corners)
		{
			const Eigen::Vector3d s = view.state().project(scene.image->get()->pixelToWorld(scene.pixel(c.x(), c.y())));
			const Eigen::Vector4i v = view.state().viewport();
			points.emplace_back(s.x() - v.x() - size.x() / 2.0 + 0.5, v.y() + v.w() - s.y() - size.y() / 2.0 + 0.5, 0.0);
		}
		return Spline(points, true);
	};
	struct Case
	{
		const char* name;
		std::vector<Eigen::Vector2d> corners;
		std::function<double(double, double)> side; // > 0 inside, 0 on the outline
	};
	const std::vector<Case> cases{
		{"square", {{2, 2}, {2, 13}, {13, 13}, {13, 2}}, [](double x, double y) { return std::min({x - 2, 13 - x, y - 2, 13 - y}); }},
		{"triangle", {{1, 1}, {14, 1}, {1, 14}}, [](double x, double y) { return std::min({x - 1, y - 1, 15 - x - y}); }},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		VolumeFreeformCroppingAlgorithm algorithm(*scene.image);
		EXPECT_FALSE(algorithm.addSelectionMask(lasso(c.corners), view.state(), 7));
		ASSERT_TRUE(algorithm.addSelectionMask(lasso(c.corners), view.state()));
		algorithm.compute();
		ASSERT_EQ(algorithm.status(), Algorithm::Success);
		auto selection = algorithm.takeSelection();
		ASSERT_NE(selection, nullptr);
		const auto& m = labelsOf(*selection);
		for (int z = 0; z < 16; ++z)
			for (int y = 0; y < 16; ++y)
				for (int x = 0; x < 16; ++x)
				{
					const double side = c.side(x, y);
					if (std::abs(side) < 1e-9)
						continue;
					ASSERT_EQ(m.at(x, y, z), side > 0 ? 255 : 0) << x << ", " << y << ", " << z;
				}
	}
}

// A lasso interrupted while the button is held (the selector disabled and enabled again, its image
// taken away or replaced) is abandoned: no mask, and the next lasso is traced alone (its own
// `cutStarted`, the square's mask exactly), in a 2D view and in a slice view of a volume alike.
// The release of the interrupted lasso and a hover after it reach no lasso.
TEST_F(FreeformSelectorGpu, AnInterruptedLassoIsAbandonedAndTheNextOneIsTracedAlone)
{
	enum class Interruption
	{
		None,
		DisableAndEnable,
		ImageTakenAway,
		ImageReplaced
	};
	struct InterruptionCase
	{
		const char* name;
		Interruption interruption;
	};
	const InterruptionCase cases[] = {
		{"released normally", Interruption::None},
		{"disabled and enabled again", Interruption::DisableAndEnable},
		{"image taken away and given back", Interruption::ImageTakenAway},
		{"image replaced by another set", Interruption::ImageReplaced},
	};
	for (const bool volume : {false, true})
		for (const InterruptionCase& c : cases)
		{
			SCOPED_TRACE(std::string(volume ? "slice view of a volume, " : "2D view, ") + c.name);
			const int size = volume ? 16 : 32;
			const double lo = volume ? 4 : 8, hi = volume ? 11 : 20;
			LassoScene scene(size, volume);
			// The same geometry and pose as the scene's image.
			std::unique_ptr<SharedImageSet> other = scene.image->clone();
			FreeformSelector selector{DisplayWidgetMultiAdapter(&scene.display)};
			int started = 0, finished = 0;
			selector.cutStarted.connect(nullptr, [&] { ++started; });
			selector.cutFinished.connect(nullptr, [&] { ++finished; });
			selector.setImageToBeSelected(scene.image.get());
			selector.enable();

			// The first lasso runs along three corners of the image, far outside the square.
			const double far = size - 2;
			scene.send(GUI::MouseEvent::Press, scene.pixel(1, 1), GUI::LeftButton, GUI::LeftButton);
			scene.send(GUI::MouseEvent::Move, scene.pixel(far, 1), GUI::NoButton, GUI::LeftButton);
			scene.send(GUI::MouseEvent::Move, scene.pixel(far, far), GUI::NoButton, GUI::LeftButton);
			switch (c.interruption)
			{
			case Interruption::None: break;
			case Interruption::DisableAndEnable: selector.disable(); break;
			case Interruption::ImageTakenAway: selector.setImageToBeSelected(nullptr); break;
			case Interruption::ImageReplaced: selector.setImageToBeSelected(other.get()); break;
			}
			if (c.interruption != Interruption::None)
			{
				EXPECT_FALSE(selector.isCutting());
				EXPECT_TRUE(selector.lasso().points().empty());
			}
			scene.send(GUI::MouseEvent::Release, scene.pixel(far, far), GUI::LeftButton, GUI::NoButton);
			if (c.interruption == Interruption::DisableAndEnable)
				selector.enable();
			if (c.interruption == Interruption::ImageTakenAway)
				selector.setImageToBeSelected(scene.image.get());
			EXPECT_FALSE(scene.send(GUI::MouseEvent::Move, scene.pixel(2, far), GUI::NoButton, GUI::NoButton));
			EXPECT_TRUE(selector.lasso().points().empty());
			EXPECT_EQ(finished, c.interruption == Interruption::None ? 1 : 0);

			scene.square(lo, hi);
			EXPECT_EQ(started, 2);
			EXPECT_EQ(finished, c.interruption == Interruption::None ? 2 : 1);
			EXPECT_FALSE(selector.isCutting());
			ASSERT_NE(selector.selectedVolume(), nullptr);
			EXPECT_EQ(selector.selectedVolume()->get()->descriptor().dimensions(), Eigen::Vector3i(size, size, volume ? size : 1));
			expectSquare(*selector.selectedVolume(), lo, hi);
		}
}
