// The labeling panel's Undo in sequences of its own strokes (paint and erase, through a real view),
// Undo by button and by Ctrl+Z (also in the middle of a stroke), Clear, Fill, label choices, frame
// switches and restarts, mixed with what other tools do to the label map meanwhile (write a block
// of a label, erase a label, undo their last edit; also while a stroke is drawn), on 2D and 3D
// frames. A model judges every step: a stroke changes voxels only to its label (0 when erasing);
// Undo gives back the value from before the stroke exactly where the stroke changed a voxel and
// the voxel still holds what the stroke wrote, leaves every other voxel as it is, and undoes
// nothing when another writer changed the frame while the stroke was drawn.
#include "OtherToolEdits.h"
#include "PaintTestSupport.h"
#include "SequenceSweepSteps.h"
#include "tests/support/QtTestApplication.h"

#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingController.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/gui/MainWindowBase.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cstdio>
#include <optional>
#include <random>
#include <string>

using namespace Quorvane;

namespace
{
	using LuBytes = std::vector<std::uint8_t>;
	constexpr int luFrames = 2;

	enum class LuAction
	{
		Stroke,		   // paint (label) or erase (label 0) along a row
		StrokeUndo,	   // a stroke with Ctrl+Z between its two moves
		StrokeOther,   // a stroke with another tool's write between its two moves
		UndoButton,
		UndoKey,
		OtherWrite,	   // another tool writes a block of `label`
		OtherErase,	   // another tool erases every voxel of `label`
		OtherUndo,	   // another tool takes back its last edit
		Clear,
		Fill,
		ChooseLabel,
		SwitchFrame,
		Restart		   // Stop, then Start: a fresh manipulator with nothing to undo
	};

	struct LuStep
	{
		LuAction action;
		int label = 0;
		// A stroke's row: start x, y, and end x in z. A block's corner.
		Eigen::Vector3i at = Eigen::Vector3i::Zero();
		// A block's size; for StrokeOther the label the other tool writes.
		int size = 1;
	};

	std::string luDescribe(const LuStep& s)
	{
		const std::string at = std::to_string(s.at.x()) + "," + std::to_string(s.at.y()) + "," + std::to_string(s.at.z());
		switch (s.action)
		{
		case LuAction::Stroke: return (s.label ? "paint " : "erase ") + at;
		case LuAction::StrokeUndo: return (s.label ? "paint+undo " : "erase+undo ") + at;
		case LuAction::StrokeOther: return (s.label ? "paint+other " : "erase+other ") + at;
		case LuAction::UndoButton: return "Undo";
		case LuAction::UndoKey: return "Ctrl+Z";
		case LuAction::OtherWrite: return "other writes " + std::to_string(s.label) + " at " + at + " size " + std::to_string(s.size);
		case LuAction::OtherErase: return "other erases " + std::to_string(s.label);
		case LuAction::OtherUndo: return "other undo";
		case LuAction::Clear: return "Clear";
		case LuAction::Fill: return "Fill";
		case LuAction::ChooseLabel: return "label " + std::to_string(s.label);
		case LuAction::SwitchFrame: return "switch frame";
		case LuAction::Restart: return "restart";
		}
		return "?";
	}

	struct LuGeometry
	{
		const char* name;
		Eigen::Vector3i size;
	};
	const LuGeometry luSlice{"2D", {24, 24, 1}};
	const LuGeometry luVolume{"3D", {16, 16, 6}};

	class LabelingUndoSequence : public Testing::PaintTest
	{
	protected:
		void SetUp() override
		{
			TestSupport::qtApplication();
			Testing::PaintTest::SetUp();
		}

		void TearDown() override { close(); }

		/// A fresh panel, painting, on two frames of `geometry`.
		void open(const LuGeometry& geometry)
		{
			close();
			m_size = geometry.size;
			m_volume = m_size.z() > 1;
			m_image = std::make_unique<SharedImageSet>();
			for (int f = 0; f < luFrames; ++f)
				m_image->add(Testing::makeSet<float>(m_size, Eigen::Vector3d::Ones(),
													 [f](int x, int y, int z) { return float(100 + 10 * f + (x > 11) * 50 + (y + z) % 2); },
													 Data::NONE)
								 ->getShared(0));
			m_display = std::make_unique<DisplayWidgetMulti>(1, 3, 0, 4 * m_size.x());
			m_window = std::make_unique<MainWindowBase>();
			m_window->setDisplay(m_display.get());
			m_display->setVisibleData(DataList{m_image.get()});
			m_algorithm = std::make_unique<LabelingAlgorithm>(*m_image, nullptr, nullptr);
			m_panel = std::make_unique<LabelingController>(m_algorithm.get());
			m_panel->setMainWindow(m_window.get());
			m_panel->init();
			child<QSpinBox>("spinBoxSize")->setValue(4);
			click("pushButtonStart");
			m_frames.clear();
			for (int f = 0; f < luFrames; ++f)
				m_frames.push_back(frameBytes(f));
			m_focus = 0;
			m_label = 1;
			m_undo.reset();
			m_other.clear();
			m_trail = std::string(geometry.name) + ": ";
		}

		void close()
		{
			m_panel.reset();
			m_algorithm.reset();
			m_window.reset();
			m_display.reset();
			m_image.reset();
		}

		/// Runs one step and compares the panel and the label frames with the model.
		void run(const LuStep& step)
		{
			m_trail += luDescribe(step) + "; ";
			switch (step.action)
			{
			case LuAction::Stroke:
			case LuAction::StrokeUndo:
			case LuAction::StrokeOther: stroke(step); break;
			case LuAction::UndoButton:
				click("pushButtonUndo");
				undoInModel();
				break;
			case LuAction::UndoKey:
				ctrlZ();
				undoInModel();
				break;
			case LuAction::OtherWrite: otherWrite(step); break;
			case LuAction::OtherErase: otherErase(step.label); break;
			case LuAction::OtherUndo: otherUndo(); break;
			case LuAction::Clear:
				click("pushButtonClear");
				std::fill(m_frames[size_t(m_focus)].begin(), m_frames[size_t(m_focus)].end(), std::uint8_t(0));
				break;
			case LuAction::Fill:
				click("pushButtonFill");
				for (std::uint8_t& v : m_frames[size_t(m_focus)])
					if (v == 0)
						v = std::uint8_t(m_label);
				break;
			case LuAction::ChooseLabel:
				child<QSpinBox>("spinBoxLabel")->setValue(step.label);
				m_label = step.label;
				break;
			case LuAction::SwitchFrame:
				m_focus = (m_focus + 1) % luFrames;
				m_image->selection().setFocus(m_focus);
				break;
			case LuAction::Restart:
				click("pushButtonStop");
				click("pushButtonStart");
				m_undo.reset();
				break;
			}
			ASSERT_EQ(child<QPushButton>("pushButtonUndo")->isEnabled(), m_undo.has_value()) << m_trail;
			ASSERT_EQ(m_image->focusedIndex(), m_focus) << m_trail;
			for (int f = 0; f < luFrames; ++f)
			{
				const LuBytes now = frameBytes(f);
				ASSERT_EQ(now, m_frames[size_t(f)]) << m_trail << "frame " << f << ", " << mismatch(now, m_frames[size_t(f)]);
			}
		}

		const std::string& trail() const { return m_trail; }
		long long strokeVoxels() const { return m_strokeVoxels; }

	private:
		/// The last stroke: its frame, the frame before it and when it ended (or was undone).
		struct UndoRecord
		{
			int frame;
			LuBytes before;
			LuBytes after;
			bool otherWroteDuringIt;
		};

		template <typename T>
		T* child(const char* name)
		{
			T* w = m_panel->findChild<T*>(name);
			EXPECT_TRUE(w) << name;
			return w;
		}
		void click(const char* name) { child<QPushButton>(name)->click(); }
		GUI::View& view() const { return m_volume ? *m_display->viewSlice(0) : *m_display->view2D(0); }
		double plane() const
		{
			if (!m_volume)
				return 0.0;
			return m_image->get()->worldToPixel(static_cast<GlSliceView*>(view().view())->slice().slice().center()).z();
		}
		Eigen::Vector2d windowAt(int x, int y) const
		{
			const Eigen::Vector3d world = m_image->get()->pixelToWorld({double(x), double(y), plane()});
			return view().view()->state().project(world).head<2>();
		}
		void ctrlZ() { view().handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier)); }
		LuBytes frameBytes(int f) const
		{
			const auto& l = static_cast<const TypedImage<std::uint8_t>&>(*m_panel->labelSet()->mem(f));
			return LuBytes(l.pointer(), l.pointer() + l.elementCount());
		}
		size_t index(int x, int y, int z) const { return size_t(x) + size_t(m_size.x()) * (size_t(y) + size_t(m_size.y()) * size_t(z)); }
		static std::string mismatch(const LuBytes& now, const LuBytes& model)
		{
			for (size_t i = 0; i < now.size() && i < model.size(); ++i)
				if (now[i] != model[i])
					return "voxel " + std::to_string(i) + " holds " + std::to_string(now[i]) + ", the model " +
						   std::to_string(model[i]);
			return "sizes differ";
		}

		/// Every voxel a stroke changed holds what it writes; other frames are untouched.
		void checkStroke(const LuBytes& before, const LuBytes& after, int written)
		{
			for (size_t i = 0; i < after.size(); ++i)
				if (after[i] != before[i])
				{
					ASSERT_EQ(after[i], written) << m_trail << "voxel " << i;
					++m_strokeVoxels;
				}
			for (int f = 0; f < luFrames; ++f)
				if (f != m_focus)
				{
					ASSERT_EQ(frameBytes(f), m_frames[size_t(f)]) << m_trail << "frame " << f;
				}
		}

		void stroke(const LuStep& step)
		{
			const int button = step.label ? GUI::LeftButton : GUI::RightButton;
			const int written = step.label ? m_label : 0;
			const int y = step.at.y(), x0 = step.at.x(), x1 = step.at.z(), xm = (x0 + x1) / 2;
			const LuBytes before = m_frames[size_t(m_focus)];
			const int frame = m_focus;
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, windowAt(x0, y), button, button));
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, windowAt(xm, y), GUI::NoButton, button));
			UndoRecord record{frame, before, {}, false};
			if (step.action == LuAction::StrokeUndo)
			{
				// Undo in the middle of the stroke takes back its first half; the rest stays.
				record.after = frameBytes(frame);
				ASSERT_NO_FATAL_FAILURE(checkStroke(before, record.after, written));
				m_frames[size_t(frame)] = record.after;
				ctrlZ();
				m_undo = record;
				undoInModel();
				ASSERT_EQ(frameBytes(frame), m_frames[size_t(frame)]) << m_trail;
			}
			if (step.action == LuAction::StrokeOther)
			{
				m_frames[size_t(frame)] = frameBytes(frame);
				otherWrite({LuAction::OtherWrite, step.size, {x1, std::max(0, y - 4), 0}, 3});
				record.otherWroteDuringIt = true;
			}
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, windowAt(x1, y), GUI::NoButton, button));
			view().handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, windowAt(x1, y), button, GUI::NoButton));
			const LuBytes after = frameBytes(frame);
			if (step.action == LuAction::StrokeOther)
			{
				// The other tool's block may be painted over by the rest of the stroke.
				LuBytes strokeOnly = m_frames[size_t(frame)];
				ASSERT_NO_FATAL_FAILURE(checkStroke(strokeOnly, after, written));
			}
			else
				ASSERT_NO_FATAL_FAILURE(checkStroke(m_frames[size_t(frame)], after, written));
			if (!m_volume && step.action == LuAction::Stroke)
			{
				ASSERT_EQ(after[index(x1, y, 0)], written) << m_trail << "the stroke's end";
			}
			m_frames[size_t(frame)] = after;
			if (step.action != LuAction::StrokeUndo)
			{
				record.after = after;
				m_undo = record;
			}
		}

		void undoInModel()
		{
			if (!m_undo)
				return;
			const UndoRecord record = *m_undo;
			m_undo.reset();
			// A refused undo still shows the stroke's frame.
			m_focus = record.frame;
			if (record.otherWroteDuringIt)
				return;
			LuBytes& model = m_frames[size_t(record.frame)];
			for (size_t i = 0; i < model.size(); ++i)
				if (record.before[i] != record.after[i] && model[i] == record.after[i])
					model[i] = record.before[i];
			m_focus = record.frame;
		}

		void otherWrite(const LuStep& step)
		{
			const Eigen::Vector3i corner(step.at.x(), step.at.y(), m_volume ? std::min(step.at.z(), m_size.z() - 1) : 0);
			m_other.apply(*m_panel->labelSet(), m_focus, m_frames,
						  Testing::OtherToolEdits::block(m_size, m_volume, corner, step.size, step.label));
		}

		void otherErase(int label)
		{
			m_other.apply(*m_panel->labelSet(), m_focus, m_frames,
						  Testing::OtherToolEdits::erasure(m_frames[size_t(m_focus)], label));
		}

		void otherUndo() { m_other.undoLast(*m_panel->labelSet(), m_frames); }

		Eigen::Vector3i m_size = Eigen::Vector3i::Ones();
		bool m_volume = false;
		std::unique_ptr<SharedImageSet> m_image;
		std::unique_ptr<DisplayWidgetMulti> m_display;
		std::unique_ptr<MainWindowBase> m_window;
		std::unique_ptr<LabelingAlgorithm> m_algorithm;
		std::unique_ptr<LabelingController> m_panel;
		std::vector<LuBytes> m_frames;
		int m_focus = 0;
		int m_label = 1;
		std::optional<UndoRecord> m_undo;
		Testing::OtherToolEdits m_other;
		std::string m_trail;
		long long m_strokeVoxels = 0;

	protected:
		/// Runs `steps` random steps in sequences of `length` on fresh panels, up to the first
		/// step the model rejects (the failure names the seed and the trail).
		void randomSweep(const LuGeometry& geometry, unsigned seed, long long steps, int length)
		{
			std::mt19937 random(seed);
			auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
			static const int labels[] = {1, 2, 4, 7, 9, 252, 253, 255};
			const auto label = [&] { return labels[uniform(0, int(std::size(labels)) - 1)]; };
			for (long long done = 0; done < steps;)
			{
				open(geometry);
				if (::testing::Test::HasFatalFailure())
					return;
				for (int k = 0; k < length && done < steps; ++k, ++done)
				{
					const int w = m_size.x(), h = m_size.y();
					const int pick = uniform(0, 99);
					LuStep s{LuAction::Stroke};
					if (pick < 30)
					{
						const LuAction kind = pick < 24 ? LuAction::Stroke : pick < 27 ? LuAction::StrokeUndo : LuAction::StrokeOther;
						const int x0 = uniform(2, w / 2), x1 = uniform(x0, w - 3);
						s = {kind, uniform(0, 3) ? 1 : 0, {x0, uniform(2, h - 3), x1}, label()};
					}
					else if (pick < 40)
						s = {uniform(0, 1) ? LuAction::UndoButton : LuAction::UndoKey};
					else if (pick < 58)
						s = {LuAction::OtherWrite, label(), {uniform(0, w - 1), uniform(0, h - 1), uniform(0, m_size.z() - 1)}, uniform(1, 5)};
					else if (pick < 65)
						s = {LuAction::OtherErase, label()};
					else if (pick < 73)
						s = {LuAction::OtherUndo};
					else if (pick < 76)
						s = {LuAction::Clear};
					else if (pick < 79)
						s = {LuAction::Fill};
					else if (pick < 90)
						s = {LuAction::ChooseLabel, label()};
					else if (pick < 96)
						s = {LuAction::SwitchFrame};
					else
						s = {LuAction::Restart};
					run(s);
					if (::testing::Test::HasFatalFailure())
					{
						ADD_FAILURE() << "seed " << seed << ": " << m_trail;
						return;
					}
				}
			}
		}
	};

	/// A shrunk sequence, run on a fresh panel of each geometry.
	struct LuShrunk
	{
		const char* name;
		std::vector<LuStep> steps;
	};
}

TEST_F(LabelingUndoSequence, ShrunkSequencesUndoOnlyTheStroke)
{
	const LuStep paint4{LuAction::Stroke, 1, {3, 4, 12}};
	const LuStep choose4{LuAction::ChooseLabel, 4};
	const auto squareOf = [](int label) { return LuStep{LuAction::OtherWrite, label, {14, 12, 1}, 5}; };
	const std::vector<LuShrunk> sequences{
		// A block another tool writes away from the stroke survives the stroke's undo.
		{"label 2 written after the stroke", {choose4, paint4, squareOf(2), {LuAction::UndoButton}}},
		{"label 7 written after the stroke", {choose4, paint4, squareOf(7), {LuAction::UndoKey}}},
		{"label 252 written after the stroke", {choose4, paint4, squareOf(252), {LuAction::UndoButton}}},
		{"label 255 written after the stroke", {choose4, paint4, squareOf(255), {LuAction::UndoKey}}},
		// Neighbour: written before the stroke.
		{"label 7 written before the stroke", {choose4, squareOf(7), paint4, {LuAction::UndoButton}}},
		// An object erased by another tool after the stroke stays erased.
		{"object 9 erased after the stroke",
		 {squareOf(9), choose4, paint4, {LuAction::OtherErase, 9}, {LuAction::UndoButton}}},
		// Part of the stroke painted over by another tool keeps the other tool's label.
		{"the stroke partly overwritten", {choose4, paint4, {LuAction::OtherWrite, 7, {3, 2, 0}, 5}, {LuAction::UndoButton}}},
		// Clearing after the stroke leaves nothing of it to take back.
		{"Clear after the stroke", {squareOf(9), choose4, paint4, {LuAction::Clear}, {LuAction::UndoButton}}},
		// Another writer during the stroke: the undo is refused, nothing changes.
		{"another tool writes during the stroke", {choose4, {LuAction::StrokeOther, 1, {3, 4, 12}, 7}, {LuAction::UndoButton}}},
		{"Ctrl+Z during the stroke", {squareOf(9), choose4, {LuAction::StrokeUndo, 1, {3, 4, 16}}, {LuAction::UndoButton}}},
		// Neighbour: an erase over another object comes back whole after a write elsewhere.
		{"an erase over another object, undone after a write elsewhere",
		 {squareOf(9), {LuAction::Stroke, 0, {12, 14, 18}}, {LuAction::OtherWrite, 2, {1, 18, 0}, 3}, {LuAction::UndoKey}}},
	};
	for (const LuGeometry& geometry : {luSlice, luVolume})
		for (const LuShrunk& shrunk : sequences)
		{
			SCOPED_TRACE(std::string(geometry.name) + ": " + shrunk.name);
			open(geometry);
			for (const LuStep& step : shrunk.steps)
			{
				run(step);
				if (HasFatalFailure())
					return;
			}
		}
}

TEST_F(LabelingUndoSequence, RandomSequencesOfStrokesUndosAndOtherToolsEdits)
{
	randomSweep(luSlice, 118, 200, 25);
	randomSweep(luVolume, 119, 200, 25);
}

TEST_F(LabelingUndoSequence, DISABLED_LongSweep)
{
	const std::optional<long long> steps = SequenceSweep::steps();
	if (!steps)
		GTEST_SKIP() << SequenceSweep::skipReason();
	std::random_device entropy;
	const unsigned seed = entropy();
	std::printf("labeling panel sweep: %lld steps per geometry, seed %u\n", *steps, seed);
	randomSweep(luSlice, seed, *steps, 40);
	randomSweep(luVolume, seed + 1, *steps, 40);
	std::printf("voxels changed by strokes: %lld\n", strokeVoxels());
}
