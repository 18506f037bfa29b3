/*
 * Turns the mouse and key events of a view into edits of the focused label frame, by brush strokes
 * through the painter or by a flood fill on the CPU image, with one level of undo. A press opens a
 * stroke and copies the frame, moves paint, and the release, or a change of the frame from
 * elsewhere, closes the stroke and copies its result. Undo compares the copy before, the copy
 * after and the frame as it is now, so that later edits survive. Own writes to the frame come
 * between checkStrokeFrameUntouched and takeStrokeRevision; a revision that moves outside this
 * pair counts as another writer's.
 */
#include "interactive/LabelingManipulator.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/gui/QtHelpers.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelingManipulatorCategory = "LabelingManipulator";
		constexpr int labelingManipulatorUndoKey = 90; // Z

		/// Writes `to` over the region of equal labels around `seed` in a one-channel byte image.
		/// Voxels of neighbouring slices are reached only through their in-plane neighbours.
		void labelingFloodRegion(MemImage& labels, const Eigen::Vector3i& seed, std::uint8_t to)
		{
			// The image must hold one byte per voxel and the seed must lie inside it: neither is
			// tested here, floodFill does so before.
			const ImageDescriptor d = labels.descriptor();
			const int w = d.width, h = d.height, s = d.slices;
			auto* data = static_cast<std::uint8_t*>(labels.pointer());
			const auto at = [&](int x, int y, int z) -> std::uint8_t&
			{ return data[std::size_t(x) + std::size_t(w) * (std::size_t(y) + std::size_t(h) * std::size_t(z))]; };
			// A copy of the old value, read before the seed is overwritten. It must differ from
			// `to`: with both equal, written voxels would still match and be pushed again without
			// end.
			const std::uint8_t from = at(seed.x(), seed.y(), seed.z());
			// Voxels are written as they are pushed, so each enters the stack once: the region is
			// the same as writing them when popped, with the stack bounded by the region's size.
			std::vector<Eigen::Vector3i> stack{seed};
			at(seed.x(), seed.y(), seed.z()) = to;
			const auto visit = [&](int x, int y, int z)
			{
				// The bounds come first, as at() would read outside the buffer. z needs no test
				// because the loop below clamps it.
				if (x < 0 || y < 0 || x >= w || y >= h || at(x, y, z) != from)
					return;
				at(x, y, z) = to;
				stack.emplace_back(x, y, z);
			};
			while (!stack.empty())
			{
				const Eigen::Vector3i v = stack.back();
				stack.pop_back();
				// The range takes in the voxel's own slice. From (5,5,2) the fill reaches (4,5,3)
				// but not (5,5,3) directly, so a region one voxel wide that runs straight through
				// the slices is not followed.
				for (int z = std::max(0, v.z() - 1); z <= std::min(s - 1, v.z() + 1); ++z)
				{
					visit(v.x() - 1, v.y(), z);
					visit(v.x() + 1, v.y(), z);
					visit(v.x(), v.y() - 1, z);
					visit(v.x(), v.y() + 1, z);
				}
			}
		}
	}

	// The copy taken here gives recordUndo a buffer to refresh; undo becomes available with the
	// first recorded stroke, not with this copy.
	LabelingManipulator::LabelingManipulator(SharedImageSet* image, SharedImageSet* labels, GlCircle* cursor, Mode mode)
		: m_image(image)
		, m_labels(labels)
		, m_cursor(cursor)
		, m_mode(mode)
	{
		painter.setCurrent(image, labels);
		if (m_labels && m_labels->get())
			m_undoSnapshot = m_labels->get()->clone(SharedImage::FullCopy);
	}

	bool LabelingManipulator::holdsFrame(int index, const std::weak_ptr<SharedImage>& frame) const
	{
		// Compares the frame object, not the index, because the host can put another image at the
		// same index. A frame that has been destroyed gives a null pointer and counts as not held.
		const std::shared_ptr<SharedImage> held = frame.lock();
		return held && m_labels && m_labels->getShared(index) == held;
	}

	void LabelingManipulator::showStrokeFrame()
	{
		if (!m_labels)
			return;
		// Searches by identity, since the frame may sit at another index than when the stroke was
		// drawn. If the set no longer has it, the focus stays where it is.
		for (int i = 0; i < m_labels->size(); ++i)
			if (holdsFrame(i, m_undoFrameImage))
			{
				if (m_image)
					m_image->selection().setFocus(i);
				m_labels->selection().setFocus(i);
				return;
			}
	}

	LabelingManipulator::~LabelingManipulator() = default;

	void LabelingManipulator::setLabel(int label)
	{
		// The label is kept twice: the brush paints with the painter's copy, while the flood fill,
		// the stroke signals and the cursor colour use this one.
		m_label = label;
		painter.setLabel(label);
	}

	void LabelingManipulator::notifyLabelsChanged()
	{
		m_labelsModified = true;
		labelsChanged.emitSignal();
	}

	void LabelingManipulator::moveCursor(const Eigen::Vector2d& position, const GUI::View& view, Eigen::Vector3d& world)
	{
		const GlView& glView = *view.view();
		// The mouse gives no depth, so a fixed one is used for the unprojection. The resulting
		// world point is also where the brush or fill acts.
		world = glView.state().unproject(Eigen::Vector3d(position.x(), position.y(), 0.5));
		if (m_cursor)
			m_cursor->setCenter(world);
		// Must follow setCenter, as the brush circle's axes are computed at the cursor's centre.
		updateIndicator(glView);
	}

	GUI::EventResult LabelingManipulator::handleInputEvent(const GUI::InputEvent& event, const GUI::View& view)
	{
		GUI::EventResult result;
		// A hidden cursor switches off all input, the undo key included; having no cursor at all
		// does not.
		if (m_cursor && !m_cursor->visible())
			return result;

		if (const GUI::KeyEvent* key = event.asKeyEvent())
		{
			if (key->type() == GUI::KeyEvent::Press && key->key() == labelingManipulatorUndoKey &&
				key->modifiers() == GUI::ControlModifier)
			{
				// A set callback replaces the own undo, so its owner must call undo() itself. The
				// key is accepted either way, even with nothing to undo.
				if (undoRequested)
					undoRequested();
				else
					undo();
				result.propagation = GUI::EventResult::Accept;
			}
			return result;
		}
		const GUI::MouseEvent* mouse = event.asMouseEvent();
		if (!mouse)
			return result;

		switch (mouse->type())
		{
		case GUI::MouseEvent::Press:
		case GUI::MouseEvent::Move:
		{
			if (!m_image || !m_image->get() || !m_labels || !m_labels->get())
				return result;
			const bool noModifier = mouse->modifiers() == GUI::NoModifier;
			// Compares the whole button state: with both buttons held the event neither paints nor
			// erases.
			const bool erase = mouse->buttons() == GUI::RightButton && noModifier;
			const bool paint = mouse->buttons() == GUI::LeftButton && noModifier;
			// Asked at the press alone, so a refusal is logged once and not for every move. The
			// flag then holds until the release, which keeps the rest of the drag from painting.
			if (mouse->type() == GUI::MouseEvent::Press && !m_strokeActive && !m_strokeRefused &&
				(!focusedFrameTakesStrokes() || (strokeAllowed && !strokeAllowed(paint ? m_label : 0))))
				m_strokeRefused = true;
			// A stroke paints into its frame as it left it: once the set puts another frame in
			// its place, the focus moves to another frame or another writer changes the frame,
			// it ends, and paints nothing more until the release.
			if (m_strokeActive && strokeFrameChanged())
				endStroke(paint ? m_label : 0);
			// Also catches a stroke ended just above, because endStroke sets this flag.
			if (m_strokeRefused)
			{
				result.propagation = GUI::EventResult::Accept;
				return result;
			}
			// The frame's identity is noted first, then listeners are told, then the undo copy is
			// taken. What a listener writes into the frame on strokeStarted thus belongs to the
			// state that undo restores.
			if (mouse->type() == GUI::MouseEvent::Press && !m_strokeActive)
			{
				m_strokeActive = true;
				m_strokeFrame = m_labels->focusedIndex();
				m_strokeFrameImage = m_labels->getShared(m_strokeFrame);
				strokeStarted.emitSignal(paint ? m_label : 0);
				recordUndo();
			}
			Eigen::Vector3d point;
			moveCursor(mouse->position(), view, point);
			if (paint)
			{
				// A drag fills again at each move; inside a region already filled the old and new
				// labels are equal and nothing happens. All fills of one drag share one undo.
				if (m_mode == FloodFill)
				{
					if (sceneEventFloodFill(point))
						notifyLabelsChanged();
				}
				else if (sceneEventDraw(point, m_label))
					notifyLabelsChanged();
				result.propagation = GUI::EventResult::Accept;
			}
			else if (erase)
			{
				if (m_mode == Paint && sceneEventDraw(point, 0))
					notifyLabelsChanged();
				result.propagation = GUI::EventResult::Accept;
			}
			return result;
		}
		case GUI::MouseEvent::Release:
			if (m_strokeActive)
				endStroke(mouse->button() == GUI::LeftButton && mouse->modifiers() == GUI::NoModifier ? m_label : 0);
			// Must come after endStroke, which sets the flag; otherwise the next press would be
			// refused.
			m_strokeRefused = false;
			return result;
		case GUI::MouseEvent::Wheel:
		{
			Eigen::Vector3d point;
			moveCursor(mouse->position(), view, point);
			const bool up = static_cast<int>(mouse->wheelDelta()) > 0;
			if (wheelHandler)
				result.combine(wheelHandler(up, mouse->modifiers()));
			return result;
		}
		}
		return result;
	}

	bool LabelingManipulator::focusedFrameTakesStrokes() const
	{
		// The flood fill finds its voxel in the label frame's own grid; the brush paints at the
		// image grid's voxels, so it refuses a label frame off that grid as every other tool does.
		if (m_mode != Paint)
			return true;
		// Relies on the caller having checked that both sets and their focused frames exist.
		const SharedImage* imageFrame = m_image->get();
		const SharedImage* labelFrame = m_labels->get();
		if (sameWorldGrid(imageFrame, labelFrame))
			return true;
		QV_LOG(Log::Error, labelingManipulatorCategory,
			   "The label frame " + std::to_string(m_labels->focusedIndex()) + " is not on the image's grid (" +
				   gridMismatch(*imageFrame, *labelFrame) + "): the brush paints nothing into it");
		return false;
	}

	bool LabelingManipulator::strokeFrameChanged() const
	{
		// Index and identity are tested before the revision, because the revision of a different
		// frame says nothing about this stroke.
		if (m_labels->focusedIndex() != m_strokeFrame || !holdsFrame(m_strokeFrame, m_strokeFrameImage))
			return true;
		// After an undo during the stroke the frame is no longer the stroke's to watch.
		if (!m_undoAvailable || m_strokeResult)
			return false;
		const SharedImage* frame = m_labels->get(m_strokeFrame);
		return frame && frame->revision() != m_strokeRevision;
	}

	void LabelingManipulator::endStroke(int label)
	{
		// Without the reset the next stroke would start with a line from where this one ended.
		m_lastPoint.reset();
		finishUndoStroke();
		m_strokeActive = false;
		// Keeps the remaining moves of a drag from painting after an early end; the release clears
		// it.
		m_strokeRefused = true;
		// Sent last, so that a listener finds the stroke closed and its result ready for undo.
		strokeFinished.emitSignal(label);
	}

	void LabelingManipulator::updateIndicator(const GlView& view)
	{
		if (!m_cursor)
			return;
		// The fill cursor shows the label by colour and keeps its size; the brush cursor below
		// shows the painter's radius instead.
		if (m_mode == FloodFill)
		{
			switch (m_label)
			{
			case 0: m_cursor->setColor(Eigen::Vector3d(1.0, 1.0, 1.0)); break;
			case 1: m_cursor->setColor(Eigen::Vector3d(0.0, 1.0, 0.0)); break;
			case 2: m_cursor->setColor(Eigen::Vector3d(1.0, 0.0, 0.0)); break;
			default: m_cursor->setColor(Eigen::Vector3d(1.0, 1.0, 0.0)); break;
			}
			return;
		}
		const std::array<Eigen::Vector3d, 2> axes = view.state().unprojectPixelIncrement(m_cursor->center());
		m_cursor->setAxes(axes[0], axes[1]);
		const SharedImage* frame = m_image ? m_image->get() : nullptr;
		if (!frame)
			return;
		const ImageDescriptor d = frame->descriptor();
		// Scales the radius by the finest spacing. With 0.5 x 0.8 x 3.0 and a radius of 4 pixels
		// the circle gets 0.5 * 4 = 2.0. The z spacing of a single slice is left out, so a small
		// value there cannot shrink the circle.
		double m = std::min(d.spacing.x(), d.spacing.y());
		if (d.slices > 1)
			m = std::min(m, d.spacing.z());
		m_cursor->setRadius(m * painter.radiusPixels());
	}

	bool LabelingManipulator::sceneEventDraw(const Eigen::Vector3d& point, int label)
	{
		// Paints the segment from the last mouse position, so a fast drag leaves no gaps. The
		// first event of a stroke has no last point and paints at the point itself.
		const Eigen::Vector3d from = m_lastPoint.value_or(point);
		checkStrokeFrameUntouched();
		// Set from inside the callable, so it stays false if strokePaint does not run it.
		bool painted = false;
		const auto paint = [&]
		{
			painted = painter.paint(from, point, label == 0, false, std::nullopt);
			return painter.labelMapRegion();
		};
		if (strokePaint)
			strokePaint(m_labels->getShared(m_labels->focusedIndex()), paint);
		else
			paint();
		takeStrokeRevision();
		m_lastPoint = point;
		return painted;
	}

	void LabelingManipulator::recordUndo()
	{
		SharedImage* frame = m_labels ? m_labels->get() : nullptr;
		if (!frame)
			return;
		const MemImage* current = frame->mem();
		if (!current)
			return;
		// Reuses the existing copy's memory where the frame still fits it, and makes a new copy
		// otherwise.
		if (!m_undoSnapshot || !m_undoSnapshot->update(*current))
			m_undoSnapshot = frame->clone(SharedImage::FullCopy);
		if (!m_undoSnapshot)
			return;
		// An empty result marks the stroke as open: the check and take functions below act only in
		// that state.
		m_strokeResult.reset();
		m_undoFrame = m_labels->focusedIndex();
		m_undoFrameImage = m_labels->getShared(m_undoFrame);
		m_strokeRevision = frame->revision();
		m_strokeForeignEdit = false;
		if (!m_undoAvailable)
		{
			m_undoAvailable = true;
			undoAvailableChanged.emitSignal(true);
		}
	}

	void LabelingManipulator::checkStrokeFrameUntouched()
	{
		if (!m_undoAvailable || m_strokeResult)
			return;
		const SharedImage* frame = m_labels ? m_labels->get(m_undoFrame) : nullptr;
		// Must run before an own write. Say revision 7 was noted: if the frame shows 8 now,
		// someone else wrote. The flag stays set until the next recordUndo.
		if (frame && frame->revision() != m_strokeRevision)
			m_strokeForeignEdit = true;
	}

	void LabelingManipulator::takeStrokeRevision()
	{
		if (!m_undoAvailable || m_strokeResult)
			return;
		// Must run after each own write, or the next check would take that write for another's.
		if (const SharedImage* frame = m_labels ? m_labels->get(m_undoFrame) : nullptr)
			m_strokeRevision = frame->revision();
	}

	void LabelingManipulator::finishUndoStroke()
	{
		// A second call for the same stroke does nothing, so the first result and its revision
		// stay as they were at the stroke's end.
		if (!m_undoAvailable || m_strokeResult)
			return;
		checkStrokeFrameUntouched();
		const SharedImage* frame = m_labels ? m_labels->get(m_undoFrame) : nullptr;
		const MemImage* current = frame ? frame->mem() : nullptr;
		if (current)
			m_strokeResult = current->clone();
	}

	bool LabelingManipulator::undo()
	{
		if (!m_undoAvailable)
			return false;
		const bool undone = takeBackStroke();
		// Reports failed undos too; the early return above, with nothing to undo, sends no signal.
		undoFinished.emitSignal(undone);
		return undone;
	}

	bool LabelingManipulator::takeBackStroke()
	{
		// An undo during a stroke takes back what it painted so far.
		finishUndoStroke();
		// Cleared after finishUndoStroke, which does nothing once it is false, and before the
		// checks, so a refused undo is used up as well.
		m_undoAvailable = false;
		undoAvailableChanged.emitSignal(false);
		SharedImage* target = m_labels ? m_labels->get(m_undoFrame) : nullptr;
		MemImage* current = target ? target->mem() : nullptr;
		const MemImage* before = m_undoSnapshot ? m_undoSnapshot->mem() : nullptr;
		const MemImage* after = m_strokeResult.get();
		// The stroke stays where it is; the frame it concerns is shown, so the user sees why.
		const auto keepStrokeShowingFrame = [&](const std::string& why)
		{
			QV_LOG(Log::Warning, labelingManipulatorCategory,
				   "The label frame " + std::to_string(m_undoFrame) + why + ": the stroke is not undone");
			m_strokeResult.reset();
			showStrokeFrame();
			return false;
		};
		if (!holdsFrame(m_undoFrame, m_undoFrameImage))
			return keepStrokeShowingFrame(" is no longer the frame the last stroke was drawn into");
		// Dereferences the current image, so the null test must come before any call.
		const auto fits = [&](const MemImage* image) {
			return image && image->descriptor().dimensions() == current->descriptor().dimensions() &&
				   image->descriptor().channels == current->descriptor().channels &&
				   image->byteSize() == current->byteSize();
		};
		if (!current || !fits(before) || !fits(after))
		{
			QV_LOG(Log::Warning, labelingManipulatorCategory,
				   "The label frame " + std::to_string(m_undoFrame) + " no longer fits the undo snapshot");
			m_strokeResult.reset();
			return false;
		}
		// A frame the host put in the place of the stroke's, off the image's grid (another
		// spacing or place), holds no voxel the stroke painted.
		const SharedImage* imageFrame = m_image ? m_image->get(m_undoFrame) : nullptr;
		if (imageFrame && !sameWorldGrid(imageFrame, target))
		{
			QV_LOG(Log::Warning, labelingManipulatorCategory,
				   "The label frame " + std::to_string(m_undoFrame) + " no longer lies on the image's grid (" +
					   gridMismatch(*imageFrame, *target) + "): the stroke is not undone");
			m_strokeResult.reset();
			return false;
		}
		// The copy after the stroke then holds both writers' changes, and they cannot be told
		// apart.
		if (m_strokeForeignEdit)
			return keepStrokeShowingFrame(" was changed by something else while the last stroke was drawn");
		const size_t count = current->elementCount();
		// Bytes per element; an empty image gives 0 and the loops below do not run.
		const size_t bytes = count ? current->byteSize() / count : 0;
		auto* now = static_cast<std::uint8_t*>(current->pointer());
		const auto* was = static_cast<const std::uint8_t*>(before->pointer());
		const auto* wrote = static_cast<const std::uint8_t*>(after->pointer());
		// With the revision unchanged nobody wrote after the stroke, and the scan is skipped.
		if (target->revision() != m_strokeRevision && laterWriteRepeatsTheStroke(was, wrote, now, count, bytes))
			return keepStrokeShowingFrame(
				" holds a label the last stroke wrote, written there by something else after the stroke");
		// Per element: a voxel the stroke changed, still holding what the stroke wrote, goes back.
		bool changed = false;
		// With 0 before and 3 written, a voxel that still holds 3 goes back to 0, while one since
		// set to 5 keeps its 5.
		if (bytes == 1)
		{
			for (size_t i = 0; i < count; ++i)
				if (was[i] != wrote[i] && now[i] == wrote[i])
				{
					now[i] = was[i];
					changed = true;
				}
		}
		else
			for (size_t i = 0, o = 0; i < count; ++i, o += bytes)
				if (std::memcmp(was + o, wrote + o, bytes) != 0 && std::memcmp(now + o, wrote + o, bytes) == 0)
				{
					std::memcpy(now + o, was + o, bytes);
					changed = true;
				}
		m_strokeResult.reset();
		// An undo that finds no voxel to restore still counts as done, but leaves the frame's
		// revision alone.
		if (changed)
			target->setDirtyMem();
		showStrokeFrame();
		return true;
	}

	bool LabelingManipulator::laterWriteRepeatsTheStroke(const std::uint8_t* was, const std::uint8_t* wrote,
														 const std::uint8_t* now, size_t count, size_t bytes)
	{
		// Another writer's value over a voxel the stroke wrote is told from the stroke's own only
		// while it differs from every value the stroke wrote: a write of one of them shows where
		// it left the stroke's voxels, never where it covered them.
		const auto element = [bytes](const std::uint8_t* p, size_t i) { return std::string(reinterpret_cast<const char*>(p + i * bytes), bytes); };
		if (bytes == 1)
		{
			// Collects the values the stroke really changed voxels to. If it wrote 3, a voxel it
			// left at 0 that now holds 3 shows a later writer using the same label, and the undo
			// is refused; a 5 there would not matter.
			std::array<bool, 256> written{};
			for (size_t i = 0; i < count; ++i)
				if (was[i] != wrote[i])
					written[wrote[i]] = true;
			for (size_t i = 0; i < count; ++i)
				if (now[i] != wrote[i] && written[now[i]])
					return true;
			return false;
		}
		// Wider elements are compared as byte strings of explicit length, so zero bytes inside
		// them count.
		std::set<std::string> written;
		for (size_t i = 0; i < count; ++i)
			if (std::memcmp(was + i * bytes, wrote + i * bytes, bytes) != 0)
				written.insert(element(wrote, i));
		for (size_t i = 0; i < count; ++i)
			if (std::memcmp(now + i * bytes, wrote + i * bytes, bytes) != 0 && written.count(element(now, i)))
				return true;
		return false;
	}

	bool LabelingManipulator::clearUndo()
	{
		if (!m_undoAvailable)
			return false;
		// The copies stay in memory; this flag alone bars their use until the next recordUndo.
		m_undoAvailable = false;
		undoAvailableChanged.emitSignal(false);
		return true;
	}

	void LabelingManipulator::clear()
	{
		recordUndo();
		SharedImage* frame = m_labels ? m_labels->get() : nullptr;
		MemImage* mem = frame ? frame->mem() : nullptr;
		if (!mem)
			return;
		// Sets every voxel to 0 without asking the painter which labels are preserved.
		std::memset(mem->pointer(), 0, mem->byteSize());
		frame->setDirtyMem();
		// Takes the revision before finishing, since the check inside finishUndoStroke would
		// otherwise see the wipe as another's edit.
		takeStrokeRevision();
		finishUndoStroke();
		notifyLabelsChanged();
	}

	bool LabelingManipulator::sceneEventFloodFill(const Eigen::Vector3d& point)
	{
		return floodFill(point, true);
	}

	void LabelingManipulator::performFloodFill(const Eigen::Vector3d& point)
	{
		// Fills on the calling thread and records no undo step itself.
		if (floodFill(point, false))
			notifyLabelsChanged();
	}

	bool LabelingManipulator::floodFill(const Eigen::Vector3d& point, bool inBackground)
	{
		const int index = m_labels ? m_labels->focusedIndex() : -1;
		// The shared pointer keeps the frame alive if the host drops it while the fill is
		// computed.
		const std::shared_ptr<SharedImage> frame = m_labels ? m_labels->getShared(index) : nullptr;
		// Strokes are painted on the GPU: the fill works on an up-to-date CPU image.
		MemImage* labels = frame ? frame->mem() : nullptr;
		if (!labels)
			return false;
		const ImageDescriptor d = labels->descriptor();
		if (d.pixelType != PixelType::UByte || d.channels != 1)
			return false;
		// The voxel under the point in the label frame's own grid, as the brush paints it.
		const Eigen::Vector3d pixel = frame->worldToPixel(point);
		// Rounds to the nearest voxel: 4.6 gives 5 and -0.3 gives 0, while -0.6 gives -1 and is
		// rejected below. Plain truncation would turn -0.6 into 0. A single slice ignores z.
		const Eigen::Vector3i seed(int(std::floor(pixel.x() + 0.5)), int(std::floor(pixel.y() + 0.5)),
								   d.slices > 1 ? int(std::floor(pixel.z() + 0.5)) : 0);
		if ((seed.array() < 0).any() || seed.x() >= d.width || seed.y() >= d.height || seed.z() >= d.slices)
			return false;
		const auto* current = static_cast<const std::uint8_t*>(labels->pointer());
		const std::uint8_t from =
			current[std::size_t(seed.x()) + std::size_t(d.width) * (std::size_t(seed.y()) + std::size_t(d.height) * std::size_t(seed.z()))];
		// Labels outside a byte are clamped: -1 becomes 0 and 300 becomes 255.
		const auto to = static_cast<std::uint8_t>(std::clamp(m_label, 0, 255));
		// A locked label is never overwritten.
		if (from == to || painter.preserveLabel(from))
			return false;
		checkStrokeFrameUntouched();

		// The worker writes only its own copy: meanwhile this thread handles events, in which
		// other tools may write the frame or the host put another frame in its place.
		const std::uint64_t revision = frame->revision();
		const std::shared_ptr<MemImage> filled = labels->clone();
		const auto fill = [filled, seed, to, hook = m_fillComputedHook]
		{
			labelingFloodRegion(*filled, seed, to);
			if (hook)
				hook();
		};
		if (inBackground)
		{
			// If this returns false the frame has not been touched, as the worker wrote to its
			// copy.
			if (!QtHelpers::runInBackground(fill, "Computing Flood Fill...", "Labeling", nullptr))
				return false;
		}
		else
			fill();
		// The whole copy goes back below, which would wipe edits made meanwhile; so the frame must
		// still be in its place and at the revision the copy was made from.
		MemImage* target = holdsFrame(index, frame) && frame->revision() == revision ? frame->mem() : nullptr;
		if (!target || target->byteSize() != filled->byteSize())
		{
			QV_LOG(Log::Warning, labelingManipulatorCategory,
				   "The label frame " + std::to_string(index) +
					   " changed while the flood fill was computed: nothing is filled");
			return false;
		}
		std::memcpy(target->pointer(), filled->pointer(), target->byteSize());
		frame->setDirtyMem();
		takeStrokeRevision();
		return true;
	}
}
