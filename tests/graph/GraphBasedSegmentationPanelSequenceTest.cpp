// Random sequences of the graph-based panel's actions on a three-frame image, driven through its
// widgets and checked after every step against a model of what each frame must hold. Every frame
// shows a bright 10 x 10 square on a dark ground and carries object seeds inside it and a ring of
// background seeds around it, so a result is exactly the square the image held when Compute ran.
// The sequences switch frames and edit an image's pixels in place between the actions, so a
// result applied to another frame, or computed from an outdated copy of the image, shows.
#include "tests/support/PanelChild.h"
#include "tests/support/QtTestApplication.h"

#include "graph/GraphBasedSegmentation.h"
#include "graph/GraphBasedSegmentationController.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>

using namespace Quorvane;

namespace
{
	constexpr int graphSequenceSize = 32, graphSequenceSquare = 10, graphSequenceFrames = 3;
	constexpr uint8_t graphSequenceMark = 255;

	struct GraphSequenceRect
	{
		int x0, y0;
		bool contains(int x, int y) const
		{
			return x >= x0 && x < x0 + graphSequenceSquare && y >= y0 && y < y0 + graphSequenceSquare;
		}
		bool operator==(const GraphSequenceRect&) const = default;
	};

	// The square of each frame before any edit; edits move it by at most one voxel per axis.
	constexpr std::array<GraphSequenceRect, graphSequenceFrames> graphSequenceBase{{{6, 6}, {14, 10}, {9, 15}}};

	// What one frame's label map must hold.
	struct GraphSequenceFrame
	{
		GraphSequenceRect square;			  // the image's square now
		std::optional<GraphSequenceRect> outline; // tentative outline of this square, if marked
		std::optional<GraphSequenceRect> accepted; // the accepted object, if accepted
	};

	// Seeds: a 3 x 3 block of the object label at the centre of the frame's first square and a
	// rectangle of the background label three voxels outside it.
	uint8_t graphSequenceSeed(int frame, int x, int y)
	{
		const GraphSequenceRect& b = graphSequenceBase[size_t(frame)];
		const int cx = b.x0 + graphSequenceSquare / 2, cy = b.y0 + graphSequenceSquare / 2;
		if (std::abs(x - cx) <= 1 && std::abs(y - cy) <= 1)
			return 1;
		const int lo = -3, hi = graphSequenceSquare + 2;
		const int rx = x - b.x0, ry = y - b.y0;
		const bool onRing = (rx == lo || rx == hi) ? (ry >= lo && ry <= hi) : ((ry == lo || ry == hi) && rx >= lo && rx <= hi);
		return onRing ? 2 : 0;
	}

	bool onSquareOutline(const GraphSequenceRect& r, int x, int y)
	{
		return r.contains(x, y) && (!r.contains(x - 1, y) || !r.contains(x + 1, y) || !r.contains(x, y - 1) ||
									!r.contains(x, y + 1));
	}

	uint8_t expectedGraphLabel(const GraphSequenceFrame& f, int frame, int x, int y)
	{
		if (f.accepted)
			return f.accepted->contains(x, y) ? 1 : 2;
		const uint8_t seed = graphSequenceSeed(frame, x, y);
		if (seed == 0 && f.outline && onSquareOutline(*f.outline, x, y))
			return graphSequenceMark;
		return seed;
	}

	class GraphPanelSequence : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			TestSupport::qtApplication();
			ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
			image = std::make_unique<SharedImageSet>();
			labels = std::make_unique<SharedImageSet>();
			for (int f = 0; f < graphSequenceFrames; ++f)
			{
				auto frame = TypedImage<float>::create(Eigen::Vector3i(graphSequenceSize, graphSequenceSize, 1));
				image->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(frame))));
				auto seeds = TypedImage<uint8_t>::create(Eigen::Vector3i(graphSequenceSize, graphSequenceSize, 1));
				for (int y = 0; y < graphSequenceSize; ++y)
					for (int x = 0; x < graphSequenceSize; ++x)
						seeds->at(x, y, 0) = graphSequenceSeed(f, x, y);
				labels->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(seeds))));
				model[size_t(f)] = {graphSequenceBase[size_t(f)], std::nullopt, std::nullopt};
				drawSquare(f);
			}
			labels->setModality(Data::LABEL);
			window = std::make_unique<GlMainWindow>(1, 0, 0, 2 * graphSequenceSize);
			window->displayWidget().setVisibleData(DataList{image.get()});
			segmentation = std::make_unique<GraphBasedSegmentation>(image.get(), labels.get(), nullptr);
			segmentation->settings.verbose = false;
			segmentation->factoryInfo().data = DataList{image.get(), labels.get()};
			panel = std::make_unique<GraphBasedSegmentationController>(segmentation.get());
			panel->setMainWindow(window.get());
			panel->init();
		}

		// A fresh panel on fresh data: the panel and the host go before the data they refer to.
		void restart()
		{
			panel.reset();
			segmentation.reset();
			window.reset();
			labels.reset();
			image.reset();
			result.reset();
			current = 0;
			SetUp();
		}

		// Writes frame f's square into its image in place, as an editing tool does.
		void drawSquare(int f)
		{
			auto& pixels = static_cast<TypedImage<float>&>(*image->mem(f));
			for (int y = 0; y < graphSequenceSize; ++y)
				for (int x = 0; x < graphSequenceSize; ++x)
					pixels.at(x, y, 0) = model[size_t(f)].square.contains(x, y) ? 100.f : 20.f;
			image->get(f)->setDirtyMem();
		}

		void focus(int f)
		{
			image->selection().setFocus(f);
			labels->selection().setFocus(f);
			current = f;
		}

		void click(const char* name)
		{
			TestSupport::panelChild<QPushButton>(*panel, name)->click();
		}

		bool resultFits() const { return result && result->first == current; }

		// The voxels of frame f that differ from the model; the first one is described in `where`.
		int mismatches(int f, std::string& where) const
		{
			const auto& l = static_cast<const TypedImage<uint8_t>&>(*labels->mem(f));
			int wrong = 0;
			for (int y = 0; y < graphSequenceSize; ++y)
				for (int x = 0; x < graphSequenceSize; ++x)
				{
					const uint8_t want = expectedGraphLabel(model[size_t(f)], f, x, y);
					if (l.at(x, y, 0) == want)
						continue;
					if (wrong++ == 0)
						where = "frame " + std::to_string(f) + " (" + std::to_string(x) + ", " + std::to_string(y) +
								") holds " + std::to_string(l.at(x, y, 0)) + ", expected " + std::to_string(want);
				}
			return wrong;
		}

		// The probability handed to the data model: above one half exactly on the result's square.
		void checkProbability(const SharedImageSet& set, const GraphSequenceRect& square) const
		{
			const auto* p = dynamic_cast<const TypedImage<float>*>(set.mem(0));
			ASSERT_TRUE(p);
			int wrong = 0;
			for (int y = 0; y < graphSequenceSize; ++y)
				for (int x = 0; x < graphSequenceSize; ++x)
					wrong += (p->at(x, y, 0) > 0.5f) != square.contains(x, y);
			EXPECT_EQ(wrong, 0);
		}

		// The contour annotation: its points run along the border of the result's square (the
		// image is centred on the world origin with unit spacing).
		void checkContour(const InteractiveObject& annotation, const GraphSequenceRect& square) const
		{
			const auto* spline = dynamic_cast<const GlSpline*>(annotation.glObject());
			ASSERT_TRUE(spline);
			const double c = (graphSequenceSize - 1) / 2.0;
			const double lo_x = square.x0 - 0.5 - c, hi_x = square.x0 + graphSequenceSquare - 0.5 - c;
			const double lo_y = square.y0 - 0.5 - c, hi_y = square.y0 + graphSequenceSquare - 0.5 - c;
			Eigen::Vector2d lo = Eigen::Vector2d::Constant(1e9), hi = -lo;
			for (const Eigen::Vector3d& point : spline->points())
			{
				lo = lo.cwiseMin(point.head<2>());
				hi = hi.cwiseMax(point.head<2>());
			}
			EXPECT_NEAR(lo.x(), lo_x, 1.0);
			EXPECT_NEAR(hi.x(), hi_x, 1.0);
			EXPECT_NEAR(lo.y(), lo_y, 1.0);
			EXPECT_NEAR(hi.y(), hi_y, 1.0);
		}

		std::unique_ptr<SharedImageSet> image, labels;
		std::array<GraphSequenceFrame, graphSequenceFrames> model;
		std::unique_ptr<GlMainWindow> window;
		std::unique_ptr<GraphBasedSegmentation> segmentation;
		std::unique_ptr<GraphBasedSegmentationController> panel;
		int current = 0;
		/// The frame and square of the result the panel holds.
		std::optional<std::pair<int, GraphSequenceRect>> result;
	};
}

TEST_F(GraphPanelSequence, ResultsStayWithTheFrameAndImageTheyWereComputedFor)
{
	enum Action
	{
		SwitchFrame,
		EditImage,
		Compute,
		Clear,
		SetAsLabel,
		Probabilities,
		ExtractAnnotation,
		ActionCount
	};
	const char* const actionNames[] = {"switch frame", "edit image", "Compute", "Clear", "Set As Label",
									   "Probabilities", "Extract Annotation"};
	constexpr int sequences = 24, steps = 18;
	std::mt19937 random(46);
	for (int s = 0; s < sequences; ++s)
	{
		if (s > 0)
		{
			restart();
			ASSERT_FALSE(HasFatalFailure());
		}
		std::string trail;
		for (int step = 0; step < steps; ++step)
		{
			auto action = Action(std::uniform_int_distribution<int>(0, ActionCount - 1)(random));
			// A result of an accepted frame would need no solve; its other actions still run.
			if (action == Compute && model[size_t(current)].accepted)
				action = SwitchFrame;
			trail += std::string(trail.empty() ? "" : ", ") + actionNames[action];
			Log::Capture capture(Log::Error);
			switch (action)
			{
			case SwitchFrame:
				focus((current + 1 + std::uniform_int_distribution<int>(0, graphSequenceFrames - 2)(random)) %
					  graphSequenceFrames);
				trail += " to " + std::to_string(current);
				break;
			case EditImage:
			{
				GraphSequenceRect& square = model[size_t(current)].square;
				const GraphSequenceRect& base = graphSequenceBase[size_t(current)];
				const GraphSequenceRect before = square;
				while (square == before)
					square = {base.x0 + std::uniform_int_distribution<int>(-1, 1)(random),
							  base.y0 + std::uniform_int_distribution<int>(-1, 1)(random)};
				drawSquare(current);
				break;
			}
			case Compute:
				click("pushButtonCompute");
				result = std::make_pair(current, model[size_t(current)].square);
				model[size_t(current)].outline = model[size_t(current)].square;
				break;
			case Clear:
				click("pushButtonClear");
				model[size_t(current)].outline.reset();
				break;
			case SetAsLabel:
				click("pushButtonSetLabel");
				if (resultFits())
					model[size_t(current)].accepted = result->second;
				else if (result)
				{
					EXPECT_TRUE(capture.contains("computed for frame", Log::Error)) << trail;
				}
				break;
			case Probabilities:
			{
				const int before = window->dataModel().size();
				click("pushButtonProbabilities");
				ASSERT_EQ(window->dataModel().size(), before + (resultFits() ? 1 : 0)) << trail;
				if (resultFits())
					checkProbability(
						*static_cast<SharedImageSet*>(window->dataModel().getAll().get(window->dataModel().size() - 1)),
						result->second);
				break;
			}
			case ExtractAnnotation:
			{
				const size_t before = window->annotations().getAll().size();
				click("pushButtonAnnotation");
				const std::vector<InteractiveObject*> all = window->annotations().getAll();
				ASSERT_EQ(all.size(), before + (resultFits() ? 1 : 0)) << trail;
				if (resultFits())
					checkContour(*all.back(), result->second);
				break;
			}
			default: break;
			}
			for (int f = 0; f < graphSequenceFrames; ++f)
			{
				std::string where;
				const int wrong = mismatches(f, where);
				ASSERT_EQ(wrong, 0) << "sequence " << s << ", after " << trail << ": " << where;
			}
		}
	}
}
