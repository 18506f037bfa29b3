// The interactive segmentation panel driven through its buttons, its brush in a real view, its
// dialogs, the contour tool, the statistics box and the image's frames, by listed and by random
// (seeded) action sequences, on 2D, multi-frame and 3D images, with the random walker and the
// watershed, on the panel's own label map or on the host's, where panels of either kind are
// closed and opened again. After every step the label maps and the buttons are compared with an
// independent model:
// - an accept gives the current object where the segmented blob lies (its known region) and keeps
//   every voxel the objects accepted before still hold, seeds painted over them included;
// - nothing cleared or erased comes back, nothing accepted is lost unless erased or cleared;
// - Undo is enabled only right after a stroke and takes back exactly that stroke, by its button
//   as by the brush's Ctrl+Z;
// - an accept asks "run again ?" exactly when the brush changed the labels since the run;
// - a panel opened on a map that holds objects keeps them and segments the next object with a
//   label above all of theirs (a map holding only labels 1 and 2 is read as seeds);
// - the accept buttons are shown exactly while a result is on the map: a run that produces none
//   (a refused frame, seeds of one kind) offers none and shows why;
// - seeds painted on frames one or two voxels thin (volumes too) are written and kept by the
//   accept, or the run is refused and the accept changes nothing;
// - a frame whose objects leave no object label above them (one holds 252) takes no seeds from
//   any tool and is not segmented, for as long as it holds them: a clear or an erasure that
//   removes them lets the frame be seeded and segmented again.
#include "PaintTestSupport.h"

#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlPolyLine.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/View.h"
#include "tests/interactive/InteractivePanelModel.h"
#include "tests/interactive/InteractivePanelScene.h"
#include "tests/interactive/SequenceSweepSteps.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	using InteractivePanelSequence = Testing::PaintTest;

	enum class PanelAct
	{
		ObjectA,             // "Paint Object" (unless on) and a stroke across blob A
		ObjectB,             //
		BackgroundA,         // "Paint Background" (unless on), a ring around A, a stroke across B
		BackgroundB,         //
		SideA,               // "Paint Background", a stroke between A and B, a stroke across B
		SideB,               //
		StopDrawing,         // the checked mode button again
		Run,                 // "Run Segmentation"
		Accept,              // "Accept", "run again ?" answered No
		AcceptRerun,         // "Accept", "run again ?" answered Yes
		AcceptContinue,      // "Accept && Segment New Object", answered No
		AcceptContinueRerun, // the same, answered Yes
		ClearYes,            // "Clear", answered Yes
		ClearNo,             // "Clear", answered No
		Undo,                // "Undo" (clicked when enabled)
		EraseA,              // "Erase" (unless on) and a click of a brush that covers blob A
		EraseB,              //
		RightEraseA,         // the same click with the right button while painting the object
		ContourA,            // a contour around A clicked and converted (3D: its diameter)
		ContourB,            //
		InitA,               // "Initialize from Existing Segmentation" with an outline of A (2D)
		InitB,               //
		ExportAccept,        // "Export as Label Map", the result accepted first (Yes)
		ExportSeeds,         // the same, "Export Seeds" (No)
		ExportCancel,        // the same, cancelled
		NextFrame,           // the next frame of the image gets the focus
		ShowStatistics,      // the statistics box opened or closed
		SwitchBrush,         // the other seed button while painting seeds, no stroke
		ReopenRandomWalker,  // the panel closed, a random-walker panel opened on the host's map
		ReopenWatershed,     // the same with a watershed panel
		OutsideBelow,        // another tool writes a square of a label below the panel's object label
		OutsideEqual,        // the same with the panel's object label
		OutsideAbove,        // the same with a label above it
		OutsideBlocker,      // the same with a label from 252 to 254
		OutsideErase,        // another tool erases the square of the highest label in the bottom rows
		OutsideEraseA,       // another tool erases blob A with what the panel painted on it
		OutsideUndo,         // the other tool takes back its last edit
		OutsideRedo,         // and does it again
		UndoKey,             // Ctrl+Z in the view while the brush is on
		OutsideMark,         // another tool writes a square of 255, the panel's mark of a result
		Count
	};

	const char* panelActName(PanelAct a)
	{
		static const char* names[] = {
		    "ObjectA",      "ObjectB",  "BackgroundA", "BackgroundB", "SideA",          "SideB",
		    "StopDrawing",  "Run",      "Accept",      "AcceptRerun", "AcceptContinue", "AcceptContinueRerun",
		    "ClearYes",     "ClearNo",  "Undo",        "EraseA",      "EraseB",         "RightEraseA",
		    "ContourA",     "ContourB", "InitA",       "InitB",       "ExportAccept",   "ExportSeeds",
		    "ExportCancel", "NextFrame", "ShowStatistics", "SwitchBrush", "ReopenRandomWalker", "ReopenWatershed",
		    "OutsideBelow", "OutsideEqual", "OutsideAbove", "OutsideBlocker", "OutsideErase", "OutsideEraseA",
		    "OutsideUndo", "OutsideRedo", "UndoKey", "OutsideMark"};
		return names[int(a)];
	}

	struct PanelSequenceSetup
	{
		const char* name;
		int width, height, depth, frames;
		bool watershed;
		bool hostLabels = false;
		/// Objects on the host's map in frame 0 before the panel opens: 3 × 3 squares along the
		/// bottom rows, away from the blobs.
		std::vector<int> objects = {};
	};

	// The panel on the two blobs next to the model of what it must hold.
	struct PanelSequenceScene : Testing::InteractivePanelScene
	{
		explicit PanelSequenceScene(const PanelSequenceSetup& s)
		    : InteractivePanelScene(s.width, s.height, s.depth, s.watershed, s.frames, s.hostLabels),
		      model(s.frames, size_t(s.width) * size_t(s.height) * size_t(s.depth)), volumeImage(s.depth > 1)
		{
			if (volumeImage)
				slice = volume.image->get(0)
				            ->worldToPixel(static_cast<GlSliceView*>(view->view())->slice().slice().center())
				            .z();
			if (!s.objects.empty())
			{
				close();
				auto& first = static_cast<TypedImage<uint8_t>&>(*volume.labels->mem(0));
				for (size_t i = 0; i < s.objects.size(); ++i)
					for (int y = s.height - 4; y < s.height - 1; ++y)
						for (int x = 0; x < 3; ++x)
						{
							first.at(int(i) * 4 + x, y, 0) = uint8_t(s.objects[i]);
							model.frames[0].held[size_t(y * s.width + int(i) * 4 + x)] = uint8_t(s.objects[i]);
						}
				volume.labels->get(0)->setDirtyMem();
				open(s.watershed);
				model.frames[0].L = Testing::PanelModel::firstObjectLabel(model.frames[0].held);
			}
			for (int i = 0; i < s.frames; ++i)
				model.frames[size_t(i)].seen = map(i);
			// Plain brush tubes: the painted voxels are known from the stroke alone.
			ui().horizontalSliderBrushAdaptiveness->setValue(0);
		}

		const Eigen::Vector3d& centre(int blob) const { return blob == 1 ? volume.centreA : volume.centreB; }
		Eigen::Vector3d onSlice(const Eigen::Vector3d& c) const { return {c.x(), c.y(), volumeImage ? slice : 0.0}; }
		std::vector<uint8_t> map(int i) const
		{
			const auto& l = static_cast<const TypedImage<uint8_t>&>(*panel->labelSet()->mem(i));
			return std::vector<uint8_t>(l.pointer(), l.pointer() + l.elementCount());
		}
		/// The distance in voxels from voxel k of a frame to point `c` (plain arithmetic: it runs
		/// for every voxel after every step).
		double distance(size_t k, const Eigen::Vector3d& c) const
		{
			const size_t w = size_t(volume.size.x()), h = size_t(volume.size.y());
			const double dx = double(k % w) - c.x(), dy = double((k / w) % h) - c.y(), dz = double(k / (w * h)) - c.z();
			return std::sqrt(dx * dx + dy * dy + dz * dz);
		}
		double z(size_t k) const { return double(k / (size_t(volume.size.x()) * size_t(volume.size.y()))); }
		Eigen::Vector3d world(const Eigen::Vector3d& pixel) const { return volume.image->get(0)->pixelToWorld(pixel); }
		void clickAt(const Eigen::Vector3d& pixel)
		{
			const Eigen::Vector2d at = view->view()->state().project(world(pixel)).head<2>();
			view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, at, GUI::LeftButton, GUI::LeftButton));
			view->handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, at, GUI::LeftButton, GUI::NoButton));
		}
		QPushButton* modeButton(int mode)
		{
			return mode == 0 ? ui().pushButtonErase : mode == 1 ? ui().pushButtonDrawIn : ui().pushButtonDrawOut;
		}
		void ensureMode(int mode)
		{
			if (model.mode == mode)
				return;
			modeButton(mode)->click();
			model.startDrawing(mode);
		}

		Testing::PanelModel model;
		bool volumeImage;
		size_t exports = 0;
	};

	// Drives one sequence and checks it step by step.
	class PanelSequenceRunner
	{
	public:
		explicit PanelSequenceRunner(PanelSequenceScene& scene)
		    : m_scene(scene), m_model(scene.model), m_r(scene.volume.radius)
		{
		}

		// Whether the action is one the user can take now (buttons shown, seeds for one blob at a
		// time, no new seeds in a frame that a plain accept labelled completely).
		bool possible(PanelAct a) const
		{
			const Testing::PanelFrameModel& f = m_model.frames[size_t(m_model.focus)];
			// Seeds of no blob (3) take further seeds for either.
			auto seedable = [&](int blob)
			{
				auto fits = [&](int seeds) { return seeds == 0 || seeds == blob || seeds == 3; };
				return !f.full && fits(f.object) && fits(f.background);
			};
			switch (a)
			{
			case PanelAct::ObjectA:
			case PanelAct::BackgroundA:
			case PanelAct::SideA:
				return seedable(1);
			case PanelAct::ObjectB:
			case PanelAct::BackgroundB:
			case PanelAct::SideB:
				return seedable(2);
			case PanelAct::StopDrawing:
				return m_model.mode >= 0;
			case PanelAct::Run:
				return !f.full;
			case PanelAct::Accept:
			case PanelAct::AcceptContinue:
				return m_model.result != 0;
			case PanelAct::AcceptRerun:
			case PanelAct::AcceptContinueRerun:
				return m_model.result != 0 && m_model.modified;
			case PanelAct::ContourA:
				return !f.full && !held(f, 1);
			case PanelAct::ContourB:
				return !f.full && !held(f, 2);
			case PanelAct::InitA:
				return !f.full && !m_scene.volumeImage && !held(f, 1);
			case PanelAct::InitB:
				return !f.full && !m_scene.volumeImage && !held(f, 2);
			case PanelAct::NextFrame:
				return m_model.frames.size() > 1;
			case PanelAct::SwitchBrush:
				return m_model.mode == 1 || m_model.mode == 2;
			case PanelAct::UndoKey:
				return m_model.mode >= 0;
			case PanelAct::ReopenRandomWalker:
			case PanelAct::ReopenWatershed:
				return m_scene.labelsGiven && reopenable();
			case PanelAct::OutsideBelow:
				return f.L > 1;
			case PanelAct::OutsideAbove:
				return f.L < 251;
			case PanelAct::OutsideErase:
				return highestSquare() >= 0;
			case PanelAct::OutsideUndo:
				return !m_outsideDone.empty() && m_outsideDone.back().frame == m_model.focus;
			case PanelAct::OutsideRedo:
				return !m_outsideUndone.empty() && m_outsideUndone.back().frame == m_model.focus;
			default:
				return true;
			}
		}

		// Labels 1 and 2 alone are what a new panel takes as its seeds; the model follows maps
		// whose frames are empty or hold objects a new panel keeps.
		bool reopenable() const
		{
			for (int i = 0; i < int(m_model.frames.size()); ++i)
			{
				const std::vector<uint8_t> now = m_scene.map(i);
				const bool seedsOnly = std::all_of(now.begin(), now.end(), [](uint8_t v) { return v == 0 || v == 255 || v <= 2; });
				const bool empty = std::all_of(now.begin(), now.end(), [](uint8_t v) { return v == 0 || v == 255; });
				if (seedsOnly && !empty)
					return false;
			}
			return true;
		}

		// Whether an accepted object holds blob `blob`: a seed layout leaves it to that object and
		// puts no object seeds there.
		bool held(const Testing::PanelFrameModel& f, int blob) const
		{
			const Eigen::Vector3d& c = m_scene.centre(blob);
			for (size_t k = 0; k < f.held.size(); ++k)
				if (f.held[k] != 0 && m_scene.distance(k, c) < m_r - 2.0)
					return true;
			return false;
		}

		void apply(PanelAct a)
		{
			switch (a)
			{
			case PanelAct::ObjectA:
				paintObject(1);
				break;
			case PanelAct::ObjectB:
				paintObject(2);
				break;
			case PanelAct::BackgroundA:
				paintBackground(1);
				break;
			case PanelAct::BackgroundB:
				paintBackground(2);
				break;
			case PanelAct::SideA:
				paintSide(1);
				break;
			case PanelAct::SideB:
				paintSide(2);
				break;
			case PanelAct::StopDrawing:
				m_scene.modeButton(m_model.mode)->click();
				m_model.mode = -1;
				break;
			case PanelAct::Run:
				run();
				break;
			case PanelAct::Accept:
				accept(false, Dialogs::No);
				break;
			case PanelAct::AcceptRerun:
				accept(false, Dialogs::Yes);
				break;
			case PanelAct::AcceptContinue:
				accept(true, Dialogs::No);
				break;
			case PanelAct::AcceptContinueRerun:
				accept(true, Dialogs::Yes);
				break;
			case PanelAct::ClearYes:
			case PanelAct::ClearNo:
				clear(a == PanelAct::ClearYes);
				break;
			case PanelAct::Undo:
				undo(false);
				break;
			case PanelAct::UndoKey:
				undo(true);
				break;
			case PanelAct::EraseA:
				erase(1, false);
				break;
			case PanelAct::EraseB:
				erase(2, false);
				break;
			case PanelAct::RightEraseA:
				erase(1, true);
				break;
			case PanelAct::ContourA:
				contour(1);
				break;
			case PanelAct::ContourB:
				contour(2);
				break;
			case PanelAct::InitA:
				initialise(1);
				break;
			case PanelAct::InitB:
				initialise(2);
				break;
			case PanelAct::ExportAccept:
				exportLabels(Dialogs::Yes);
				break;
			case PanelAct::ExportSeeds:
				exportLabels(Dialogs::No);
				break;
			case PanelAct::ExportCancel:
				exportLabels(Dialogs::Cancel);
				break;
			case PanelAct::NextFrame:
				m_model.focus = (m_model.focus + 1) % int(m_model.frames.size());
				m_scene.volume.image->selection().setFocus(m_model.focus);
				m_model.result = 0;
				break;
			case PanelAct::ShowStatistics:
				m_scene.ui().groupBoxShowStatistics->setChecked(!m_scene.ui().groupBoxShowStatistics->isChecked());
				break;
			case PanelAct::SwitchBrush:
			{
				const int other = 3 - m_model.mode;
				m_scene.modeButton(other)->click();
				m_model.startDrawing(other);
				break;
			}
			case PanelAct::ReopenRandomWalker:
			case PanelAct::ReopenWatershed:
				reopen(a == PanelAct::ReopenWatershed);
				break;
			case PanelAct::OutsideBelow:
				outsideSquare(uint8_t(1 + m_outsideCount % (frame().L - 1)));
				break;
			case PanelAct::OutsideEqual:
				outsideSquare(uint8_t(frame().L));
				break;
			case PanelAct::OutsideAbove:
				outsideSquare(uint8_t(std::min(251, frame().L + 1 + m_outsideCount % 5)));
				break;
			case PanelAct::OutsideBlocker:
				outsideSquare(uint8_t(253 + m_outsideCount % 3 - (m_outsideCount % 3 == 2 ? 3 : 0)));
				break;
			case PanelAct::OutsideMark:
				outsideSquare(255);
				break;
			case PanelAct::OutsideErase:
				outsideErase();
				break;
			case PanelAct::OutsideEraseA:
				outsideEraseBlob(1);
				break;
			case PanelAct::OutsideUndo:
				outsideUndo(true);
				break;
			case PanelAct::OutsideRedo:
				outsideUndo(false);
				break;
			case PanelAct::Count:
				break;
			}
			checkEverything();
		}

	private:
		Testing::PanelFrameModel& frame() { return m_model.current(); }
		int focus() const { return m_model.focus; }

		// The map of the focused frame now.
		std::vector<uint8_t> now() const { return m_scene.map(focus()); }
		// The frame as the panel leaves it after this action: the next change found is another
		// tool's.
		void settle(int i) { m_model.frames[size_t(i)].seen = m_scene.map(i); }
		void settle() { settle(focus()); }

		// The panel's decision at the start of a run, accept, stroke or seed layout in the focused
		// frame: another tool's edits taken in, the object label picked, refused or not. The map
		// the panel holds right after it (the current object's voxels following its label) is
		// kept in `m_decided`.
		bool decide()
		{
			Testing::PanelFrameModel& f = frame();
			const std::vector<uint8_t> before = now();
			f.takeInOutsideEdits(before);
			const int from = f.L;
			const bool allowed = f.pick();
			m_decided = f.relabelled(before, from);
			// Seeds another tool erased (or gave back) are what the map holds now; labels 1 and 2
			// read as seeds after a lifted refusal are seeds of no blob (3), and so are seeds
			// painted for a blob beside them.
			bool object = false, background = false;
			for (size_t k = 0; k < m_decided.size(); ++k)
			{
				const uint8_t v = m_decided[k];
				if (f.held[k] == v && !f.own[k])
					continue;
				object = object || v == f.L;
				background = background || v == f.L + 1;
			}
			if (!f.full)
			{
				if (!object)
					f.object = 0;
				if (!background)
					f.background = 0;
				if (object && f.object == 0)
					f.object = 3;
				if (background && f.background == 0)
					f.background = 3;
				if (f.object != 0 && f.background != 0 && (f.object == 3 || f.background == 3))
					f.object = f.background = 3;
			}
			return allowed;
		}

		// One stroke through pixel positions of the slice; the model learns of it first. Seeds
		// into a refused frame write nothing and leave the last stroke's undo; false then.
		bool stroke(const std::vector<Eigen::Vector2d>& pixels, int button = GUI::LeftButton)
		{
			const bool seeds = button == GUI::LeftButton && (m_model.mode == 1 || m_model.mode == 2);
			const bool allowed = decide();
			m_preStroke = m_decided;
			m_strokeLabel = frame().L;
			if (seeds && !allowed)
			{
				m_scene.stroke(pixels, button);
				EXPECT_TRUE(now() == m_decided) << "seeds painted into a refused frame";
				settle();
				return false;
			}
			m_model.beginStroke(m_decided);
			m_scene.stroke(pixels, button);
			Testing::PanelFrameModel& f = frame();
			const std::vector<uint8_t> after = now();
			m_model.undo->after = after;
			// What the stroke erased belongs to no object any more; seeds leave the objects.
			for (size_t k = 0; k < after.size(); ++k)
				if (after[k] == 0 && m_preStroke[k] != 0)
				{
					f.held[k] = 0;
					f.own[k] = 0;
				}
			f.seen = after;
			const int from = f.L;
			f.pick();
			if (f.L != from)
			{
				EXPECT_TRUE(now() == f.relabelled(after, from)) << "the map once an erasure moved the object label";
			}
			settle();
			m_model.modified = true;
			return true;
		}
		// The voxels within one voxel of a stroke segment hold `label`.
		void expectStroke(const Eigen::Vector2d& a, const Eigen::Vector2d& b, uint8_t label, const char* what)
		{
			const TypedImage<uint8_t>& now =
			    static_cast<const TypedImage<uint8_t>&>(*m_scene.panel->labelSet()->mem(focus()));
			const Eigen::Vector3d A = m_scene.onSlice({a.x(), a.y(), 0}), B = m_scene.onSlice({b.x(), b.y(), 0});
			const Eigen::Vector3d d = B - A;
			const Eigen::Vector3i lo = (A.cwiseMin(B).array() - 1.0).ceil().cast<int>().max(0);
			const Eigen::Vector3i hi =
			    (A.cwiseMax(B).array() + 1.0).floor().cast<int>().min(m_scene.volume.size.array() - 1);
			size_t wrong = 0, checked = 0;
			for (int z = lo.z(); z <= hi.z(); ++z)
				for (int y = lo.y(); y <= hi.y(); ++y)
					for (int x = lo.x(); x <= hi.x(); ++x)
					{
						const Eigen::Vector3d p(x, y, z);
						const double t =
						    d.squaredNorm() > 0 ? std::clamp((p - A).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
						if ((A + t * d - p).norm() > 1.0)
							continue;
						++checked;
						wrong += now.at(x, y, z) != label;
					}
			EXPECT_GT(checked, 0u) << what;
			EXPECT_EQ(wrong, 0u) << what << " should hold " << int(label);
		}

		// Seeds painted for a blob; beside seeds of no blob (labels 1 and 2 read as seeds) the
		// result segments no known blob either.
		static void paintedFor(int& seeds, int blob) { seeds = seeds == 3 ? 3 : blob; }

		void paintObject(int blob)
		{
			m_scene.ensureMode(1);
			m_scene.ui().spinBoxSize->setValue(4);
			const Eigen::Vector3d& c = m_scene.centre(blob);
			const Eigen::Vector2d a(c.x() - 4, c.y()), b(c.x() + 4, c.y());
			if (!stroke({a, b}))
				return;
			expectStroke(a, b, uint8_t(frame().L), "the object stroke");
			paintedFor(frame().object, blob);
		}

		void paintBackground(int blob)
		{
			m_scene.ensureMode(2);
			m_scene.ui().spinBoxSize->setValue(4);
			const Eigen::Vector3d& c = m_scene.centre(blob);
			const Eigen::Vector3d& o = m_scene.centre(3 - blob);
			std::vector<Eigen::Vector2d> ring;
			for (int k = 0; k <= 24; ++k)
			{
				const double t = k * 2.0 * M_PI / 24.0;
				ring.emplace_back(c.x() + 1.5 * m_r * std::cos(t), c.y() + 1.5 * m_r * std::sin(t));
			}
			if (!stroke(ring))
				return;
			const uint8_t B = uint8_t(frame().L + 1);
			for (size_t k = 0; k + 1 < ring.size(); k += 6)
				expectStroke(ring[k], ring[k + 1], B, "the background ring");
			paintedFor(frame().background, blob);
			const Eigen::Vector2d a(o.x(), o.y() - 4), b(o.x(), o.y() + 4);
			if (stroke({a, b}))
				expectStroke(a, b, B, "the background stroke across the other blob");
		}

		// Background seeds on one side only: the crop box of these seeds does not cover the blob
		// once its object seeds are erased.
		void paintSide(int blob)
		{
			m_scene.ensureMode(2);
			m_scene.ui().spinBoxSize->setValue(4);
			const Eigen::Vector3d& c = m_scene.centre(blob);
			const Eigen::Vector3d& o = m_scene.centre(3 - blob);
			const double x = c.x() + (o.x() > c.x() ? 1.3 : -1.3) * m_r;
			const Eigen::Vector2d a(x, c.y() - m_r), b(x, c.y() + m_r);
			if (!stroke({a, b}))
				return;
			const uint8_t B = uint8_t(frame().L + 1);
			expectStroke(a, b, B, "the background stroke beside the blob");
			paintedFor(frame().background, blob);
			const Eigen::Vector2d p(o.x(), o.y() - 4), q(o.x(), o.y() + 4);
			if (stroke({p, q}))
				expectStroke(p, q, B, "the background stroke across the other blob");
		}

		void erase(int blob, bool rightButton)
		{
			m_scene.ensureMode(rightButton ? 1 : 0);
			const int size = int(2 * m_r) + 4;
			m_scene.ui().spinBoxSize->setValue(size);
			const double R = size / 2.0;
			const Eigen::Vector3d c = m_scene.onSlice(m_scene.centre(blob));
			stroke({{c.x(), c.y()}}, rightButton ? GUI::RightButton : GUI::LeftButton);
			const std::vector<uint8_t> after = m_scene.map(focus());
			Testing::PanelFrameModel& f = frame();
			const std::vector<uint8_t> before = f.relabelled(m_preStroke, m_strokeLabel);
			size_t kept = 0, touched = 0;
			for (size_t k = 0; k < after.size(); ++k)
			{
				const double d = m_scene.distance(k, c);
				kept += d < R - 1.0 && after[k] != 0;
				touched += d > R + 1.0 && after[k] != before[k];
				if (after[k] == 0)
				{
					f.held[k] = 0;
					f.own[k] = 0;
				}
			}
			EXPECT_EQ(kept, 0u) << "voxels left inside the eraser";
			EXPECT_EQ(touched, 0u) << "voxels changed outside the eraser";
			if (f.object == blob)
				f.object = 0;
		}

		void run()
		{
			const bool allowed = decide();
			m_scene.ui().pushButtonRunSeg->click();
			m_model.mode = -1;
			runModel(allowed);
		}

		// A run after the panel's decision `allowed`: a refused frame stays as decided. A run
		// that produces no result (a refused frame, seeds of one kind) shows none to accept and
		// says why; one that produces a result says nothing of a failure.
		void runModel(bool allowed)
		{
			const QLabel& status = *m_scene.ui().labelRunStatus;
			if (!allowed)
			{
				EXPECT_EQ(m_scene.algorithm->status(), Algorithm::Error) << "the run in a refused frame";
				EXPECT_TRUE(now() == m_decided) << "the refused frame after the run";
				EXPECT_FALSE(status.isHidden() || status.text().isEmpty()) << "the refused run says why";
				m_model.result = 0;
				settle();
				return;
			}
			if (!frame().seedsComplete())
			{
				EXPECT_FALSE(status.isHidden()) << "the run without seeds of both kinds says why";
				EXPECT_EQ(status.text().toStdString(),
				          "You must define both inside and outside labels before refining the segmentation.");
				m_model.result = 0;
				settle();
				return;
			}
			ASSERT_EQ(m_scene.algorithm->status(), Algorithm::Success);
			EXPECT_TRUE(status.isHidden()) << "a run with a result shows " << status.text().toStdString();
			m_model.result = frame().object;
			m_model.modified = false;
			m_model.dropUndo();
			settle();
		}

		// The answer is given to every question the panel asks.
		void accept(bool next, Dialogs::Answer answer)
		{
			m_scene.dialogs->answer = answer;
			const int questions = m_scene.dialogs->questions.size();
			const bool allowed = decide();
			(next ? m_scene.ui().pushButtonAcceptContinue : m_scene.ui().pushButtonAccept)->click();
			acceptModel(next, answer, questions, allowed);
			m_scene.dialogs->answer = Dialogs::No;
		}

		void acceptModel(bool next, Dialogs::Answer answer, int questionsBefore, bool allowed)
		{
			m_model.mode = -1;
			const bool asked = m_model.modified;
			EXPECT_EQ(m_scene.dialogs->questions.size() - questionsBefore, asked ? 1 : 0)
			    << "the \"run again ?\" question";
			if (asked && answer == Dialogs::Yes)
			{
				// Run again instead of accepting.
				runModel(allowed);
				return;
			}
			if (!allowed)
			{
				// A frame refused now takes nothing from the accept.
				EXPECT_TRUE(now() == m_decided) << "a refused frame after the accept";
				m_model.result = 0;
				m_model.dropUndo();
				settle();
				return;
			}
			expectAccepted(next);
			m_model.result = 0;
			m_model.dropUndo();
		}

		// The map after an accept: the objects accepted before where they still hold voxels, the
		// current object on the segmented blob, its background (or nothing, going on) elsewhere.
		void expectAccepted(bool next)
		{
			Testing::PanelFrameModel& f = frame();
			const int blob = m_model.result;
			const uint8_t L = uint8_t(f.L), B = uint8_t(L + 1), rest = next ? uint8_t(0) : B;
			const std::vector<uint8_t> now = m_scene.map(focus());
			// Labels read as seeds (blob 3) segment no known blob.
			const bool known = blob == 1 || blob == 2;
			const Eigen::Vector3d c = m_scene.centre(known ? blob : 1);
			const bool sliceOnly = m_scene.volumeImage && !f.layout;
			size_t lost = 0, stray = 0, sureIn = 0, missing = 0, sureOut = 0, spilled = 0;
			for (size_t k = 0; k < now.size(); ++k)
			{
				const uint8_t h = f.held[k], v = now[k];
				const double d = m_scene.distance(k, c);
				if (h != 0 && h != L)
				{
					lost += v != h;
					continue;
				}
				stray += v != L && v != rest;
				if (!known)
					continue;
				if (d < m_r - 2.0 && (!sliceOnly || std::abs(m_scene.z(k) - m_scene.slice) < 1.0))
				{
					++sureIn;
					missing += v != L;
				}
				else if (d > m_r + 2.5)
				{
					++sureOut;
					spilled += v == L;
				}
			}
			EXPECT_EQ(lost, 0u) << "voxels of objects accepted before lost by the accept of " << int(L);
			EXPECT_EQ(stray, 0u) << "voxels neither object " << int(L) << " nor " << int(rest);
			EXPECT_LE(missing, sureIn / 10 + 3)
			    << "of " << sureIn << " voxels surely in blob " << blob << " not accepted";
			EXPECT_LE(spilled, sureOut / 100 + 3) << "voxels outside blob " << blob << " accepted as " << int(L);
			for (size_t k = 0; k < now.size(); ++k)
				if (now[k] == L)
				{
					f.held[k] = L;
					f.own[k] = next ? 0 : 1;
				}
			f.objectsWritten = true;
			settle();
			if (next)
			{
				// The object joins the others; the next label is decided, or the frame refused
				// once no label is left above it.
				f.pick();
				f.object = f.background = 0;
				f.layout = false;
			}
			else
				f.full = true;
		}

		void clear(bool yes)
		{
			m_scene.dialogs->answer = yes ? Dialogs::Yes : Dialogs::No;
			m_scene.ui().pushButtonClear->click();
			m_scene.dialogs->answer = Dialogs::No;
			if (!yes)
				return;
			m_model.mode = -1;
			Testing::PanelFrameModel& f = frame();
			std::fill(f.held.begin(), f.held.end(), uint8_t(0));
			std::fill(f.own.begin(), f.own.end(), uint8_t(0));
			settle();
			f.object = f.background = 0;
			f.layout = f.full = false;
			m_model.result = 0;
			m_model.dropUndo();
		}

		// A new panel on the map: every object the map holds stays its own, and the next object
		// takes the label above the highest of them (an empty frame starts again at 1).
		void reopen(bool watershed)
		{
			// Closing gives the objects under the panel's seeds and marks their voxels back.
			std::vector<std::vector<uint8_t>> closed;
			for (int i = 0; i < int(m_model.frames.size()); ++i)
			{
				Testing::PanelFrameModel f = m_model.frames[size_t(i)];
				const std::vector<uint8_t> now = m_scene.map(i);
				f.takeInOutsideEdits(now);
				closed.push_back(f.closed(now));
			}
			m_scene.open(watershed);
			for (int i = 0; i < int(m_model.frames.size()); ++i)
				EXPECT_TRUE(m_scene.map(i) == closed[size_t(i)]) << "frame " << i << " once the panel closed";
			m_scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
			m_model.mode = -1;
			m_model.modified = false;
			m_model.result = 0;
			m_model.dropUndo();
			for (int i = 0; i < int(m_model.frames.size()); ++i)
			{
				Testing::PanelFrameModel& f = m_model.frames[size_t(i)];
				const std::vector<uint8_t> now = m_scene.map(i);
				int highest = 0;
				for (size_t k = 0; k < now.size(); ++k)
				{
					f.held[k] = now[k] == 255 ? 0 : now[k];
					highest = std::max(highest, int(f.held[k]));
				}
				f.L = Testing::PanelModel::firstObjectLabel(f.held);
				std::fill(f.own.begin(), f.own.end(), uint8_t(0));
				f.seen = now;
				f.objectsWritten = false;
				f.object = f.background = 0;
				f.layout = false;
				f.full = f.full && highest != 0;
			}
		}

		// Undo by its button, or by Ctrl+Z in the view, which reaches the brush while it is on.
		void undo(bool key)
		{
			ASSERT_EQ(m_scene.ui().pushButtonUndo->isEnabled(), m_model.undo.has_value());
			if (!m_model.undo)
				return;
			const Testing::PanelModel::UndoStep step = *m_model.undo;
			m_model.undo.reset();
			// The panel takes in the other tools' edits of the stroke's frame first, and decides only
			// once the stroke is taken back.
			Testing::PanelFrameModel& f = m_model.frames[size_t(step.frame)];
			const std::vector<uint8_t> before = m_scene.map(step.frame);
			f.takeInOutsideEdits(before);
			if (key)
				m_scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier));
			else
				m_scene.ui().pushButtonUndo->click();
			if (step.frame != m_model.focus)
				m_model.result = 0;
			m_model.focus = step.frame;
			// Once another tool wrote a label of the stroke where the stroke left another, its
			// voxels over the stroke's cannot be told from them: nothing is taken back.
			std::array<bool, 256> written{};
			for (size_t k = 0; k < before.size(); ++k)
				if (step.map[k] != step.after[k])
					written[step.after[k]] = true;
			bool repeated = false;
			for (size_t k = 0; k < before.size(); ++k)
				repeated = repeated || (before[k] != step.after[k] && written[before[k]]);
			// Each voxel the stroke changed and that still holds what it wrote gets its value of
			// before the stroke, seeds in the current object label; the rest stays.
			const uint8_t oldL = uint8_t(step.state.L);
			std::vector<uint8_t> want = before;
			for (size_t k = 0; k < want.size() && !repeated; ++k)
			{
				if (step.map[k] == step.after[k] || before[k] != step.after[k])
					continue;
				uint8_t v = step.map[k];
				const bool foreign = step.state.held[k] == v && !step.state.own[k];
				if (f.L != step.state.L && (v == oldL || v == oldL + 1) && !foreign)
					v = uint8_t(v == oldL ? f.L : f.L + 1);
				want[k] = v;
				f.held[k] = step.state.held[k];
				f.own[k] = step.state.own[k];
			}
			if (!repeated)
			{
				f.object = step.state.object;
				f.background = step.state.background;
				f.layout = step.state.layout;
				f.full = step.state.full;
			}
			// Then the panel decides from the map with the stroke taken back.
			const int held = f.L;
			f.pick();
			EXPECT_TRUE(m_scene.map(step.frame) == f.relabelled(want, held))
			    << "the map with the last stroke taken back and the panel's decision";
			settle(step.frame);
		}

		// New seeds from a layout: the current object inside blob `blob`, its background outside,
		// the accepted objects untouched.
		void seedsFromLayout(int blob)
		{
			m_model.result = 0;
			m_model.dropUndo();
			Testing::PanelFrameModel& f = frame();
			f.object = f.background = blob;
			f.layout = true;
			const std::vector<uint8_t> now = m_scene.map(focus());
			const Eigen::Vector3d c = m_scene.centre(blob);
			size_t wrong = 0;
			for (size_t k = 0; k < now.size(); ++k)
			{
				const uint8_t h = f.held[k];
				if (h != 0 && h != f.L)
				{
					wrong += now[k] != h;
					continue;
				}
				const double d = m_scene.distance(k, c);
				if (m_scene.volumeImage)
					wrong += d < 1.5 && now[k] != f.L;
				else
					wrong += (d < m_r - 4.0 && now[k] != f.L) || (d > m_r + 4.0 && now[k] != f.L + 1);
			}
			EXPECT_EQ(wrong, 0u) << "voxels of the seed layout around blob " << blob;
			settle();
		}

		void contour(int blob)
		{
			if (m_model.mode >= 0)
				apply(PanelAct::StopDrawing);
			auto& ui = m_scene.ui();
			AnnotationModel& annotations = m_scene.window->annotations();
			ui.pushButtonContour->click();
			// Drawing a contour hides the accept buttons, also where its conversion is refused.
			m_model.result = 0;
			ASSERT_EQ(annotations.getAll().size(), 1u);
			const Eigen::Vector3d c = m_scene.onSlice(m_scene.centre(blob));
			if (m_scene.volumeImage)
			{
				auto* line = dynamic_cast<GlLine*>(annotations.getAll()[0]->glObject());
				ASSERT_TRUE(line);
				line->setPoints(
				    {m_scene.world(c - Eigen::Vector3d(m_r, 0, 0)), m_scene.world(c + Eigen::Vector3d(m_r, 0, 0))});
			}
			else
				for (int k = 0; k < 24; ++k)
				{
					const double t = (k + 0.5) * 2.0 * M_PI / 24.0;
					m_scene.clickAt(c + m_r * Eigen::Vector3d(std::cos(t), std::sin(t), 0.0));
				}
			const bool refused = !decide();
			ui.pushButtonConvertContour->click();
			if (refused)
			{
				// The drawn contour stays for a later conversion; the user removes it.
				EXPECT_EQ(annotations.getAll().size(), 1u);
				EXPECT_TRUE(now() == m_decided) << "a contour converted in a refused frame";
				settle();
				ui.pushButtonRemoveContour->click();
				EXPECT_TRUE(annotations.getAll().empty());
				return;
			}
			EXPECT_TRUE(annotations.getAll().empty());
			seedsFromLayout(blob);
		}

		void initialise(int blob)
		{
			AnnotationModel& annotations = m_scene.window->annotations();
			std::vector<Eigen::Vector3d> outline;
			const Eigen::Vector3d& c = m_scene.centre(blob);
			for (int k = 0; k < 24; ++k)
			{
				const double t = k * 2.0 * M_PI / 24.0;
				outline.push_back(m_scene.world(c + m_r * Eigen::Vector3d(std::cos(t), std::sin(t), 0.0)));
			}
			auto* shape = new GlPolyLine(outline, true);
			shape->setName("Outline");
			auto* annotation = new InteractiveObject(shape, annotations.createDefaultManipulator(shape), true);
			annotations.add(annotation, m_scene.volume.image.get());
			m_scene.ui().doubleSpinBoxNarrowBand->setValue(4.0);
			m_scene.dialogs->choice = 0;
			const bool refused = !decide();
			m_scene.ui().pushButtonRefine->click();
			annotations.remove(annotation, true);
			if (refused)
			{
				EXPECT_TRUE(now() == m_decided) << "an outline's seeds in a refused frame";
				settle();
			}
			else
				seedsFromLayout(blob);
		}

		void exportLabels(Dialogs::Answer answer)
		{
			const bool pending = m_model.result != 0;
			m_scene.dialogs->answer = answer;
			const int questions = m_scene.dialogs->questions.size();
			const bool accepting = pending && answer == Dialogs::Yes;
			const bool allowed = accepting ? decide() : true;
			m_scene.ui().pushButtonExportLabelMap->click();
			m_scene.dialogs->answer = Dialogs::No;
			if (pending && answer == Dialogs::Cancel)
			{
				EXPECT_EQ(m_scene.window->dataModel().getAll().size(), int(m_scene.exports));
				return;
			}
			if (accepting)
				acceptModel(false, Dialogs::Yes, questions + 1, allowed);
			const DataList all = m_scene.window->dataModel().getAll();
			if (m_scene.labelsGiven)
			{
				// The host's map is in the data list already: nothing is added.
				EXPECT_EQ(all.size(), int(m_scene.exports));
				return;
			}
			ASSERT_EQ(all.size(), int(++m_scene.exports));
			auto* exported = dynamic_cast<SharedImageSet*>(all.get(all.size() - 1));
			ASSERT_TRUE(exported);
			ASSERT_EQ(exported->size(), int(m_model.frames.size()));
			for (int i = 0; i < exported->size(); ++i)
			{
				std::vector<uint8_t> want = m_scene.map(i);
				std::replace(want.begin(), want.end(), uint8_t(255), uint8_t(0));
				const auto& got = static_cast<const TypedImage<uint8_t>&>(*exported->mem(i));
				EXPECT_TRUE(std::equal(want.begin(), want.end(), got.pointer())) << "exported frame " << i;
			}
		}

		// The panel's state against the model, and the rules every map obeys between accepts: an
		// accepted voxel holds its object or a seed painted over it, never 0; a voxel no object
		// holds carries no object's label.
		void checkEverything()
		{
			const auto& ui = m_scene.ui();
			EXPECT_EQ(m_scene.volume.image->focusedIndex(), m_model.focus);
			EXPECT_EQ(m_scene.panel->drawingMode(), m_model.mode);
			EXPECT_EQ(ui.pushButtonUndo->isEnabled(), m_model.undo.has_value()) << "Undo enabled";
			EXPECT_EQ(!ui.pushButtonAccept->isHidden(), m_model.result != 0) << "Accept shown";
			EXPECT_EQ(!ui.pushButtonAcceptContinue->isHidden(), m_model.result != 0)
			    << "Accept && Segment New Object shown";
			for (size_t i = 0; i < m_model.frames.size(); ++i)
			{
				// Another tool's edits the panel has not met yet are objects (or none) already.
				Testing::PanelFrameModel f = m_model.frames[i];
				EXPECT_EQ(m_scene.algorithm->currentObjectLabel(int(i)), f.L) << "object label of frame " << i;
				const std::vector<uint8_t> now = m_scene.map(int(i));
				f.takeInOutsideEdits(now);
				const uint8_t L = uint8_t(f.L), B = uint8_t(L + 1);
				size_t lost = 0, revived = 0;
				for (size_t k = 0; k < now.size(); ++k)
				{
					const uint8_t h = f.held[k], v = now[k];
					if (h != 0 && h != L)
						lost += v != h && v != L && v != B;
					else if (h == L)
						lost += v != L;
					else
						revived += v != 0 && v != L && v != B && v != 255;
				}
				EXPECT_EQ(lost, 0u) << "accepted voxels lost in frame " << i;
				EXPECT_EQ(revived, 0u) << "cleared or erased labels back in frame " << i;
			}
		}

		// The other tool: 3 × 3 squares along the bottom rows of the first slice (slot s at x = 4s),
		// an eraser over a blob, and its own undo and redo of each edit, which put back only voxels
		// that still hold what the edit left.
		struct OutsideEdit
		{
			int frame;
			std::vector<size_t> voxels;
			std::vector<uint8_t> before, after;
		};
		std::vector<size_t> square(int slot) const
		{
			const int w = m_scene.volume.size.x(), h = m_scene.volume.size.y();
			std::vector<size_t> voxels;
			for (int y = h - 4; y < h - 1; ++y)
				for (int x = 4 * slot; x < 4 * slot + 3; ++x)
					voxels.push_back(size_t(y) * size_t(w) + size_t(x));
			return voxels;
		}
		int slotCount() const { return m_scene.volume.size.x() / 4; }
		// The slot whose square holds the highest label (its first voxel), -1 when all are empty.
		int highestSquare() const
		{
			const std::vector<uint8_t> map = m_scene.map(m_model.focus);
			int best = -1, label = 0;
			for (int slot = 0; slot < slotCount(); ++slot)
			{
				const uint8_t v = map[square(slot).front()];
				if (v != 0 && v > label)
				{
					best = slot;
					label = v;
				}
			}
			return best;
		}
		void write(OutsideEdit edit, bool forward)
		{
			auto& labels = static_cast<TypedImage<uint8_t>&>(*m_scene.panel->labelSet()->mem(edit.frame));
			for (size_t j = 0; j < edit.voxels.size(); ++j)
			{
				uint8_t& v = labels.pointer()[edit.voxels[j]];
				v = forward ? edit.after[j] : edit.before[j];
			}
			m_scene.panel->labelSet()->get(edit.frame)->setDirtyMem();
		}
		void outsideEdit(const std::vector<size_t>& voxels, uint8_t value)
		{
			const std::vector<uint8_t> map = now();
			OutsideEdit edit{focus(), voxels, {}, {}};
			for (size_t k : voxels)
			{
				edit.before.push_back(map[k]);
				edit.after.push_back(value);
			}
			write(edit, true);
			m_outsideDone.push_back(edit);
			m_outsideUndone.clear();
			++m_outsideCount;
		}
		void outsideSquare(uint8_t label) { outsideEdit(square((m_outsideCount * 5 + 3) % slotCount()), label); }
		void outsideErase() { outsideEdit(square(highestSquare()), 0); }
		void outsideEraseBlob(int blob)
		{
			const Eigen::Vector3d c = m_scene.onSlice(m_scene.centre(blob));
			std::vector<size_t> voxels;
			const size_t n = now().size();
			for (size_t k = 0; k < n; ++k)
				if (m_scene.distance(k, c) < m_r + 1.5)
					voxels.push_back(k);
			outsideEdit(voxels, 0);
		}
		// Undo (or redo) of the other tool's last edit, voxel by voxel where it still holds what
		// the edit left.
		void outsideUndo(bool back)
		{
			std::vector<OutsideEdit>& from = back ? m_outsideDone : m_outsideUndone;
			std::vector<OutsideEdit>& to = back ? m_outsideUndone : m_outsideDone;
			OutsideEdit edit = from.back();
			from.pop_back();
			const std::vector<uint8_t> map = now();
			OutsideEdit applied{edit.frame, {}, {}, {}};
			for (size_t j = 0; j < edit.voxels.size(); ++j)
				if (map[edit.voxels[j]] == (back ? edit.after[j] : edit.before[j]))
				{
					applied.voxels.push_back(edit.voxels[j]);
					applied.before.push_back(edit.before[j]);
					applied.after.push_back(edit.after[j]);
				}
			write(applied, !back);
			to.push_back(edit);
		}

		PanelSequenceScene& m_scene;
		Testing::PanelModel& m_model;
		double m_r;
		/// The map right after the panel's last decision, before the stroke of that decision, and
		/// the object label the stroke painted with.
		std::vector<uint8_t> m_decided, m_preStroke;
		int m_strokeLabel = 0;
		std::vector<OutsideEdit> m_outsideDone, m_outsideUndone;
		int m_outsideCount = 0;
	};

	// Failures recorded so far: a sequence stops at its first failure and the next one runs on.
	int panelSequenceFailures()
	{
		return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
	}

	std::string describePanelActs(const std::vector<PanelAct>& acts)
	{
		std::ostringstream s;
		for (PanelAct a : acts)
			s << panelActName(a) << ' ';
		return s.str();
	}

	void runPanelSequence(const PanelSequenceSetup& setup, const std::vector<PanelAct>& acts)
	{
		SCOPED_TRACE(std::string(setup.name) + ": " + describePanelActs(acts));
		PanelSequenceScene scene(setup);
		PanelSequenceRunner runner(scene);
		const int before = panelSequenceFailures();
		for (size_t s = 0; s < acts.size(); ++s)
		{
			SCOPED_TRACE("step " + std::to_string(s) + " " + panelActName(acts[s]));
			ASSERT_TRUE(runner.possible(acts[s])) << "the listed sequence is not one a user can take";
			runner.apply(acts[s]);
			if (panelSequenceFailures() > before)
				return;
		}
	}

	// How often a random sequence picks an action among those possible: seeds, runs and accepts
	// more often than the rest, so that most sequences accept objects one after another.
	int panelActWeight(PanelAct a)
	{
		switch (a)
		{
		case PanelAct::Run:
		case PanelAct::AcceptContinue:
			return 6;
		case PanelAct::ObjectA:
		case PanelAct::ObjectB:
		case PanelAct::BackgroundA:
		case PanelAct::BackgroundB:
		case PanelAct::Accept:
			return 3;
		case PanelAct::OutsideBelow:
		case PanelAct::OutsideEqual:
		case PanelAct::OutsideAbove:
		case PanelAct::OutsideBlocker:
		case PanelAct::OutsideMark:
		case PanelAct::OutsideErase:
		case PanelAct::OutsideUndo:
			return 2;
		default:
			return 1;
		}
	}

	// A random sequence of `length` actions the user (and another tool) can take, decided while
	// it runs.
	void runRandomPanelSequence(const PanelSequenceSetup& setup, unsigned seed, int length)
	{
		PanelSequenceScene scene(setup);
		PanelSequenceRunner runner(scene);
		std::mt19937 rng(seed);
		std::vector<PanelAct> taken;
		const int before = panelSequenceFailures();
		for (int s = 0; s < length; ++s)
		{
			std::vector<PanelAct> choices;
			for (int a = 0; a < int(PanelAct::Count); ++a)
				if (runner.possible(PanelAct(a)))
					choices.insert(choices.end(), size_t(panelActWeight(PanelAct(a))), PanelAct(a));
			const PanelAct a = choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
			taken.push_back(a);
			SCOPED_TRACE(std::string(setup.name) + ", seed " + std::to_string(seed) + ": " + describePanelActs(taken));
			runner.apply(a);
			if (panelSequenceFailures() > before)
				return;
		}
	}

	const PanelSequenceSetup sequencePlane{"2D random walker", 64, 48, 1, 1, false};
	const PanelSequenceSetup sequencePlaneWatershed{"2D watershed", 64, 48, 1, 1, true};
	const PanelSequenceSetup sequenceFrames{"2D, three frames", 64, 48, 1, 3, false};
	const PanelSequenceSetup sequenceFramesWatershed{"2D watershed, two frames", 64, 48, 1, 2, true};
	const PanelSequenceSetup sequenceVolume{"3D random walker", 48, 40, 28, 1, false};
	const PanelSequenceSetup sequenceVolumeFrames{"3D watershed, two frames", 48, 40, 28, 2, true};
	const PanelSequenceSetup sequenceHostPlane{"2D random walker on the host's map", 64, 48, 1, 1, false, true};
	const PanelSequenceSetup sequenceHostFrames{"2D watershed on the host's map, two frames", 64, 48, 1, 2, true, true};
	const PanelSequenceSetup sequenceHostRefused{"2D random walker on the host's map, two frames, objects 1, 2 and 252 in the first",
	                                             64, 48, 1, 2, false, true, {1, 2, 252}};
	const PanelSequenceSetup sequenceHostRefusedWatershed{"2D watershed on the host's map holding objects 5 and 254", 64, 48, 1, 1,
	                                                      true, true, {5, 254}};
	const PanelSequenceSetup sequenceHostBlocked{"2D random walker on the host's map holding objects 1, 5 and 252", 64, 48, 1, 1,
	                                             false, true, {1, 5, 252}};
	const PanelSequenceSetup sequenceHostSeedsBlocked{"2D random walker on the host's map holding labels 1, 2 and 252", 64, 48, 1,
	                                                  1, false, true, {1, 2, 252}};
	const PanelSequenceSetup sequenceHost249{"2D random walker on the host's map, two frames, object 249 in the first", 64, 48, 1,
	                                         2, false, true, {249}};
	const PanelSequenceSetup sequenceHost250{"2D watershed on the host's map holding object 250", 64, 48, 1, 1, true, true, {250}};
	const PanelSequenceSetup sequenceHost251{"2D random walker on the host's map holding object 251", 64, 48, 1, 1, false, true,
	                                         {251}};
	const PanelSequenceSetup sequenceHost251Watershed{"2D watershed on the host's map holding object 251", 64, 48, 1, 1, true, true,
	                                                  {251}};
	const PanelSequenceSetup sequenceVolumeHost{"3D random walker on the host's map holding objects 3 and 250", 48, 40, 28, 1, false,
	                                            true, {3, 250}};
	const PanelSequenceSetup sequenceVolumeHostWatershed{"3D watershed on the host's map, two frames, object 251 in the first", 48,
	                                                     40, 28, 2, true, true, {251}};
} // namespace

TEST_F(InteractivePanelSequence, ListedSequencesKeepEveryAcceptedLabel)
{
	using A = PanelAct;
	const std::vector<A> objectA = {A::ObjectA, A::BackgroundA};
	const std::vector<A> objectB = {A::ObjectB, A::BackgroundB};
	auto join = [](std::initializer_list<std::vector<A>> parts)
	{
		std::vector<A> all;
		for (const auto& p : parts)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	};
	const std::vector<std::pair<PanelSequenceSetup, std::vector<A>>> listed = {
	    // Undo after an edit of another kind than a stroke.
	    {sequencePlane,
	     join({objectA, {A::Run, A::AcceptContinue, A::Undo, A::ObjectB, A::BackgroundB, A::Run, A::Accept}})},
	    {sequenceVolume,
	     join({objectA, {A::Run, A::AcceptContinue, A::Undo, A::ObjectB, A::BackgroundB, A::Run, A::Accept}})},
	    {sequencePlane, join({objectA, {A::Run, A::Accept, A::Undo, A::ClearYes, A::Undo}})},
	    {sequencePlane, join({objectA, {A::ContourB, A::Undo, A::Run, A::ExportAccept, A::Undo}})},
	    // Run, Undo, Accept.
	    {sequencePlane, join({objectA, {A::Run, A::Undo, A::Accept}})},
	    // The crop box of the next seeds at the accept of the shown result.
	    {sequencePlane, {A::ObjectA, A::SideA, A::Run, A::EraseA, A::Accept}},
	    {sequencePlaneWatershed, {A::ObjectB, A::SideB, A::Run, A::EraseB, A::AcceptContinue}},
	    {sequenceVolume, {A::ObjectA, A::SideA, A::Run, A::RightEraseA, A::AcceptContinue}},
	    // One frame's accept and another frame's record of its objects.
	    {sequenceFrames, join({objectA,
	                           {A::Run, A::AcceptContinue},
	                           objectB,
	                           {A::NextFrame},
	                           objectA,
	                           {A::Run, A::Accept, A::NextFrame, A::NextFrame, A::Run, A::Accept}})},
	    // The brush on after a frame switch paints the seeds of the new frame's object.
	    {sequenceFrames, join({objectA,
	                           {A::Run, A::AcceptContinue},
	                           {A::ObjectB, A::NextFrame, A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue}})},
	    // A contour converted over background seeds painted across an accepted object.
	    {sequencePlane, join({objectA, {A::Run, A::AcceptContinue}, {A::BackgroundB, A::ContourB, A::Run, A::Accept}})},
	    {sequencePlane, join({objectA, {A::Run, A::AcceptContinue}, {A::BackgroundB, A::InitB, A::Run, A::Accept}})},
	    {sequenceVolume,
	     join({objectA, {A::Run, A::AcceptContinue}, {A::BackgroundB, A::ContourB, A::Run, A::Accept}})},
	    // An initialisation after a run leaves nothing to accept.
	    {sequencePlaneWatershed, join({objectA, {A::Run, A::InitB, A::Run, A::AcceptContinue}})},
	    // Erased objects stay erased, an undone erasure brings them back.
	    {sequencePlaneWatershed,
	     join({objectA,
	           {A::Run, A::AcceptContinue, A::EraseA, A::Undo, A::ObjectB, A::BackgroundB, A::Run, A::AcceptContinue,
	            A::EraseB, A::ObjectA, A::BackgroundA, A::Run, A::ExportAccept}})},
	    {sequenceVolumeFrames, join({objectA,
	                                 {A::Run, A::AcceptContinue, A::NextFrame},
	                                 objectB,
	                                 {A::Run, A::AcceptContinue, A::ClearYes, A::NextFrame, A::EraseA, A::ObjectB,
	                                  A::BackgroundB, A::Run, A::Accept}})},
	    // New seeds after the run, with the statistics shown or the brush switched before the
	    // accept: the question is asked.
	    {sequencePlane, join({objectA, {A::Run, A::ShowStatistics, A::SideA, A::Accept}})},
	    {sequencePlaneWatershed, join({objectA, {A::Run, A::ShowStatistics, A::BackgroundA, A::AcceptContinue}})},
	    {sequencePlane, join({objectA, {A::Run, A::ObjectA, A::SwitchBrush, A::Accept}})},
	    {sequenceFrames, join({objectA, {A::Run, A::SideA, A::SwitchBrush, A::SwitchBrush, A::AcceptRerun, A::Accept}})},
	    // Panels of either kind opened on a map that holds objects 2 and 3.
	    {sequenceHostPlane, join({objectA,
	                              {A::Run, A::AcceptContinue, A::EraseA},
	                              objectB,
	                              {A::Run, A::AcceptContinue},
	                              objectA,
	                              {A::Run, A::AcceptContinue, A::ReopenWatershed, A::EraseA},
	                              objectA,
	                              {A::Run, A::AcceptContinue, A::ReopenRandomWalker, A::EraseB},
	                              objectB,
	                              {A::Run, A::Accept}})},
	    {sequenceHostFrames, join({objectA,
	                               {A::Run, A::AcceptContinue, A::EraseA},
	                               objectB,
	                               {A::Run, A::AcceptContinue},
	                               objectA,
	                               {A::Run, A::AcceptContinue, A::ReopenRandomWalker, A::NextFrame},
	                               objectA,
	                               {A::Run, A::AcceptContinue, A::NextFrame, A::EraseB},
	                               objectB,
	                               {A::Run, A::AcceptContinue}})},
	    // A frame whose objects leave no object label above them takes no seeds and no run until
	    // a clear empties it; another frame is segmented meanwhile.
	    {sequenceHostRefused,
	     join({{A::ContourA, A::ObjectA, A::BackgroundA, A::Run, A::InitB, A::RightEraseA, A::ClearYes, A::Run},
	           objectA,
	           {A::Run, A::AcceptContinue}})},
	    {sequenceHostRefused, join({{A::ObjectA, A::NextFrame},
	                                objectA,
	                                {A::Run, A::AcceptContinue, A::NextFrame, A::ContourB, A::EraseA, A::Run, A::ClearYes,
	                                 A::ContourB, A::Run, A::Accept}})},
	    {sequenceHostRefusedWatershed, join({{A::SideA, A::ContourB, A::InitA, A::Run, A::ReopenRandomWalker, A::ObjectA,
	                                          A::ClearYes},
	                                         objectA,
	                                         {A::Run, A::Accept}})},
	};
	for (const auto& [setup, acts] : listed)
		runPanelSequence(setup, acts);
}

TEST_F(InteractivePanelSequence, RandomSequencesKeepEveryAcceptedLabel)
{
	struct Batch
	{
		const PanelSequenceSetup& setup;
		unsigned count;
		int length;
	};
	for (const Batch& batch :
	     {Batch{sequencePlane, 6, 24}, Batch{sequencePlaneWatershed, 3, 24}, Batch{sequenceFrames, 5, 30},
	      Batch{sequenceFramesWatershed, 2, 30}, Batch{sequenceVolume, 3, 18}, Batch{sequenceVolumeFrames, 2, 18},
	      Batch{sequenceHostPlane, 3, 30}, Batch{sequenceHostFrames, 2, 30}, Batch{sequenceHostRefused, 3, 30},
	      Batch{sequenceHostRefusedWatershed, 2, 24}})
		for (unsigned seed = 1; seed <= batch.count; ++seed)
			runRandomPanelSequence(batch.setup, seed, batch.length);
}

TEST_F(InteractivePanelSequence, SeedsPaintedOnImagesOneOrTwoPixelsThinAreWrittenAndAccepted)
{
	// Object seeds on one end of the long axis, background seeds on the other, in the slice the
	// view shows: the brush writes the voxels whose centres lie within half the brush size of a
	// stroke (at least the voxels the stroke crosses), and the accept keeps every seed with its
	// label. The watershed floods inside the frame's outer layer: on a frame with no voxel inside
	// it the run is refused, and the accept then leaves the map as it was, as it does after seeds
	// that left nothing to segment.
	struct Thin
	{
		const char* name;
		int width, height, depth;
		bool watershed;
		std::vector<int> sizes;
	};
	const Thin shapes[] = {{"one row", 16, 1, 1, false, {1, 2, 3, 5}},
	                       {"one column", 1, 16, 1, false, {1, 2, 3, 5}},
	                       {"two rows", 16, 2, 1, false, {1, 5}},
	                       {"two columns", 2, 16, 1, false, {1, 5}},
	                       {"one row, 8 slices", 16, 1, 8, false, {1, 2, 3}},
	                       {"one column, 8 slices", 1, 16, 8, false, {1, 3}},
	                       {"two rows, 8 slices", 16, 2, 8, false, {1, 3}},
	                       {"one row, watershed", 16, 1, 1, true, {1, 3}},
	                       {"two columns, watershed", 2, 16, 1, true, {1}},
	                       {"one row, 8 slices, watershed", 16, 1, 8, true, {1, 3}},
	                       {"one column, 8 slices, watershed", 1, 16, 8, true, {2}},
	                       {"two slices, watershed", 16, 16, 2, true, {1}}};
	for (const Thin& shape : shapes)
		for (const int size : shape.sizes)
		{
			SCOPED_TRACE(testing::Message() << shape.name << ", brush " << size);
			Testing::InteractivePanelScene scene(shape.width, shape.height, shape.depth, shape.watershed);
			if (shape.depth > 1)
				scene.paintInTheViewsSlice();
			scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
			scene.ui().spinBoxSize->setValue(size);
			const bool rows = shape.width > shape.height || shape.width == shape.height;
			const double across = (rows ? shape.height : shape.width) > 1 ? 0.3 : 0.0;
			auto point = [&](double along) { return rows ? Eigen::Vector2d(along, across) : Eigen::Vector2d(across, along); };
			const Eigen::Vector2d objectFrom = point(1.2), objectTo = point(4.7);
			const Eigen::Vector2d backgroundFrom = point(10.2), backgroundTo = point(13.8);
			scene.click(scene.ui().pushButtonDrawIn);
			scene.stroke({objectFrom, objectTo});
			scene.click(scene.ui().pushButtonDrawOut);
			scene.stroke({backgroundFrom, backgroundTo});

			const double r = size / 2.0;
			const Eigen::Vector3d factor = Eigen::Vector3d::Constant(std::min(r, 1.0));
			auto within = [&](int x, int y, int z, const Eigen::Vector2d& a, const Eigen::Vector2d& b) -> std::optional<bool>
			{
				const double d = Testing::scaledDistance(Eigen::Vector3d(x, y, z), Eigen::Vector3d(a.x(), a.y(), scene.slice),
				                                         Eigen::Vector3d(b.x(), b.y(), scene.slice), factor);
				if (std::abs(d - r) < 1e-3)
					return std::nullopt;
				return d < r;
			};
			// Every voxel checked, with what it must hold after the strokes (0 where neither
			// reaches) and after the accept (anything but a seed's place may go either way there).
			auto check = [&](bool accepted)
			{
				size_t wrong = 0, seeds = 0;
				for (int z = 0; z < shape.depth; ++z)
					for (int y = 0; y < shape.height; ++y)
						for (int x = 0; x < shape.width; ++x)
						{
							const std::optional<bool> object = within(x, y, z, objectFrom, objectTo);
							const std::optional<bool> background = within(x, y, z, backgroundFrom, backgroundTo);
							if (!object || !background)
								continue;
							const uint8_t v = scene.labels().at(x, y, z);
							if (*object || *background)
							{
								++seeds;
								wrong += v != (*object ? 1 : 2);
							}
							else
								wrong += accepted ? v != 1 && v != 2 : v != 0;
						}
				EXPECT_GE(seeds, 4u);
				EXPECT_EQ(wrong, 0u) << (accepted ? "after the accept" : "after the strokes");
			};
			check(false);
			const TypedImage<uint8_t>& map = scene.labels();
			const std::vector<uint8_t> painted(map.pointer(), map.pointer() + map.elementCount());
			scene.click(scene.ui().pushButtonRunSeg);
			// Nothing to segment when the seeds cover the frame: that run is refused too.
			const bool floodable = !shape.watershed || (shape.width >= 3 && shape.height >= 3 && shape.depth != 2);
			const bool segmentable = floodable && std::count(painted.begin(), painted.end(), uint8_t(0)) > 0;
			EXPECT_EQ(scene.algorithm->status() == Algorithm::Success, segmentable) << "the run";
			scene.click(scene.ui().pushButtonAccept);
			if (segmentable)
				check(true);
			else
				EXPECT_TRUE(std::equal(painted.begin(), painted.end(), scene.labels().pointer())) << "the map after the accept";
		}
}

TEST_F(InteractivePanelSequence, ShrunkSequencesOfMapsChangedOutsideThePanel)
{
	// Sequences whose map changes outside the panel: the panel decides from the map as it stands at
	// every run, accept, stroke and seed layout, so no other object's voxels are lost or merged and
	// no refused frame is written.
	using A = PanelAct;
	struct Listed
	{
		const char* fault;
		const PanelSequenceSetup& setup;
		std::vector<A> acts;
	};
	const Listed listed[] = {
	    {"a lifted refusal keeps label 1: an outline writes over object 1, the accept merges with it", sequenceHostBlocked,
	     {A::OutsideErase, A::InitA, A::Run, A::AcceptContinue}},
	    {"a lifted refusal: brush seeds, the accept takes a label above objects 1 and 5", sequenceHostBlocked,
	     {A::OutsideErase, A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue}},
	    {"labels 1 and 2 left alone by a lifted refusal are seeds", sequenceHostSeedsBlocked,
	     {A::OutsideErase, A::Run, A::AcceptContinue}},
	    {"object 1 left alone once the others are erased is read as seeds, as a fresh panel reads it", sequenceHostBlocked,
	     {A::OutsideErase, A::OutsideErase, A::ObjectB, A::SideB, A::Run, A::Accept}},
	    {"an undone erasure gives the accepted object back under the seeds painted over it", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectA, A::EraseA, A::Undo, A::BackgroundA, A::Run,
	      A::AcceptContinue}},
	    {"an undone erasure and a contour", sequencePlane,
	     {A::ContourA, A::Run, A::AcceptContinue, A::ObjectA, A::EraseA, A::Undo, A::ContourB, A::Run, A::Accept}},
	    {"the watershed accepts the result shown after the blob was erased", sequencePlaneWatershed,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::SideA, A::ObjectA, A::Run, A::EraseA,
	      A::AcceptContinue}},
	    {"the last object label: a further object is refused, nothing merges", sequenceHost251,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectB, A::BackgroundB, A::Run, A::ContourB}},
	    {"the last object label, watershed", sequenceHost251Watershed,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectB, A::BackgroundB, A::Run}},
	    {"labels 251 and 252 after object 250", sequenceHost250,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectB, A::BackgroundB, A::Run, A::AcceptContinue,
	      A::ObjectA, A::Run}},
	    {"a refused run hides the accept buttons", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::OutsideBlocker, A::Run}},
	    {"an accept in a frame refused after the run writes nothing", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::OutsideBlocker, A::AcceptContinue}},
	    {"an accept keeps the object another tool wrote after the run", sequencePlaneWatershed,
	     {A::ObjectA, A::BackgroundA, A::Run, A::OutsideAbove, A::Accept}},
	    {"another tool's object of the panel's label moves the label, seeds and accepted object with it", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::Accept, A::OutsideEqual, A::EraseB, A::OutsideBelow}},
	    {"Ctrl+Z after another tool wrote an object above the panel's label: the accept keeps it", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::OutsideAbove, A::UndoKey, A::Run, A::AcceptContinue}},
	    {"Ctrl+Z after another tool wrote an object of the panel's label", sequencePlaneWatershed,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectB, A::OutsideEqual, A::UndoKey, A::ObjectB,
	      A::BackgroundB, A::Run, A::Accept}},
	    {"Ctrl+Z of an erasure of an accepted object after another tool wrote below the panel's label", sequenceFrames,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::EraseA, A::OutsideBelow, A::UndoKey, A::ObjectB,
	      A::BackgroundB, A::Run, A::AcceptContinue}},
	    {"another tool erases the accepted object and takes the erasure back", sequenceFrames,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::OutsideEraseA, A::ObjectB, A::BackgroundB,
	      A::OutsideUndo, A::Run, A::OutsideRedo, A::OutsideUndo, A::AcceptContinue}},
	};
	for (const Listed& l : listed)
	{
		SCOPED_TRACE(l.fault);
		runPanelSequence(l.setup, l.acts);
	}
}

TEST_F(InteractivePanelSequence, ShrunkSequencesOfWritesPastTheGate)
{
	// Each sequence changed voxels that neither the panel owned nor the user's action covered
	// before every write of the panel went through one gate.
	using A = PanelAct;
	struct Listed
	{
		const char* fault;
		const PanelSequenceSetup& setup;
		std::vector<A> acts;
	};
	const Listed listed[] = {
	    {"another tool's 255 refuses the frame: the run writes nothing over it", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::OutsideMark, A::Run, A::OutsideErase, A::Run, A::AcceptContinue}},
	    {"another tool's 255 written after the run: the accept keeps it", sequencePlaneWatershed,
	     {A::ObjectA, A::BackgroundA, A::Run, A::OutsideMark, A::AcceptContinue}},
	    {"another tool's 255 written after the run, random walker", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::OutsideMark, A::Accept, A::ClearYes}},
	    {"Undo after another tool wrote an object above the panel's label takes the stroke back", sequencePlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectA, A::OutsideAbove, A::Undo, A::ObjectB,
	      A::BackgroundB, A::Run, A::Accept}},
	    {"Ctrl+Z after another tool wrote an object above the panel's label", sequencePlaneWatershed,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::ObjectA, A::OutsideAbove, A::UndoKey}},
	    {"Undo after another tool wrote an object of the panel's label", sequenceFrames,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::BackgroundA, A::OutsideEqual, A::Undo, A::Run}},
	    {"closing gives the accepted object back under the seeds painted over it", sequenceHostPlane,
	     {A::ObjectA, A::BackgroundA, A::Run, A::AcceptContinue, A::OutsideAbove, A::ObjectA, A::ReopenWatershed}},
	    {"closing with seeds over objects, watershed, two frames", sequenceHostFrames,
	     {A::ObjectB, A::BackgroundB, A::Run, A::AcceptContinue, A::OutsideAbove, A::ObjectB, A::BackgroundB,
	      A::ReopenRandomWalker, A::ObjectA, A::BackgroundA, A::Run, A::Accept}},
	};
	for (const Listed& l : listed)
	{
		SCOPED_TRACE(l.fault);
		runPanelSequence(l.setup, l.acts);
	}
}

TEST_F(InteractivePanelSequence, RandomSequencesWithAnotherToolKeepEveryObject)
{
	struct Batch
	{
		const PanelSequenceSetup& setup;
		unsigned count;
		int length;
	};
	for (const Batch& batch : {Batch{sequencePlane, 3, 30}, Batch{sequenceHostBlocked, 2, 30}, Batch{sequenceHost251, 2, 24},
	                           Batch{sequenceHost250, 2, 30}, Batch{sequenceVolumeHost, 1, 16}})
		for (unsigned seed = 101; seed < 101 + batch.count; ++seed)
			runRandomPanelSequence(batch.setup, seed, batch.length);
}

TEST_F(InteractivePanelSequence, DISABLED_LongSweepOfRandomSequences)
{
	// Steps over both panels, 2D and 3D, one to three frames, maps whose labels run out; the
	// count comes from QUORVANE_SEQUENCE_SWEEP_STEPS.
	const std::optional<long long> sweepSteps = SequenceSweep::steps();
	if (!sweepSteps)
		GTEST_SKIP() << SequenceSweep::skipReason();
	const long long steps = *sweepSteps;
	const PanelSequenceSetup* setups[] = {&sequencePlane,         &sequencePlaneWatershed,   &sequenceFrames,
	                                      &sequenceFramesWatershed, &sequenceHostPlane,      &sequenceHostFrames,
	                                      &sequenceHostRefused,   &sequenceHostRefusedWatershed, &sequenceHostBlocked,
	                                      &sequenceHostSeedsBlocked, &sequenceHost249,       &sequenceHost250,
	                                      &sequenceHost251,       &sequenceHost251Watershed, &sequenceVolume,
	                                      &sequenceVolumeFrames,  &sequenceVolumeHost,       &sequenceVolumeHostWatershed};
	long long done = 0;
	const unsigned firstSeed = SequenceSweep::firstSeed(1000);
	unsigned seed = firstSeed;
	while (done < steps && !HasFailure())
	{
		const PanelSequenceSetup& setup = *setups[seed % std::size(setups)];
		const int length = int(std::min<long long>(setup.depth > 1 ? 20 : 40, steps - done));
		runRandomPanelSequence(setup, seed++, length);
		done += length;
	}
	std::printf("sequence sweep: %lld steps in %u sequences from seed %u\n", done, seed - firstSeed, firstSeed);
}
