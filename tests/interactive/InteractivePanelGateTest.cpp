// The interactive segmentation panel's writes against a model of its gate written apart from the
// panel's sequence test: random strokes of any size anywhere (some interrupted halfway by another
// tool's write, a frame the host puts in place or the focus moving), runs, accepts, Clear, Undo and
// Ctrl+Z, reopened panels of either kind, another tool writing and erasing blocks of any label
// (255 and 252-254 included), the host putting frames off the image's grid (coarser spacing,
// more columns, moved) in the set's place and later an empty frame on the grid back, and the host
// removing frames and adding frames that hold an object or not. The model knows only
// which voxels hold another object (what the map held when the panel opened, unless it held
// seeds alone, and every later write of the other tool) and what the user's own actions covered
// (the voxels within a stroke's reach, a confirmed Clear, an undone stroke). After every step:
// Labels 1 and 2 that are all a frame's other objects are read as seeds, as a panel opening on
// them reads them, while the panel still segments its first object there (it opened on a frame
// it refused or found without objects, and nothing was accepted or written by another tool since).
// - a frame off the image's grid holds exactly what the host put there;
// - a voxel of another object that no action of the user covered holds that object's label;
// - once the panel closes, every voxel of another object holds its label again (seeds painted
//   over it are given back), unless the user erased it;
// - the host removing or adding a frame, or the focus moving, changes the gate's decision (object
//   label, writable or not) for no frame it leaves in place: each keeps its own;
// - Undo puts back no voxel of a block another tool wrote into the stroke's frame after the stroke
//   began (its voxels that held the block's label already included, when it changed any).
#include "PaintTestSupport.h"

#include "interactive/InteractivePanelGate.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationController.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/InputEvent.h"
#include "sdk/gl/View.h"
#include "tests/interactive/InteractivePanelScene.h"
#include "tests/interactive/SequenceSweepSteps.h"

#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	using InteractivePanelGateSequences = Testing::PaintTest;

	struct GateSetup
	{
		const char* name;
		int width, height, depth, frames;
		bool watershed;
	};

	/// Per frame: the label of another object at each voxel (0: none), whether a user's action
	/// covered the voxel since, and the frame the host put off the grid (empty: on the grid).
	struct GateFrame
	{
		std::vector<uint8_t> other;
		std::vector<uint8_t> covered;
		std::vector<uint8_t> offGrid;
		bool isOffGrid = false;
		/// Labels 1 and 2 left as the only other objects become seeds.
		bool firstObject = false;
	};

	class GateSequence
	{
	public:
		GateSequence(const GateSetup& setup, unsigned seed)
		    : m_setup(setup), m_scene(setup.width, setup.height, setup.depth, setup.watershed, setup.frames, true),
		      m_rng(seed)
		{
			if (setup.depth > 1)
				m_scene.paintInTheViewsSlice();
			m_scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
			m_frames.resize(size_t(setup.frames));
			m_writtenAfterStroke.assign(voxels(), 0);
			readAtOpen();
		}

		/// One random step, checked; returns what it did.
		std::string step()
		{
			const int pick = std::uniform_int_distribution<int>(0, 99)(m_rng);
			std::string what;
			if (pick < 25)
				what = stroke();
			else if (pick < 30)
				what = interruptedStroke();
			else if (pick < 40)
				what = click(m_scene.ui().pushButtonRunSeg, "run");
			else if (pick < 46)
				what = accept(m_scene.ui().pushButtonAccept, "accept");
			else if (pick < 54)
				what = accept(m_scene.ui().pushButtonAcceptContinue, "accept and continue");
			else if (pick < 57)
				what = clear();
			else if (pick < 62)
				what = undo();
			else if (pick < 76)
				what = outsideWrite();
			else if (pick < 80)
			{
				// Another tool writes across the last stroke, then the user asks to undo it.
				what = outsideWrite();
				check(what);
				what = undo();
			}
			else if (pick < 84)
				what = m_frames[size_t(focus())].isOffGrid ? hostPutBack() : hostReplace();
			else if (pick < 86)
				what = keepingDecisions([this] { return hostRemove(); });
			else if (pick < 88)
				what = keepingDecisions([this] { return hostAdd(); });
			else if (pick < 92 && frames() > 1)
				what = keepingDecisions(
				    [this]
				    {
					    m_scene.volume.image->selection().setFocus((focus() + 1) % frames());
					    return std::string("next frame");
				    });
			else if (pick < 94)
				what = reopen();
			else
				what = click(m_scene.ui().pushButtonDrawIn, "paint object");
			check(what);
			return what;
		}

	private:
		int focus() const { return m_scene.volume.image->focusedIndex(); }
		int frames() const { return int(m_frames.size()); }
		SharedImageSet& labels() { return *m_scene.volume.labels; }
		std::vector<uint8_t> map(int i)
		{
			const MemImage& m = *labels().mem(i);
			const auto* p = static_cast<const uint8_t*>(m.pointer());
			return std::vector<uint8_t>(p, p + m.byteSize());
		}
		size_t voxels() const { return size_t(m_setup.width) * size_t(m_setup.height) * size_t(m_setup.depth); }
		int random(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

		/// What a panel opening reads: the objects of each frame on the grid (nothing in a frame
		/// of seeds alone, labels 1 and 2, and 255 is an earlier run's mark).
		void readAtOpen()
		{
			for (int i = 0; i < frames(); ++i)
				readFrameAtOpen(i);
		}
		void readFrameAtOpen(int i)
		{
			GateFrame& f = m_frames[size_t(i)];
			f.covered.assign(voxels(), 0);
			if (f.isOffGrid)
				return;
			const std::vector<uint8_t> now = map(i);
			const bool seedsAlone = std::all_of(now.begin(), now.end(), [](uint8_t v) { return v <= 2 || v == 255; });
			f.other.assign(voxels(), 0);
			int highest = 0;
			for (size_t k = 0; k < now.size(); ++k)
				if (!seedsAlone && now[k] != 255)
				{
					f.other[k] = now[k];
					highest = std::max(highest, int(now[k]));
				}
			// 252 and above leave no object label: the frame is refused.
			f.firstObject = highest == 0 || highest >= 252;
		}

		std::string click(QPushButton* button, const char* what)
		{
			if (button->isVisible() || !button->isHidden())
				button->click();
			return what;
		}

		std::string accept(QPushButton* button, const char* what)
		{
			m_scene.dialogs->answer = random(0, 1) ? Dialogs::Yes : Dialogs::No;
			const bool shown = !button->isHidden();
			click(button, what);
			m_scene.dialogs->answer = Dialogs::No;
			// Accepted unless run again (the result stays offered) or refused for a label from 252.
			GateFrame& f = m_frames[size_t(focus())];
			if (shown && m_scene.ui().pushButtonAccept->isHidden() &&
			    std::all_of(f.other.begin(), f.other.end(), [](uint8_t v) { return v < 252; }))
				f.firstObject = false;
			return what;
		}

		/// A random brush painting object or background seeds or erasing; returns its size.
		int pickBrush(int mode)
		{
			QPushButton* buttons[] = {m_scene.ui().pushButtonErase, m_scene.ui().pushButtonDrawIn,
			                          m_scene.ui().pushButtonDrawOut};
			if (m_scene.panel->drawingMode() != mode)
				buttons[mode]->click();
			const int size = random(1, 14);
			m_scene.ui().spinBoxSize->setValue(size);
			return size;
		}
		Eigen::Vector2d randomPoint()
		{
			return Eigen::Vector2d(random(0, m_setup.width - 1), random(0, m_setup.height - 1));
		}

		/// A stroke between two random points of the view's slice with a random brush; it covers
		/// the voxels within its reach.
		std::string stroke()
		{
			const int mode = random(0, 2);
			const int size = pickBrush(mode);
			const Eigen::Vector2d a = randomPoint();
			const Eigen::Vector2d b = random(0, 2) == 0 ? a : randomPoint();
			m_beforeStroke = map(focus());
			m_scene.stroke({a, b});
			m_lastStroke = {focus(), {a, b}, size / 2.0 + 1.5, mode};
			m_writtenAfterStroke.assign(voxels(), 0);
			cover(m_lastStroke);
			return "stroke " + std::to_string(mode) + " of size " + std::to_string(size);
		}

		/// A stroke through three random points, and halfway another tool writes into its frame,
		/// the host puts a frame in its frame's place, or the focus moves to the next frame. The
		/// stroke paints into its own frame only while that frame is in place, focused and
		/// unchanged by others: it covers its reach up to the change. Another tool writes no label
		/// the stroke itself writes (the object label and its background): those could not be
		/// told from the stroke's own.
		std::string interruptedStroke()
		{
			const int mode = random(0, 2);
			const int size = pickBrush(mode);
			const int frame = focus();
			m_lastStroke = {frame, {}, 0.0};
			m_beforeStroke = map(frame);
			m_writtenAfterStroke.assign(voxels(), 0);
			const Eigen::Vector2d a = randomPoint(), middle = randomPoint(), b = randomPoint();
			GUI::View& view = *m_scene.view;
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, m_scene.at(a), GUI::LeftButton, GUI::LeftButton));
			view.handleInputEvent(
			    GUI::MouseEvent(GUI::MouseEvent::Move, m_scene.at(middle), GUI::NoButton, GUI::LeftButton));
			const int kind = random(0, frames() > 1 ? 2 : 1);
			std::string meanwhile;
			if (kind == 0)
				meanwhile = outsideWrite(m_scene.algorithm->currentObjectLabel(frame));
			else if (kind == 1)
				meanwhile = m_frames[size_t(frame)].isOffGrid ? hostPutBack() : hostReplace();
			else
			{
				m_scene.volume.image->selection().setFocus((frame + 1) % frames());
				meanwhile = "next frame";
			}
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, m_scene.at(b), GUI::NoButton, GUI::LeftButton));
			view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, m_scene.at(b), GUI::LeftButton, GUI::NoButton));
			m_lastStroke = {frame, {a, middle}, size / 2.0 + 1.5, mode};
			cover(m_lastStroke);
			return "stroke " + std::to_string(mode) + " of size " + std::to_string(size) + ", " + meanwhile +
			       " halfway";
		}

		/// The voxels within `radius` of a stroke through `points` in the view's slice.
		struct Reach
		{
			int frame = -1;
			std::vector<Eigen::Vector2d> points;
			double radius = 0.0;
			/// 0 erases, 1 paints object seeds, 2 background seeds.
			int mode = 0;
		};
		void cover(const Reach& reach)
		{
			if (reach.frame < 0 || reach.points.empty())
				return;
			GateFrame& f = m_frames[size_t(reach.frame)];
			const std::vector<uint8_t> now = map(reach.frame);
			if (now.size() != voxels())
				return;
			for (size_t s = 0; s < reach.points.size(); ++s)
			{
				const Eigen::Vector2d& a = reach.points[s];
				const Eigen::Vector2d& b = reach.points[std::min(s + 1, reach.points.size() - 1)];
				const Eigen::Vector3d A(a.x(), a.y(), m_scene.slice), B(b.x(), b.y(), m_scene.slice);
				const Eigen::Vector3d d = B - A;
				size_t k = 0;
				for (int z = 0; z < m_setup.depth; ++z)
					for (int y = 0; y < m_setup.height; ++y)
						for (int x = 0; x < m_setup.width; ++x, ++k)
						{
							const Eigen::Vector3d p(x, y, z);
							const double t =
							    d.squaredNorm() > 0 ? std::clamp((p - A).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
							if ((A + t * d - p).norm() > reach.radius)
								continue;
							f.covered[k] = 1;
							if (now[k] == 0)
								f.other[k] = 0;
						}
			}
		}

		std::string clear()
		{
			const bool yes = random(0, 1) == 1;
			m_scene.dialogs->answer = yes ? Dialogs::Yes : Dialogs::No;
			m_scene.ui().pushButtonClear->click();
			m_scene.dialogs->answer = Dialogs::No;
			GateFrame& f = m_frames[size_t(focus())];
			if (yes && !f.isOffGrid)
			{
				if (focus() == m_lastStroke.frame)
					m_writtenAfterStroke.assign(voxels(), 0);
				std::fill(f.other.begin(), f.other.end(), uint8_t(0));
				std::fill(f.covered.begin(), f.covered.end(), uint8_t(0));
			}
			return yes ? "clear (yes)" : "clear (no)";
		}

		std::string undo()
		{
			const bool key = m_scene.panel->drawingMode() >= 0 && random(0, 1) == 1;
			const int frame = m_lastStroke.frame;
			const std::vector<uint8_t> before = frame >= 0 ? map(frame) : std::vector<uint8_t>();
			if (key)
				m_scene.view->handleInputEvent(GUI::KeyEvent(GUI::KeyEvent::Press, 90, GUI::ControlModifier));
			else if (m_scene.ui().pushButtonUndo->isEnabled())
				m_scene.ui().pushButtonUndo->click();
			const std::string what = key ? "Ctrl+Z" : "undo";
			// Another tool's block written after the stroke began is not the stroke's to take back:
			// none of its voxels goes back to what it held before the stroke.
			if (frame >= 0 && before.size() == voxels())
			{
				const std::vector<uint8_t> after = map(frame);
				size_t taken = 0;
				for (size_t k = 0; k < before.size() && after.size() == before.size(); ++k)
					taken += m_writtenAfterStroke[k] && after[k] != before[k] && k < m_beforeStroke.size() &&
					         after[k] == m_beforeStroke[k];
				EXPECT_EQ(taken, 0u) << "voxels another tool wrote after the stroke, taken by " << what;
			}
			// The undo takes back what the stroke wrote: the user's action covers its reach.
			cover(m_lastStroke);
			return what;
		}

		/// Another tool writes a block of a random label (or erases one) in the focused frame;
		/// with `avoided` > 0 no block of that label or the next.
		std::string outsideWrite(int avoided = 0)
		{
			GateFrame& f = m_frames[size_t(focus())];
			if (f.isOffGrid)
				return "no outside write (frame off the grid)";
			// The labels the panel's seeds hold now and then: another tool's object of the stroke's
			// own label is what its undo could take for the stroke's.
			const int seedLabel = m_scene.algorithm->currentObjectLabel(focus());
			const int labelsOffered[] = {0, 0, 1, 2, 3, 4, 9, 100, 251, 252, 253, 254, 255, 255, seedLabel, seedLabel + 1};
			int label = labelsOffered[random(0, int(std::size(labelsOffered)) - 1)];
			if (avoided > 0 && (label == avoided || label == avoided + 1))
				label = 0;
			std::vector<size_t> block;
			const int edge = random(1, 5);
			int x0 = random(0, m_setup.width - 1), y0 = random(0, m_setup.height - 1);
			int z0 = m_setup.depth > 1 ? random(0, m_setup.depth - 1) : 0;
			// Often a label of the stroke's across its start, where an undo of it could reach it.
			if (focus() == m_lastStroke.frame && !m_lastStroke.points.empty() && avoided == 0 && random(0, 1) == 1)
			{
				label = m_lastStroke.mode == 0 ? 0 : seedLabel + m_lastStroke.mode - 1;
				x0 = std::max(0, int(m_lastStroke.points.front().x()) - edge / 2);
				y0 = std::max(0, int(m_lastStroke.points.front().y()) - edge / 2);
				z0 = std::max(0, int(m_scene.slice) - (m_setup.depth > 1 ? edge / 2 : 0));
			}
			auto& l = static_cast<TypedImage<uint8_t>&>(*labels().mem(focus()));
			bool changedAny = false;
			for (int z = z0; z < std::min(z0 + (m_setup.depth > 1 ? edge : 1), m_setup.depth); ++z)
				for (int y = y0; y < std::min(y0 + edge, m_setup.height); ++y)
					for (int x = x0; x < std::min(x0 + edge, m_setup.width); ++x)
					{
						const size_t k =
						    size_t(x) + size_t(m_setup.width) * (size_t(y) + size_t(m_setup.height) * size_t(z));
						block.push_back(k);
						// A write of the value a voxel holds changes nothing anyone could see.
						if (l.pointer()[k] == label)
							continue;
						l.pointer()[k] = uint8_t(label);
						f.other[k] = uint8_t(label);
						f.firstObject = f.firstObject && label == 0;
						f.covered[k] = 0;
						changedAny = true;
					}
			// A block that changed the frame is the other tool's object through an undo of the
			// stroke before it, also where the stroke had painted its label.
			if (changedAny && focus() == m_lastStroke.frame)
				for (size_t k : block)
					m_writtenAfterStroke[k] = 1;
			labels().get(focus())->setDirtyMem();
			return "another tool writes " + std::to_string(label);
		}

		/// The host puts a frame off the grid in the focused frame's place.
		std::string hostReplace()
		{
			GateFrame& f = m_frames[size_t(focus())];
			const SharedImage& old = *labels().get(focus());
			if (f.isOffGrid)
				return "no host replacement (the frame is off the grid)";
			const int kind = random(0, 2);
			ImageDescriptor d = old.descriptor();
			Eigen::Vector3i size = d.dimensions();
			if (kind == 1)
				size.x() += 4;
			ImageDescriptor nd(PixelType::UByte, size);
			nd.setSpacing(kind == 0 ? 2.0 * d.spacing : d.spacing, d.isMetric);
			auto values = TypedImage<uint8_t>::zeros(nd);
			for (size_t k = 0; k < values->elementCount(); k += 7)
				values->pointer()[k] = uint8_t(1 + k % 9);
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(values)));
			Eigen::Matrix4d matrix = old.matrix();
			if (kind == 2)
				matrix(0, 3) += 2.5;
			frame->setMatrix(matrix);
			labels().replace(focus(), frame);
			f.isOffGrid = true;
			f.offGrid = map(focus());
			return kind == 0   ? "host puts a frame of coarser spacing in place"
			       : kind == 1 ? "host puts a wider frame in place"
			                   : "host puts a moved frame in place";
		}

		/// The host puts an empty frame on the image's grid back in the place of the focused
		/// frame: it holds no object, and what another tool writes into it afterwards is that
		/// tool's object.
		std::string hostPutBack()
		{
			const SharedImage& image = *m_scene.volume.image->get(focus());
			const ImageDescriptor d = image.descriptor();
			ImageDescriptor nd(PixelType::UByte, d.dimensions());
			nd.setSpacing(d.spacing, d.isMetric);
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(nd)));
			frame->setMatrix(image.matrix());
			labels().replace(focus(), frame);
			GateFrame& f = m_frames[size_t(focus())];
			f.isOffGrid = false;
			f.firstObject = false;
			f.other.assign(voxels(), 0);
			f.covered.assign(voxels(), 0);
			return "host puts an empty frame on the grid back";
		}

		/// The host removes a random frame from the image and the label map (never the last one):
		/// the frames after it move one place forward, each with its own objects.
		std::string hostRemove()
		{
			if (frames() < 2)
				return "no host removal (one frame)";
			const int k = random(0, frames() - 1);
			const int focused = focus();
			m_scene.volume.image->remove(k);
			labels().remove(k);
			m_frames.erase(m_frames.begin() + k);
			if (m_lastStroke.frame == k)
				m_lastStroke = {};
			else if (m_lastStroke.frame > k)
				--m_lastStroke.frame;
			m_scene.volume.image->selection().setFocus(std::max(0, focused > k ? focused - 1 : std::min(focused, frames() - 1)));
			return "host removes frame " + std::to_string(k);
		}

		/// The host adds a frame on the image's grid to the image and the label map, empty or with a
		/// 3 × 3 (× 3) block of a random label: it is read as a panel opening on it reads it.
		std::string hostAdd()
		{
			if (frames() >= 3)
				return "no host addition (three frames)";
			const SharedImage& first = *m_scene.volume.image->get(0);
			auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(first.mem()->clone()));
			image->setMatrix(first.matrix());
			m_scene.volume.image->add(image);
			const ImageDescriptor d = first.descriptor();
			ImageDescriptor nd(PixelType::UByte, d.dimensions());
			nd.setSpacing(d.spacing, d.isMetric);
			auto values = TypedImage<uint8_t>::zeros(nd);
			const int labelsOffered[] = {0, 1, 2, 7, 100, 251, 252, 255};
			const int label = labelsOffered[random(0, int(std::size(labelsOffered)) - 1)];
			const int x0 = random(0, m_setup.width - 3), y0 = random(0, m_setup.height - 3);
			const int z0 = m_setup.depth > 2 ? random(0, m_setup.depth - 3) : 0;
			for (int z = z0; z < std::min(z0 + 3, m_setup.depth); ++z)
				for (int y = y0; y < y0 + 3; ++y)
					for (int x = x0; x < x0 + 3; ++x)
						values->at(x, y, z) = uint8_t(label);
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(values)));
			frame->setMatrix(first.matrix());
			labels().add(frame);
			m_frames.emplace_back();
			readFrameAtOpen(frames() - 1);
			return "host adds a frame holding " + std::to_string(label);
		}

		std::string reopen()
		{
			const bool watershed = random(0, 1) == 1;
			m_scene.open(watershed);
			m_scene.ui().horizontalSliderBrushAdaptiveness->setValue(0);
			m_lastStroke = {};
			m_writtenAfterStroke.assign(voxels(), 0);
			// Closed: every other object holds its label again, unless the user erased it.
			for (int i = 0; i < frames(); ++i)
			{
				GateFrame& f = m_frames[size_t(i)];
				if (f.isOffGrid)
					continue;
				const std::vector<uint8_t> now = map(i);
				size_t lost = 0;
				for (size_t k = 0; k < now.size(); ++k)
					lost += f.other[k] != 0 && now[k] != f.other[k];
				EXPECT_EQ(lost, 0u) << "voxels of other objects in frame " << i << " once the panel closed";
			}
			readAtOpen();
			return watershed ? "reopen (watershed)" : "reopen (random walker)";
		}

		/// Runs `change` (the host removing or adding a frame, the focus moving), which changes no
		/// frame it leaves in place: the gate's decision for each of them stays what it was.
		template <typename Change> std::string keepingDecisions(Change change)
		{
			struct Kept
			{
				std::shared_ptr<SharedImage> frame;
				int objectLabel;
				bool writable;
			};
			std::vector<Kept> kept;
			for (int i = 0; i < frames(); ++i)
			{
				const InteractivePanelGate::Decision d = m_scene.algorithm->gate().decision(i);
				kept.push_back({labels().getShared(i), d.objectLabel, d.writable});
			}
			const std::string what = change();
			for (int i = 0; i < frames(); ++i)
				for (const Kept& k : kept)
					if (k.frame == labels().getShared(i))
					{
						const InteractivePanelGate::Decision d = m_scene.algorithm->gate().decision(i);
						EXPECT_EQ(d.objectLabel, k.objectLabel) << "object label of frame " << i << " after " << what;
						EXPECT_EQ(d.writable, k.writable) << "frame " << i << " writable after " << what;
					}
			return what;
		}

		void check(const std::string& what)
		{
			for (int i = 0; i < frames(); ++i)
			{
				GateFrame& f = m_frames[size_t(i)];
				const std::vector<uint8_t> now = map(i);
				if (f.isOffGrid)
				{
					EXPECT_TRUE(now == f.offGrid) << "the frame off the grid after " << what;
					continue;
				}
				if (f.firstObject &&
				    std::all_of(f.other.begin(), f.other.end(), [](uint8_t v) { return v == 0 || v == 1 || v == 2; }))
					std::fill(f.other.begin(), f.other.end(), uint8_t(0));
				size_t changed = 0;
				for (size_t k = 0; k < now.size(); ++k)
				{
					if (f.other[k] == 0)
						continue;
					if (!f.covered[k])
						changed += now[k] != f.other[k];
					else if (now[k] == f.other[k])
						f.covered[k] = 0;
				}
				EXPECT_EQ(changed, 0u) << "voxels of other objects in frame " << i << " after " << what;
			}
		}

		GateSetup m_setup;
		Testing::InteractivePanelScene m_scene;
		std::mt19937 m_rng;
		std::vector<GateFrame> m_frames;
		Reach m_lastStroke;
		/// The voxels of the last stroke's frame another tool wrote since the stroke began.
		std::vector<uint8_t> m_writtenAfterStroke;
		/// The last stroke's frame as it stood before the stroke.
		std::vector<uint8_t> m_beforeStroke;
	};

	int gateFailures()
	{
		return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
	}

	/// Runs `length` random steps; the trace names the setup, the seed and the steps taken.
	long long runGateSequence(const GateSetup& setup, unsigned seed, int length)
	{
		GateSequence sequence(setup, seed);
		std::string taken;
		const int before = gateFailures();
		for (int s = 0; s < length; ++s)
		{
			taken += sequence.step() + "; ";
			if (gateFailures() > before)
			{
				ADD_FAILURE() << setup.name << ", seed " << seed << ": " << taken;
				return s + 1;
			}
		}
		return length;
	}

	const GateSetup gatePlane{"2D random walker", 48, 40, 1, 1, false};
	const GateSetup gatePlaneWatershed{"2D watershed", 48, 40, 1, 1, true};
	const GateSetup gateFrames{"2D random walker, two frames", 48, 40, 1, 2, false};
	const GateSetup gateVolume{"3D random walker", 32, 28, 12, 1, false};
	const GateSetup gateVolumeWatershed{"3D watershed, two frames", 32, 28, 12, 2, true};
} // namespace

TEST_F(InteractivePanelGateSequences, RandomSequencesChangeNoOtherObject)
{
	for (const GateSetup* setup : {&gatePlane, &gatePlaneWatershed, &gateFrames, &gateVolume, &gateVolumeWatershed})
		// Seeds 8 and 9 reach the host removing a frame before the focused one after objects
		// were accepted, and an undo after another tool wrote the stroke's label across it.
		for (unsigned seed : {1u, 2u, 8u, 9u})
			runGateSequence(*setup, seed, 30);
}

TEST_F(InteractivePanelGateSequences, DISABLED_LongSweepOfRandomSequences)
{
	// 2D and 3D, both panels; the step count comes from QUORVANE_SEQUENCE_SWEEP_STEPS.
	const std::optional<long long> sweepSteps = SequenceSweep::steps();
	if (!sweepSteps)
		GTEST_SKIP() << SequenceSweep::skipReason();
	const GateSetup* setups[] = {&gatePlane, &gatePlaneWatershed, &gateFrames, &gateVolume, &gateVolumeWatershed};
	long long done = 0;
	const unsigned firstSeed = SequenceSweep::firstSeed(5000);
	unsigned seed = firstSeed;
	while (done < *sweepSteps && !HasFailure())
	{
		const GateSetup& setup = *setups[seed % std::size(setups)];
		done += runGateSequence(setup, seed++, int(std::min<long long>(60, *sweepSteps - done)));
	}
	std::printf("gate sweep: %lld steps in %u sequences from seed %u\n", done, seed - firstSeed, firstSeed);
}
