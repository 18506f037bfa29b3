// Random sequences of user, host and other-tool actions on the interactive segmentation panel
// (both algorithms, 2-D and 3-D, several frames), checked after every step against a model of
// the panel's rules that predicts every voxel of every label frame from the actions alone. Where
// an action's outcome depends on painting or segmenting (which voxels a brush reaches, where a
// run puts its marks), the model takes the observed outcome after checking it is one the rules
// allow, and predicts the rest exactly:
// - an object (accepted, or another tool's: whatever it wrote, 255 included) keeps every voxel
//   but those the user erases or clears; seeds painted over it cover it until an accept or the
//   panel's close gives it back;
// - the object label of a frame is the label above its objects, never below the one in use; the
//   panel's seeds follow it when it moves; a frame whose objects reach 252 takes no seeds and no
//   result; a frame off the image's grid or of another pixel type is never written;
// - a stroke writes only its own label (or erases); with "Avoid other labels" only unlabelled
//   voxels; a run writes only its marks (255) over unlabelled voxels or earlier marks; an accept
//   keeps the seeds and gives every other voxel the object label or its background;
// - a frame's label and decision follow the frame, not its place: removing or adding another
//   frame changes nothing of it, and no result is accepted into a frame it was not computed for;
// - Undo takes back only what the last stroke wrote, in its own frame, never a voxel another tool
//   wrote since; when nothing touched that frame since, it takes the whole stroke back;
// - a Run that produces no result (a refused frame, seeds of one kind, no voxel left to solve)
//   offers no Accept and shows why; one that produces a result shows no such message.
#include "PaintTestSupport.h"
#include "tests/interactive/InteractivePanelScene.h"
#include "tests/interactive/SequenceSweepSteps.h"

#include "interactive/InteractivePanelGate.h"
#include "sdk/gl/InputEvent.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Quorvane;

namespace IndependentPanelModel
{
	using Bytes = std::vector<std::uint8_t>;

	/// The last label an object may hold while the panel still segments above it.
	constexpr int highestObjectBelowRefusal = 251;
	constexpr std::uint8_t mark = 255;

	struct Setup
	{
		const char* name;
		int w, h, d;
		bool watershed;
		int frames;
	};

	/// What the model knows of one label frame.
	struct Frame
	{
		int id = 0;
		/// The voxels as they must stand, and the object each belongs to (0: none).
		Bytes value, object;
		/// The frame is off the image's grid or of another pixel type: its bytes never change.
		bool foreign = false;
		std::vector<char> foreignBytes;
		int label = 1;
		/// Added while the panel is open and not yet worked in: another tool writes into it only
		/// labels a fresh panel also reads as objects.
		bool unread = false;

		int highestObject() const
		{
			int h = 0;
			for (std::uint8_t o : object)
				h = std::max(h, int(o));
			return h;
		}
		bool writable() const { return !foreign && highestObject() <= highestObjectBelowRefusal; }
		int decidedLabel() const { return std::max(label, highestObject() + 1); }
		bool covered(size_t k) const { return object[k] != 0 && value[k] != object[k]; }
	};

	/// The last stroke, for its undo.
	struct Stroke
	{
		int frameId = -1;
		int index = -1;
		/// The frame's object label when the stroke began.
		int objectLabel = 1;
		Bytes was, wrote, objectsWas;
		/// Voxels another tool changed in the stroke's frame since it ended.
		std::vector<char> otherChanged;
		/// Something beside other tools' voxel writes happened to its frame since (a label move,
		/// the host putting a frame in its place, frames removed before it).
		bool disturbed = false;
	};

	class Sequence
	{
	public:
		Sequence(const Setup& setup, unsigned seed)
			: m_setup(setup)
			, m_rng(seed)
			, m_scene(setup.w, setup.h, setup.d, setup.watershed, setup.frames, true)
		{
			if (setup.d > 1)
				m_scene.paintInTheViewsSlice();
			m_voxels = size_t(setup.w) * size_t(setup.h) * size_t(setup.d);
			// Each frame starts empty, with objects, with seeds alone or with an earlier run's marks.
			SharedImageSet& labels = *m_scene.volume.labels;
			for (int i = 0; i < labels.size(); ++i)
			{
				Bytes content(m_voxels, 0);
				const int kind = pick(10);
				if (kind < 4)
				{
					const int labelsOffered[] = {3, 4, 5, 7, 9, 150, 249, 251, 252};
					for (int n = 0, blocks = 1 + pick(2); n < blocks; ++n)
						writeBlock(content, labelsOffered[pick(int(std::size(labelsOffered)))]);
				}
				else if (kind < 6)
				{
					writeBlock(content, 1);
					writeBlock(content, 2);
					if (kind == 5)
						writeBlock(content, mark);
				}
				auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels.mem(i));
				std::copy(content.begin(), content.end(), l.pointer());
				labels.get(i)->setDirtyMem();
			}
			reopen();
		}

		const std::string& log() const { return m_log; }
		long long steps() const { return m_steps; }

		/// One random step; false once the panel broke a rule (the failure is recorded).
		bool step()
		{
			++m_steps;
			const int r = pick(100);
			if (r < 28)
				stroke();
			else if (r < 42)
				otherTool();
			else if (r < 51)
				run();
			else if (r < 56)
				accept(false);
			else if (r < 61)
				accept(true);
			else if (r < 69)
				undo();
			else if (r < 71)
				clear();
			else if (r < 76)
				focus(pick(int(m_frames.size())));
			else if (r < 80)
				removeFrame();
			else if (r < 84)
				addFrame();
			else if (r < 88)
				replaceFrame();
			else if (r < 90)
				toggleAvoid();
			else if (r < 93)
				reopen();
			else
				stroke();
			return check();
		}

	private:
		using Changes = std::vector<std::pair<size_t, std::uint8_t>>;

		int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
		void note(const std::string& what)
		{
			m_log += "  " + std::to_string(m_steps) + ": " + what + "\n";
		}
		SharedImageSet& labels() { return *m_scene.volume.labels; }
		SharedImageSet& image() { return *m_scene.volume.image; }
		int focused() const { return m_scene.volume.image->focusedIndex(); }
		Frame& focusedFrame() { return m_frames[size_t(focused())]; }
		InteractivePanelGate& gate() { return m_scene.algorithm->gate(); }
		Ui_InteractiveSegmentationController& ui() { return m_scene.ui(); }
		int indexOf(int id) const
		{
			for (size_t i = 0; i < m_frames.size(); ++i)
				if (m_frames[i].id == id)
					return int(i);
			return -1;
		}

		size_t at(int x, int y, int z) const
		{
			return size_t(x) + size_t(m_setup.w) * (size_t(y) + size_t(m_setup.h) * size_t(z));
		}
		/// The slice the strokes paint in.
		int slice() const { return int(std::lround(m_scene.slice)); }

		/// A random block of `label` in `content`, mostly through the slice the strokes paint in.
		Changes block(int label)
		{
			Changes changes;
			const int edge = 2 + pick(5);
			const int x0 = pick(m_setup.w - 1), y0 = pick(m_setup.h - 1);
			const int z0 = m_setup.d == 1 ? 0 : (pick(3) ? std::max(0, slice() - pick(edge)) : pick(m_setup.d));
			for (int z = z0; z < std::min(m_setup.d, z0 + (m_setup.d == 1 ? 1 : edge)); ++z)
				for (int y = y0; y < std::min(m_setup.h, y0 + edge); ++y)
					for (int x = x0; x < std::min(m_setup.w, x0 + edge); ++x)
						changes.emplace_back(at(x, y, z), std::uint8_t(label));
			return changes;
		}
		void writeBlock(Bytes& content, int label)
		{
			for (const auto& [k, v] : block(label))
				content[k] = v;
		}

		Bytes bytes(int i)
		{
			const auto* l = dynamic_cast<const TypedImage<std::uint8_t>*>(labels().mem(i));
			return l ? Bytes(l->pointer(), l->pointer() + l->elementCount()) : Bytes{};
		}
		std::vector<char> rawBytes(int i)
		{
			const MemImage* m = labels().mem(i);
			const char* p = static_cast<const char*>(m->pointer());
			return std::vector<char>(p, p + m->byteSize());
		}
		bool fail(const std::string& what)
		{
			m_failure = what;
			return false;
		}

		/// The panel decides frame `f` as it stands: its seeds follow a raised object label.
		void decide(Frame& f)
		{
			if (!f.writable())
				return;
			const int L = f.label, next = f.decidedLabel();
			if (next != L)
			{
				for (size_t k = 0; k < m_voxels; ++k)
				{
					const std::uint8_t v = f.value[k];
					if ((v == L || v == L + 1) && f.object[k] != v)
						f.value[k] = std::uint8_t(v == L ? next : next + 1);
				}
				if (m_stroke && m_stroke->frameId == f.id)
					m_stroke->disturbed = true;
			}
			f.label = next;
		}

		/// A panel opening on the map reads each frame: labels 1 and 2 alone are seeds, 255 an
		/// earlier run's marks, every other label an object; the object label is the one above.
		void readAtStart(Frame& f)
		{
			f.object.assign(m_voxels, 0);
			f.label = 1;
			f.unread = false;
			if (f.foreign)
				return;
			const bool seedsAlone =
				std::all_of(f.value.begin(), f.value.end(), [](std::uint8_t v) { return v <= 2 || v == mark; });
			if (seedsAlone)
				return;
			for (size_t k = 0; k < m_voxels; ++k)
				f.object[k] = f.value[k] == mark ? 0 : f.value[k];
			if (f.highestObject() <= highestObjectBelowRefusal)
				f.label = f.highestObject() + 1;
		}

		void setBrush()
		{
			ui().spinBoxSize->setValue(2 + 2 * pick(3));
			ui().horizontalSliderBrushAdaptiveness->setValue(pick(2) ? 0 : 50);
		}

		/// The brush in mode 0 (erase), 1 (object) or 2 (background): a short random path.
		void stroke()
		{
			const int mode = pick(4) == 0 ? 0 : 1 + pick(2);
			const bool rightButton = mode != 0 && pick(6) == 0;
			if (m_drawing != mode)
			{
				QPushButton* buttons[] = {ui().pushButtonErase, ui().pushButtonDrawIn, ui().pushButtonDrawOut};
				m_scene.click(buttons[mode]);
				m_drawing = mode;
			}
			setBrush();
			std::vector<Eigen::Vector2d> path;
			Eigen::Vector2d p(double(2 + pick(m_setup.w - 4)), double(2 + pick(m_setup.h - 4)));
			for (int n = 0, points = 1 + pick(4); n < points; ++n)
			{
				path.push_back(p);
				p = (p + Eigen::Vector2d(double(pick(9) - 4), double(pick(9) - 4)))
						.cwiseMax(Eigen::Vector2d(1.0, 1.0))
						.cwiseMin(Eigen::Vector2d(double(m_setup.w - 2), double(m_setup.h - 2)));
			}
			const int erase = mode == 0 || rightButton;
			std::ostringstream what;
			what << (erase ? "erase" : mode == 1 ? "object stroke" : "background stroke") << " in frame " << focused()
				 << (rightButton ? " (right button)" : "") << " size " << ui().spinBoxSize->value() << " through";
			for (const Eigen::Vector2d& q : path)
				what << " (" << q.x() << "," << q.y() << ")";
			note(what.str());

			Frame& f = focusedFrame();
			if (!f.foreign)
				decide(f);
			const bool refused = f.foreign || (!erase && !f.writable());
			const Bytes before = f.value;
			m_scene.stroke(path, rightButton ? GUI::RightButton : GUI::LeftButton);
			if (!f.foreign)
				f.unread = false;
			if (refused)
				return;
			const int label = erase ? 0 : f.label + mode - 1;
			const Bytes after = bytes(focused());
			m_pendingFailure.clear();
			for (size_t k = 0; k < m_voxels; ++k)
			{
				if (after[k] == before[k])
					continue;
				if (after[k] != label)
				{
					m_pendingFailure = "the stroke of label " + std::to_string(label) + " wrote " +
									   std::to_string(after[k]) + " at voxel " + std::to_string(k);
					return;
				}
				if (m_avoid && before[k] != 0)
				{
					m_pendingFailure = "with Avoid other labels the stroke painted over label " +
									   std::to_string(before[k]) + " at voxel " + std::to_string(k);
					return;
				}
			}
			m_stroke = Stroke{f.id, focused(), f.label, before, after, f.object, std::vector<char>(m_voxels, 0), false};
			for (size_t k = 0; k < m_voxels; ++k)
				if (after[k] != before[k])
				{
					if (label == 0)
						f.object[k] = 0;
					f.value[k] = after[k];
				}
			decide(f);
			m_undoAvailable = true;
			m_strokeSinceRun = true;
		}

		std::vector<Bytes> allBytes()
		{
			std::vector<Bytes> all;
			for (int i = 0; i < labels().size(); ++i)
				all.push_back(bytes(i));
			return all;
		}

		/// Another tool writes a block of a label, or erases every voxel of one, in any frame on
		/// the image's grid.
		void otherTool()
		{
			std::vector<int> candidates;
			for (size_t i = 0; i < m_frames.size(); ++i)
				if (!m_frames[i].foreign)
					candidates.push_back(int(i));
			if (candidates.empty())
				return;
			const int i = candidates[size_t(pick(int(candidates.size())))];
			Frame& f = m_frames[size_t(i)];
			Changes changes;
			const int L = f.decidedLabel();
			if (pick(5) == 0)
			{
				const int label = f.value[size_t(pick(int(m_voxels)))];
				for (size_t k = 0; k < m_voxels; ++k)
					if (f.value[k] == label)
						changes.emplace_back(k, 0);
				note("another tool erases label " + std::to_string(label) + " in frame " + std::to_string(i));
			}
			else
			{
				int label = 0;
				if (f.unread)
					label = 3 + pick(248);
				else
				{
					const int offered[] = {0, 1, 2, 3, 4, 7, 150, 250, 251, 252, 253, 254, 255, L, L + 1, L, L + 1};
					label = std::min(255, offered[pick(int(std::size(offered)))]);
				}
				changes = block(label);
				// Now and then across the last stroke.
				if (m_stroke && m_stroke->frameId == f.id && pick(2) == 0)
				{
					changes.clear();
					std::vector<size_t> painted;
					for (size_t k = 0; k < m_voxels; ++k)
						if (m_stroke->was[k] != m_stroke->wrote[k])
							painted.push_back(k);
					if (!painted.empty())
					{
						const size_t centre = painted[size_t(pick(int(painted.size())))];
						const int cx = int(centre % size_t(m_setup.w)), cy = int(centre / size_t(m_setup.w) % size_t(m_setup.h));
						const int cz = int(centre / (size_t(m_setup.w) * size_t(m_setup.h)));
						for (int y = std::max(0, cy - 2); y <= std::min(m_setup.h - 1, cy + 2); ++y)
							for (int x = std::max(0, cx - 2); x <= std::min(m_setup.w - 1, cx + 2); ++x)
								changes.emplace_back(at(x, y, cz), std::uint8_t(label));
					}
				}
				note("another tool writes " + std::to_string(changes.size()) + " voxels of " + std::to_string(label) +
					 " in frame " + std::to_string(i));
			}
			auto& l = static_cast<TypedImage<std::uint8_t>&>(*labels().mem(i));
			applyOther(f, changes, l.pointer());
			labels().get(i)->setDirtyMem();
		}

		void applyOther(Frame& f, const Changes& changes, std::uint8_t* target)
		{
			for (const auto& [k, v] : changes)
			{
				if (f.value[k] == v)
					continue;
				f.value[k] = v;
				f.object[k] = v;
				if (target)
					target[k] = v;
				if (m_stroke && m_stroke->frameId == f.id)
					m_stroke->otherChanged[k] = 1;
			}
			// A frame the panel has not looked at is read as it stands when it first does.
			if (f.unread)
				f.label = f.highestObject() <= highestObjectBelowRefusal ? f.highestObject() + 1 : 1;
		}

		void run()
		{
			note("Run in frame " + std::to_string(focused()));
			m_drawing = -1;
			Frame& f = focusedFrame();
			if (!f.foreign)
			{
				decide(f);
				f.unread = false;
			}
			const bool seeds = std::find(f.value.begin(), f.value.end(), std::uint8_t(f.label)) != f.value.end() &&
							   std::find(f.value.begin(), f.value.end(), std::uint8_t(f.label + 1)) != f.value.end();
			const Bytes before = f.value;
			m_scene.click(ui().pushButtonRunSeg);
			// A Run that produces no result offers none to accept and shows why.
			if (!f.writable() || !seeds)
			{
				m_result.reset();
				expectRunFailure(f.writable() ? "You must define both inside and outside labels before refining the "
												"segmentation."
											  : "");
				return;
			}
			m_undoAvailable = false;
			m_stroke.reset();
			m_strokeSinceRun = false;
			if (m_scene.algorithm->status() == Algorithm::Success)
			{
				m_result = f.id;
				if (!ui().labelRunStatus->isHidden())
					m_pendingFailure = "a run that produced a result shows \"" +
									   ui().labelRunStatus->text().toStdString() + "\"";
			}
			else
			{
				m_result.reset();
				// The random walker has nothing to solve once no voxel is left unlabelled.
				const bool full = std::find(before.begin(), before.end(), std::uint8_t(0)) == before.end();
				expectRunFailure(full && !m_setup.watershed ? "No unlabeled pixels" : "");
			}
			const Bytes after = bytes(focused());
			for (size_t k = 0; k < m_voxels; ++k)
				if (after[k] != before[k] && !((before[k] == 0 || before[k] == mark) && (after[k] == 0 || after[k] == mark)))
				{
					m_pendingFailure = "the run wrote " + std::to_string(after[k]) + " over " +
									   std::to_string(before[k]) + " at voxel " + std::to_string(k);
					return;
				}
			f.value = after;
		}

		/// After a Run without a result the panel shows why: `message`, or any message when empty.
		void expectRunFailure(const std::string& message)
		{
			const std::string shown = ui().labelRunStatus->text().toStdString();
			if (ui().labelRunStatus->isHidden() || shown.empty())
				m_pendingFailure = "a run without a result shows no reason";
			else if (!message.empty() && shown != message)
				m_pendingFailure = "a run without a result shows \"" + shown + "\", not \"" + message + "\"";
		}

		void accept(bool andNext)
		{
			if (!m_result)
				return;
			note(std::string(andNext ? "Accept && Segment New Object" : "Accept") + " in frame " +
				 std::to_string(focused()));
			m_drawing = -1;
			m_scene.dialogs->answer = Dialogs::No;
			Frame& f = focusedFrame();
			const bool own = *m_result == f.id;
			if (own && !f.foreign)
				decide(f);
			const Bytes before = f.value;
			m_scene.click(andNext ? ui().pushButtonAcceptContinue : ui().pushButtonAccept);
			m_result.reset();
			m_undoAvailable = false;
			m_stroke.reset();
			if (!own || !f.writable())
				return;
			const Bytes after = bytes(focused());
			const int L = f.label;
			// After "Accept && Segment New Object" the accepted background is unlabelled.
			const auto accepted = [&](size_t k) { return andNext && after[k] == 0 ? std::uint8_t(L + 1) : after[k]; };
			for (size_t k = 0; k < m_voxels; ++k)
			{
				std::uint8_t expected = accepted(k);
				if (f.object[k] != 0)
					expected = f.object[k];
				else if (!m_strokeSinceRun && (before[k] == L || before[k] == L + 1))
					expected = before[k];
				else if (accepted(k) != L && accepted(k) != L + 1)
				{
					m_pendingFailure = "the accept left " + std::to_string(after[k]) + " at voxel " + std::to_string(k) +
									   " (object label " + std::to_string(L) + ")";
					return;
				}
				f.value[k] = expected;
			}
			if (!andNext)
				return;
			for (size_t k = 0; k < m_voxels; ++k)
				if (f.object[k] == 0 && f.value[k] == L)
					f.object[k] = std::uint8_t(L);
				else if (f.object[k] == 0 && f.value[k] == L + 1)
					f.value[k] = 0;
			decide(f);
		}

		void undo()
		{
			const bool ctrlZ = m_drawing >= 0 && pick(2) == 0;
			note(std::string(ctrlZ ? "Ctrl+Z" : "Undo button") + " with frame " + std::to_string(focused()) + " focused");
			const std::vector<Bytes> before = allBytes();
			const int focusBefore = focused();
			if (ctrlZ)
				m_scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier));
			else
				m_scene.click(ui().pushButtonUndo);
			if (!m_undoAvailable)
				return;
			m_undoAvailable = false;
			const Stroke s = *m_stroke;
			m_stroke.reset();
			if (focused() < 0 || focused() >= labels().size())
			{
				m_pendingFailure = "the undo focused frame " + std::to_string(focused()) + ", which does not exist";
				return;
			}
			if (focused() != focusBefore)
				m_result.reset();
			const int i = indexOf(s.frameId);
			// The undo shows the stroke's own frame, wherever it stands now, or leaves the focus.
			if (focused() != focusBefore && focused() != i)
			{
				m_pendingFailure = "the undo focused frame " + std::to_string(focused()) +
								   ", neither the stroke's own frame (" + std::to_string(i) +
								   ") nor the one focused before (" + std::to_string(focusBefore) + ")";
				return;
			}
			const std::vector<Bytes> after = allBytes();
			for (int j = 0; j < int(m_frames.size()); ++j)
				if (j != i && before[size_t(j)] != after[size_t(j)])
				{
					m_pendingFailure = "the undo changed frame " + std::to_string(j) + ", not the stroke's";
					return;
				}
			if (i < 0 || m_frames[size_t(i)].foreign)
				return;
			Frame& f = m_frames[size_t(i)];
			// What the undo may leave: the frame as it stood (a refusal) or every voxel of the
			// stroke that still holds what it wrote, and that no other tool wrote since, given back
			// (the seeds of the stroke's object label as seeds of the current one); then the frame
			// is decided.
			Frame taken = f, kept = f;
			for (size_t k = 0; k < m_voxels; ++k)
				if (s.was[k] != s.wrote[k] && f.value[k] == s.wrote[k] && !s.otherChanged[k])
				{
					std::uint8_t v = s.was[k];
					taken.object[k] = s.objectsWas[k];
					if ((v == s.objectLabel || v == s.objectLabel + 1) && taken.object[k] != v)
						v = std::uint8_t(v - s.objectLabel + f.label);
					taken.value[k] = v;
				}
			decide(taken);
			decide(kept);
			bool untouchedSince = !s.disturbed && s.index == i;
			for (char c : s.otherChanged)
				untouchedSince = untouchedSince && !c;
			const Bytes& now = after[size_t(i)];
			if (now == taken.value && focused() == i)
			{
				f = taken;
				return;
			}
			if (now == kept.value && !untouchedSince)
			{
				f = kept;
				return;
			}
			m_pendingFailure = untouchedSince ? "the undo did not take back the whole stroke in its frame"
											  : "the undo left the frame neither as it stood nor with the stroke taken back";
		}

		void clear()
		{
			note("Clear frame " + std::to_string(focused()));
			m_drawing = -1;
			m_scene.dialogs->answer = Dialogs::Yes;
			m_scene.click(ui().pushButtonClear);
			Frame& f = focusedFrame();
			if (f.foreign)
				return;
			// A frame the panel had not worked in keeps the label its decision showed.
			if (f.unread && f.writable())
				f.label = f.decidedLabel();
			f.value.assign(m_voxels, 0);
			f.object.assign(m_voxels, 0);
			f.unread = false;
			m_result.reset();
			m_undoAvailable = false;
			m_stroke.reset();
		}

		void focus(int i)
		{
			note("focus frame " + std::to_string(i));
			if (i != image().selection().focus())
				m_result.reset();
			image().selection().setFocus(i);
		}

		void removeFrame()
		{
			if (m_frames.size() < 2)
				return;
			const int r = pick(int(m_frames.size()));
			note("the host removes frame " + std::to_string(r));
			const int focusBefore = focused();
			if (m_stroke && m_stroke->frameId != m_frames[size_t(r)].id && indexOf(m_stroke->frameId) > r)
				m_stroke->disturbed = true;
			image().remove(r);
			labels().remove(r);
			m_frames.erase(m_frames.begin() + r);
			if (focused() != focusBefore)
				m_result.reset();
			if (pick(2) == 0)
				focus(pick(int(m_frames.size())));
		}

		void addFrame()
		{
			if (m_frames.size() >= 4)
				return;
			Frame f;
			f.id = m_nextId++;
			f.value.assign(m_voxels, 0);
			if (pick(2) == 0)
				writeBlock(f.value, 3 + pick(248));
			note("the host adds frame " + std::to_string(m_frames.size()) + " holding " +
				 std::to_string(std::count_if(f.value.begin(), f.value.end(), [](std::uint8_t v) { return v != 0; })) +
				 " labelled voxels");
			const SharedImage& first = *image().get(0);
			auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(first.mem()->clone()));
			copy->setMatrix(first.matrix());
			image().add(copy);
			ImageDescriptor d(PixelType::UByte, Eigen::Vector3i(m_setup.w, m_setup.h, m_setup.d), 1);
			d.setSpacing(first.descriptor().spacing, true);
			auto mem = TypedImage<std::uint8_t>::create(d);
			std::copy(f.value.begin(), f.value.end(), mem->pointer());
			labels().add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem))), first.matrix());
			readAtStart(f);
			f.unread = true;
			m_frames.push_back(std::move(f));
		}

		/// The host puts a frame in the place of one: a copy another tool wrote a block into, one of
		/// twice the spacing or moved 3 voxels, or one of 16-bit labels.
		void replaceFrame()
		{
			const int i = pick(int(m_frames.size()));
			Frame& f = m_frames[size_t(i)];
			const SharedImage& old = *labels().get(i);
			const int kind = f.foreign ? 0 : pick(4);
			static const char* kinds[] = {"an edited copy", "a frame of twice the spacing", "a frame moved 3 voxels",
										  "a frame of 16-bit labels"};
			note(std::string("the host puts ") + kinds[kind] + " in the place of frame " + std::to_string(i));
			if (m_stroke && m_stroke->frameId == f.id)
				m_stroke->disturbed = true;
			std::shared_ptr<SharedImage> replacement;
			if (kind == 3)
			{
				ImageDescriptor d(PixelType::UShort, Eigen::Vector3i(m_setup.w, m_setup.h, m_setup.d), 1);
				d.setSpacing(old.descriptor().spacing, true);
				auto mem = TypedImage<std::uint16_t>::create(d);
				for (size_t k = 0; k < m_voxels; ++k)
					mem->pointer()[k] = f.foreign ? 0 : f.value[k];
				replacement = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
				replacement->setMatrix(old.matrix());
			}
			else
			{
				replacement = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(old.mem()->clone()));
				replacement->setMatrix(old.matrix());
				if (kind == 1)
				{
					replacement->setSpacing(2.0 * old.descriptor().spacing, true);
				}
				else if (kind == 2)
				{
					Eigen::Matrix4d m = old.matrix();
					m(0, 3) += 3.0 * old.descriptor().spacing.x();
					replacement->setMatrix(m);
				}
			}
			if (kind == 0 && !f.foreign)
			{
				auto& l = static_cast<TypedImage<std::uint8_t>&>(*replacement->mem());
				const int label = f.unread ? 3 + pick(248) : pick(256);
				Changes changes = block(label);
				applyOther(f, changes, l.pointer());
				replacement->setDirtyMem();
			}
			labels().replace(i, replacement);
			if (kind != 0)
			{
				f.foreign = true;
				f.foreignBytes = rawBytes(i);
			}
		}

		void toggleAvoid()
		{
			note("toggle Avoid other labels");
			ui().checkBoxAvoidOtherLabels->click();
			m_avoid = !m_avoid;
		}

		/// The panel closes and a new one opens on the map.
		void reopen()
		{
			note("close the panel and open a new one");
			for (Frame& f : m_frames)
				if (!f.foreign)
					for (size_t k = 0; k < m_voxels; ++k)
						if (f.covered(k))
							f.value[k] = f.object[k];
			m_scene.open(m_setup.watershed);
			m_scene.view->view()->render();
			// The random walker solves at full resolution, where its seeds are its result.
			ui().sliderResolution->setValue(ui().sliderResolution->maximum());
			if (m_frames.empty())
				for (int i = 0; i < labels().size(); ++i)
				{
					Frame f;
					f.id = m_nextId++;
					f.value = bytes(i);
					m_frames.push_back(std::move(f));
				}
			for (Frame& f : m_frames)
				readAtStart(f);
			m_result.reset();
			m_undoAvailable = false;
			m_stroke.reset();
			m_drawing = -1;
			m_avoid = false;
		}

		bool check()
		{
			if (!m_pendingFailure.empty())
				return fail(m_pendingFailure);
			if (int(m_frames.size()) != labels().size())
				return fail("the model holds another number of frames");
			if (labels().focusedIndex() != focused())
				return fail("the label map's focused frame " + std::to_string(labels().focusedIndex()) +
							" is not the image's " + std::to_string(focused()));
			for (int i = 0; i < labels().size(); ++i)
			{
				const Frame& f = m_frames[size_t(i)];
				if (f.foreign)
				{
					if (rawBytes(i) != f.foreignBytes)
						return fail("frame " + std::to_string(i) + ", off the image's grid, was written");
					if (gate().decision(i).writable)
						return fail("frame " + std::to_string(i) + " off the image's grid is decided writable");
					continue;
				}
				const Bytes now = bytes(i);
				for (size_t k = 0; k < m_voxels; ++k)
					if (now[k] != f.value[k])
					{
						size_t differ = 0;
						for (size_t j = 0; j < m_voxels; ++j)
							differ += now[j] != f.value[j];
						return fail("frame " + std::to_string(i) + " holds " + std::to_string(now[k]) + " at voxel " +
									std::to_string(k) + " where the model has " + std::to_string(f.value[k]) +
									(f.object[k] ? " (object " + std::to_string(f.object[k]) + ")" : std::string()) +
									"; " + std::to_string(differ) + " voxels differ");
					}
				const InteractivePanelGate::Decision d = gate().decision(i);
				if (d.writable != f.writable())
					return fail("frame " + std::to_string(i) + " is decided " + (d.writable ? "writable" : "refused") +
								" (" + d.reason + ")");
				if (d.writable && d.objectLabel != f.decidedLabel())
					return fail("frame " + std::to_string(i) + " has object label " + std::to_string(d.objectLabel) +
								" where the model has " + std::to_string(f.decidedLabel()));
			}
			if (ui().pushButtonUndo->isEnabled() != m_undoAvailable)
				return fail(std::string("the Undo button is ") + (m_undoAvailable ? "disabled" : "enabled"));
			const bool shown = !ui().pushButtonAccept->isHidden();
			if (m_result && !shown)
				return fail("the accept buttons are hidden with a result to accept");
			if (!m_result && shown)
				return fail("the accept buttons show with no result to accept");
			return true;
		}

	public:
		std::string failure() const { return m_failure; }

	private:
		Setup m_setup;
		std::mt19937 m_rng;
		Testing::InteractivePanelScene m_scene;
		size_t m_voxels = 0;
		std::vector<Frame> m_frames;
		int m_nextId = 0;
		std::optional<Stroke> m_stroke;
		bool m_undoAvailable = false;
		/// The frame the shown result was computed for.
		std::optional<int> m_result;
		/// A stroke changed the map since the run: the result is accepted as it was computed (the
		/// panel's question to run again is answered No), so later seeds need not keep their label.
		bool m_strokeSinceRun = false;
		int m_drawing = -1;
		bool m_avoid = false;
		long long m_steps = 0;
		std::string m_log, m_failure, m_pendingFailure;
	};
}

namespace
{
	class InteractivePanelIndependentModel : public Testing::PaintTest
	{
	};

	const IndependentPanelModel::Setup independentSetups[] = {
		{"2-D random walker, 3 frames", 40, 36, 1, false, 3},
		{"2-D watershed, 3 frames", 40, 36, 1, true, 3},
		{"3-D random walker, 2 frames", 24, 20, 7, false, 2},
		{"3-D watershed, 2 frames", 24, 20, 7, true, 2},
	};

	/// Runs `length` random steps of one sequence; the failure names the set-up, the seed and the
	/// steps taken. Returns the steps run.
	long long runIndependentSequence(const IndependentPanelModel::Setup& setup, unsigned seed, int length)
	{
		IndependentPanelModel::Sequence sequence(setup, seed);
		for (int n = 0; n < length; ++n)
			if (!sequence.step())
			{
				ADD_FAILURE() << setup.name << ", seed " << seed << ": " << sequence.failure() << "\nsteps:\n"
							  << sequence.log();
				break;
			}
		return sequence.steps();
	}
}

TEST_F(InteractivePanelIndependentModel, RandomSequencesKeepEveryRuleOfThePanel)
{
	for (const IndependentPanelModel::Setup& setup : independentSetups)
		for (unsigned seed : {3u, 4u})
			runIndependentSequence(setup, seed, 40);
}

TEST_F(InteractivePanelIndependentModel, DISABLED_LongSweep)
{
	const std::optional<long long> sweepSteps = SequenceSweep::steps();
	if (!sweepSteps)
		GTEST_SKIP() << SequenceSweep::skipReason();
	const unsigned firstSeed = SequenceSweep::firstSeed(1000);
	long long done[std::size(independentSetups)] = {};
	long long total = 0;
	unsigned seed = firstSeed;
	while (total < *sweepSteps)
	{
		const size_t s = seed % std::size(independentSetups);
		const long long steps = runIndependentSequence(independentSetups[s], seed++, 80);
		done[s] += steps;
		total += steps;
	}
	for (size_t s = 0; s < std::size(independentSetups); ++s)
		std::printf("%s: %lld steps\n", independentSetups[s].name, done[s]);
}

// Undo shows the frame of the last stroke wherever the host's removals moved it. The host removes
// the stroke's own frame (the focus moves to frame 0, the only one left): Undo takes nothing back
// and leaves the focus of the image and of the label map on frame 0, since a focus beyond the set
// would land, unannounced, on the next frame the host adds, and the image and the label map would
// show and paint different frames. The host removes a frame before the stroke's (index 2 of 4
// becomes 1) and the user looks at frame 0: Undo focuses frame 1, the stroke's own, not frame 2,
// the index the stroke was drawn at, which another frame holds now.
TEST_F(InteractivePanelIndependentModel, UndoFocusesTheStrokesOwnFrameOrStaysInTheSet)
{
	struct Row
	{
		const char* name;
		int depth;
		bool watershed;
		int frames, strokeFrame, removed, focusBeforeUndo, focusAfterUndo;
	};
	const Row rows[] = {
		{"2D random walker, the stroke's frame removed", 1, false, 2, 1, 1, 0, 0},
		{"3D watershed, the stroke's frame removed", 12, true, 2, 1, 1, 0, 0},
		{"2D random walker, a frame before the stroke's removed", 1, false, 4, 2, 0, 0, 1},
		{"3D watershed, a frame before the stroke's removed", 12, true, 4, 2, 0, 0, 1},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		Testing::InteractivePanelScene scene(40, 36, row.depth, row.watershed, row.frames, true);
		if (row.depth > 1)
			scene.paintInTheViewsSlice();
		SharedImageSet& image = *scene.volume.image;
		SharedImageSet& labels = *scene.volume.labels;
		image.selection().setFocus(row.strokeFrame);
		const Eigen::Vector3d a = scene.centreA();
		scene.click(scene.ui().pushButtonDrawIn);
		scene.stroke({{a.x() - 4, a.y()}, {a.x() + 4, a.y()}});
		image.remove(row.removed);
		labels.remove(row.removed);
		image.selection().setFocus(row.focusBeforeUndo);
		ASSERT_EQ(labels.selection().focus(), row.focusBeforeUndo);
		scene.click(scene.ui().pushButtonUndo);
		EXPECT_EQ(image.selection().focus(), row.focusAfterUndo) << "the image's focus";
		EXPECT_EQ(labels.selection().focus(), row.focusAfterUndo) << "the label map's focus";
	}
}

// The host removes frame 0 (another tool's object 7) and then puts a copy of frame 1 (seeds of 1
// and 2) in the place where frame 1 now stands: the seeds' record passes to the copy, so the frame
// keeps its seeds and object label 1; the removed frame's record passes to nothing.
TEST_F(InteractivePanelIndependentModel, AFrameReplacedAfterARemovalTakesItsOwnRecord)
{
	using Row = std::vector<std::uint8_t>;
	const Row removed{7, 7, 0, 0, 0, 0, 0, 0}, seeds{1, 1, 2, 2, 0, 0, 0, 0};
	SharedImageSet image, labels;
	labels.setModality(Data::LABEL);
	for (const Row* values : {&removed, &seeds})
	{
		image.add(Testing::makeSet<float>({8, 1, 1}, Eigen::Vector3d::Ones(), [](int x, int, int) { return float(x); },
										  Data::NONE)
					  ->getShared(0));
		labels.add(Testing::makeLabels({8, 1, 1}, Eigen::Vector3d::Ones(),
									   [values](int x, int, int) { return (*values)[std::size_t(x)]; })
					   ->getShared(0));
	}
	InteractiveSegmentationAlgorithm algorithm(image, &labels, nullptr);
	InteractivePanelGate& gate = algorithm.gate();
	gate.start();
	image.remove(0);
	labels.remove(0);
	labels.replace(0, labels.get(0)->clone());
	const InteractivePanelGate::Decision decision = gate.decision(0);
	EXPECT_TRUE(decision.writable) << decision.reason;
	EXPECT_EQ(decision.objectLabel, 1) << "the seeds stay the seeds of object 1";
	EXPECT_TRUE(gate.decide(0, false));
	const auto& now = Testing::labelsOf(labels, 0);
	EXPECT_EQ(Row(now.pointer(), now.pointer() + now.elementCount()), seeds);
}
