// Random sequences of the labeling panel's actions, driven through its widgets and by strokes in a
// real 2D view, checked after every step against a model: the label a stroke writes is the one
// the panel shows as chosen (the class in class-name mode, else the label number), Undo is
// enabled exactly when the manipulator in use can undo, and Undo takes back the last stroke where
// its voxels still hold what it wrote (a Clear after it leaves nothing to take back). The sequences choose labels, stroke, undo, clear, switch frames and
// restart painting in any order, with and without class names.
#include "PaintTestSupport.h"
#include "tests/support/QtTestApplication.h"

#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingController.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/View.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

using namespace Quorvane;

namespace
{
	constexpr int labelingSequenceSize = 32, labelingSequenceFrames = 2;

	// The class names in the combo box's order (the map's key order) and their labels.
	const std::vector<std::pair<std::string, int>> labelingSequenceClasses{{"bone", 3}, {"liver", 7}, {"spleen", 4}};

	using LabelFrameBytes = std::vector<std::uint8_t>;

	class LabelingPanelSequence : public Testing::PaintTest
	{
	protected:
		void SetUp() override
		{
			TestSupport::qtApplication();
			Testing::PaintTest::SetUp();
			image = std::make_unique<SharedImageSet>();
			for (int f = 0; f < labelingSequenceFrames; ++f)
				image->add(Testing::makeSet<float>({labelingSequenceSize, labelingSequenceSize, 1}, Eigen::Vector3d::Ones(),
												   [f](int x, int y, int) { return float(100 + 10 * f + (x > 16) * 50 + y % 2); },
												   Data::NONE)
							   ->getShared(0));
			window.setDisplay(&display);
			display.setVisibleData(DataList{image.get()});
		}

		template <typename T>
		T* child(const char* name)
		{
			T* w = panel->findChild<T*>(name);
			EXPECT_TRUE(w) << name;
			return w;
		}
		void click(const char* name) { child<QPushButton>(name)->click(); }
		Eigen::Vector2d windowAt(int x, int y) const
		{
			const Eigen::Vector3d world = image->get()->pixelToWorld({double(x), double(y), 0.0});
			return display.view2D(0)->view()->state().project(world).head<2>();
		}
		void stroke(int y, int x0, int x1)
		{
			GUI::View& view = *display.view2D(0);
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, windowAt(x0, y), GUI::LeftButton, GUI::LeftButton));
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, windowAt(x1, y), GUI::NoButton, GUI::LeftButton));
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, windowAt(x1, y), GUI::LeftButton, GUI::NoButton));
		}
		void altWheel(bool up)
		{
			display.view2D(0)->handleInputEvent(GUI::MouseEvent::wheel(windowAt(5, 5), up ? 120.0 : -120.0, 0, GUI::AltModifier));
		}
		LabelFrameBytes frameBytes(int f) const
		{
			const auto& l = static_cast<const TypedImage<std::uint8_t>&>(*panel->labelSet()->mem(f));
			return LabelFrameBytes(l.pointer(), l.pointer() + l.elementCount());
		}

		DisplayWidgetMulti display{1, 3, 0, 4 * labelingSequenceSize};
		MainWindowBase window;
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<LabelingAlgorithm> algorithm;
		std::unique_ptr<LabelingController> panel;
	};

	// What the panel must show and the label frames must hold.
	struct LabelingModel
	{
		bool classNames = false;
		int classIndex = 0;		  // the combo box's choice in class-name mode
		int labelNumber = 1;	  // the spin box's value otherwise
		bool painting = false;	  // a cursor is in the view
		// A disabled button does nothing when clicked.
		bool startEnabled = true, stopEnabled = false, fineBrushEnabled = true;
		bool undoAvailable = false; // the manipulator in use has a stroke to undo
		int undoFrame = 0;
		LabelFrameBytes undoBytes, undoAfter;
		int focus = 0;
		std::vector<LabelFrameBytes> frames;

		int label() const { return classNames ? labelingSequenceClasses[size_t(classIndex)].second : labelNumber; }
	};
}

TEST_F(LabelingPanelSequence, StrokesWriteTheChosenLabelAndUndoFollowsTheManipulatorInUse)
{
	enum Action
	{
		ChooseLabel,
		WheelLabel,
		Start,
		FineBrush,
		Stop,
		Stroke,
		Undo,
		Clear,
		SwitchFrame,
		ActionCount
	};
	const char* const actionNames[] = {"choose", "wheel", "Start", "Flood Fill", "Stop", "stroke", "Undo", "Clear", "switch frame"};
	std::mt19937 random(119);
	auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
	constexpr int sequencesPerMode = 6, steps = 20;
	for (const bool classNames : {true, false})
		for (int s = 0; s < sequencesPerMode; ++s)
		{
			panel.reset();
			algorithm.reset();
			image->selection().setFocus(0);
			auto names = std::make_unique<std::map<std::string, int>>(labelingSequenceClasses.begin(),
																	   labelingSequenceClasses.end());
			algorithm = std::make_unique<LabelingAlgorithm>(*image, nullptr, classNames ? std::move(names) : nullptr);
			panel = std::make_unique<LabelingController>(algorithm.get());
			panel->setMainWindow(&window);
			panel->init();
			LabelingModel model;
			model.classNames = classNames;
			for (int f = 0; f < labelingSequenceFrames; ++f)
				model.frames.push_back(frameBytes(f));

			std::string trail = classNames ? "class names:" : "label numbers:";
			for (int step = 0; step < steps; ++step)
			{
				const auto action = Action(uniform(0, ActionCount - 1));
				trail += std::string(" ") + actionNames[action];
				switch (action)
				{
				case ChooseLabel:
					if (classNames)
					{
						model.classIndex = uniform(0, int(labelingSequenceClasses.size()) - 1);
						child<QComboBox>("comboBoxLabel")->setCurrentIndex(model.classIndex);
					}
					else
					{
						model.labelNumber = uniform(1, 9);
						child<QSpinBox>("spinBoxLabel")->setValue(model.labelNumber);
					}
					trail += " " + std::to_string(model.label());
					break;
				case WheelLabel:
				{
					const bool up = uniform(0, 1) == 1;
					altWheel(up);
					// Only a painting panel has its handler in the view.
					if (model.painting)
					{
						if (classNames)
							model.classIndex = std::clamp(model.classIndex + (up ? 1 : -1), 0,
														  int(labelingSequenceClasses.size()) - 1);
						else
							model.labelNumber = std::clamp(model.labelNumber + (up ? 1 : -1), 0, 255);
					}
					trail += " to " + std::to_string(model.label());
					break;
				}
				case Start:
					click("pushButtonStart");
					if (model.startEnabled)
					{
						// Starting stops first, which enables the fine brush again.
						model.fineBrushEnabled = true;
						model.startEnabled = false;
						model.stopEnabled = true;
						model.painting = true;
						model.undoAvailable = false;
					}
					break;
				case FineBrush:
					click("pushButtonFloodFill");
					if (model.fineBrushEnabled)
					{
						model.startEnabled = true;
						model.fineBrushEnabled = false;
						model.stopEnabled = true;
						model.painting = true;
						model.undoAvailable = false;
					}
					break;
				case Stop:
					click("pushButtonStop");
					if (model.stopEnabled)
					{
						model.startEnabled = model.fineBrushEnabled = true;
						model.stopEnabled = false;
						model.painting = false;
					}
					break;
				case Stroke:
				{
					const int y = uniform(3, labelingSequenceSize - 4), x0 = uniform(3, 14), x1 = uniform(x0, 28);
					const LabelFrameBytes before = frameBytes(model.focus);
					stroke(y, x0, x1);
					const LabelFrameBytes after = frameBytes(model.focus);
					trail += " row " + std::to_string(y);
					if (!model.painting)
					{
						ASSERT_EQ(after, before) << trail;
						break;
					}
					const auto painted = std::uint8_t(model.label());
					EXPECT_EQ(after[size_t(y * labelingSequenceSize + x0)], painted) << trail;
					for (size_t k = 0; k < after.size(); ++k)
					{
						if (after[k] != before[k])
						{
							ASSERT_EQ(after[k], painted) << trail << ": voxel " << k;
						}
					}
					model.undoAvailable = true;
					model.undoFrame = model.focus;
					model.undoBytes = before;
					model.undoAfter = after;
					model.frames[size_t(model.focus)] = after;
					break;
				}
				case Undo:
					click("pushButtonUndo");
					if (model.undoAvailable)
					{
						LabelFrameBytes& frame = model.frames[size_t(model.undoFrame)];
						for (size_t k = 0; k < frame.size(); ++k)
							if (model.undoBytes[k] != model.undoAfter[k] && frame[k] == model.undoAfter[k])
								frame[k] = model.undoBytes[k];
						model.focus = model.undoFrame;
						model.undoAvailable = false;
					}
					break;
				case Clear:
					click("pushButtonClear");
					model.frames[size_t(model.focus)].assign(model.frames[size_t(model.focus)].size(), 0);
					break;
				case SwitchFrame:
					model.focus = (model.focus + 1) % labelingSequenceFrames;
					image->selection().setFocus(model.focus);
					break;
				default: break;
				}
				ASSERT_EQ(child<QPushButton>("pushButtonUndo")->isEnabled(), model.undoAvailable) << trail;
				ASSERT_EQ(child<QPushButton>("pushButtonStart")->isEnabled(), model.startEnabled) << trail;
				ASSERT_EQ(child<QPushButton>("pushButtonStop")->isEnabled(), model.stopEnabled) << trail;
				ASSERT_EQ(child<QPushButton>("pushButtonFloodFill")->isEnabled(), model.fineBrushEnabled) << trail;
				ASSERT_EQ(image->focusedIndex(), model.focus) << trail;
				ASSERT_EQ(panel->currentLabel(), model.label()) << trail;
				for (int f = 0; f < labelingSequenceFrames; ++f)
				{
					ASSERT_EQ(frameBytes(f), model.frames[size_t(f)]) << trail << ": frame " << f;
				}
			}
		}
	panel.reset();
	algorithm.reset();
}
