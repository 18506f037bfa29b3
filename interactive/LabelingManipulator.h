#pragma once
// The input handler of the manual labeling tools. Mouse input in a view paints brush strokes of a
// GPU label painter into the focused frame of a label set (left button paints the current label,
// right button erases), a circle cursor follows the mouse, Ctrl+Z undoes the last stroke (one
// level), and the wheel is handed to a replaceable handler. Undo takes back only what the stroke
// itself changed, and only where the voxels still hold what it wrote: edits other tools made to
// the frame after (or beside) the stroke stay; once another tool wrote a label of the stroke
// after it (whose voxels over the stroke's cannot be told from them), or the set holds another
// frame at the stroke's index (one put in its place by `SharedImageSet::replace`, or frames
// removed before it), nothing is taken back. The brush paints no label frame off the image's
// grid. A stroke ends when the set puts another frame in its frame's place, the
// focus moves to another frame or another writer changes its frame. In flood-fill mode a left
// press fills the connected region under the mouse instead.
//
// The panels wrap it with its cursor in a `GUI::TypedViewObject<GlCircle, LabelingManipulator>`.
// GUI thread only, with a current GL context; only the flood fill itself runs on a worker thread.

#include "interactive/LabelPainter.h"
#include "sdk/core/Signal.h"
#include "sdk/gl/ViewObject.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Quorvane
{
	class GlCircle;
	class GlView;
	class MemImage;
	class SharedImage;
	class SharedImageSet;

	class LabelingManipulator : public GUI::ViewObject::EventHandler, public SignalReceiver
	{
	public:
		enum Mode : int
		{
			Paint = 0,
			FloodFill = 1
		};

		/// Neither set nor the cursor is owned; all three must outlive the manipulator.
		LabelingManipulator(SharedImageSet* image, SharedImageSet* labels, GlCircle* cursor, Mode mode = Paint);
		~LabelingManipulator() override;
		LabelingManipulator(const LabelingManipulator&) = delete;
		LabelingManipulator& operator=(const LabelingManipulator&) = delete;

		GUI::EventResult handleInputEvent(const GUI::InputEvent& event, const GUI::View& view) override;

		void setLabel(int label);
		int label() const { return m_label; }
		Mode mode() const { return m_mode; }
		GlCircle* cursor() const { return m_cursor; }

		/// Takes a snapshot of the focused label frame for undo: the start of a stroke. The stroke
		/// ends at the release of the mouse (or at the undo, if that comes first).
		void recordUndo();
		/// Takes back the last stroke in the frame it was painted into and focuses that frame: each
		/// voxel the stroke changed and that still holds what the stroke wrote gets its value from
		/// before the stroke; every other voxel stays. False (and nothing changed) when there is
		/// no snapshot, the set no longer holds the stroke's frame at its index, the frame no
		/// longer has the snapshot's size, or something else changed the frame while the stroke
		/// went on or wrote a label of the stroke into it after (its voxels cannot be told from
		/// the stroke's).
		bool undo();
		/// Drops the snapshot; returns whether there was one.
		bool clearUndo();
		bool isUndoAvailable() const { return m_undoAvailable; }
		/// Sets the focused label frame to zero after recording undo.
		void clear();

		/// Places the cursor's axes in the view's screen plane and sizes it to the brush.
		void updateIndicator(const GlView& view);
		/// Draws one stroke segment from the end of the previous one to `point`; label 0 erases.
		bool sceneEventDraw(const Eigen::Vector3d& point, int label);
		/// Fills the region of equal labels around the label voxel at `point` (world coordinates,
		/// in the label frame's own grid) with the current label on a worker
		/// thread and returns once it is done; true when labels changed. When another writer
		/// changed the frame meanwhile, or the set put another frame in its place, nothing is
		/// filled (and a warning logged).
		bool sceneEventFloodFill(const Eigen::Vector3d& point);
		/// The flood fill on the calling thread; emits `labelsChanged` when labels changed.
		void performFloodFill(const Eigen::Vector3d& point);

		/// Whether a stroke is being drawn (pressed and not yet ended).
		bool strokeActive() const { return m_strokeActive; }
		bool labelsModified() const { return m_labelsModified; }
		void setLabelsModified(bool modified) { m_labelsModified = modified; }

		/// True when an undo snapshot becomes available, false when it is used or dropped.
		Signal<bool> undoAvailableChanged;
		/// At the end of every undo (after its `undoAvailableChanged(false)`): whether it took the
		/// stroke back.
		Signal<bool> undoFinished;
		/// The label map was changed (stroke segment, flood fill, clear).
		Signal<> labelsChanged;
		/// At the first press of a stroke: the current label when painting, else 0.
		Signal<int> strokeStarted;
		/// At the release ending a stroke (or at the first mouse event once its frame is replaced,
		/// no longer focused or changed by another writer): the current label when the left button
		/// without modifiers was released (or is held), else 0.
		Signal<int> strokeFinished;

		Seg::LabelPainter painter;
		/// Asked at the press that starts a stroke, with the label it would write (0 when it
		/// erases): false refuses the stroke, which then writes nothing until its release. Unset,
		/// every stroke is allowed.
		std::function<bool(int)> strokeAllowed;
		/// Runs each paint of a stroke when set, with the label frame it writes into: the owner
		/// passes it through its own rules, and runs `paint` or refuses it (then nothing is painted).
		/// `paint` returns the box of voxels outside which it left the frame as it was (empty when
		/// it wrote nothing). Unset, the brush paints at once.
		std::function<void(const std::shared_ptr<SharedImage>& frame, const std::function<Eigen::AlignedBox3i()>& paint)>
			strokePaint;
		/// Called for Ctrl+Z in place of `undo` when set: the owner takes the undo through its
		/// own path.
		std::function<void()> undoRequested;
		/// Called for wheel turns with (up, keyboard modifiers); the default accepts nothing.
		std::function<GUI::EventResult(bool, int)> wheelHandler;

		/// Runs on the thread computing a flood fill once its region is found, before the fill is
		/// handed back: lets a test act in that window.
		void setFillComputedHook(std::function<void()> hook) { m_fillComputedHook = std::move(hook); }

	private:
		void notifyLabelsChanged();
		void moveCursor(const Eigen::Vector2d& position, const GUI::View& view, Eigen::Vector3d& world);
		/// The fill of the focused label frame, on a worker thread when `inBackground`: the region
		/// is found in a copy of the frame, which is written back here only while the set still
		/// holds that frame at its index, unchanged since the copy; true when a voxel changed.
		bool floodFill(const Eigen::Vector3d& point, bool inBackground);
		/// Whether a stroke may start in the focused label frame: the brush paints none off the
		/// image frame's grid (the reason logged as an error); the flood fill takes any.
		bool focusedFrameTakesStrokes() const;
		/// Whether, since the stroke ended, another writer put a value the stroke wrote on a voxel
		/// where the stroke left another: such a write cannot be told from the stroke's voxels.
		static bool laterWriteRepeatsTheStroke(const std::uint8_t* was, const std::uint8_t* wrote,
											   const std::uint8_t* now, size_t count, size_t bytes);
		/// Whether the set holds `frame` at `index`.
		bool holdsFrame(int index, const std::weak_ptr<SharedImage>& frame) const;
		/// Focuses the image and the label map on the last stroke's frame where the set holds it
		/// now; leaves the focus where it is when the set no longer holds it.
		void showStrokeFrame();
		/// Whether the set put another frame in the place of the stroke's frame, the focus left
		/// it, or another writer changed it since the stroke's last change.
		bool strokeFrameChanged() const;
		/// Ends the stroke in progress (`strokeFinished` with `label`): nothing more is painted
		/// until the mouse is released.
		void endStroke(int label);
		/// Records what the stroke left in the undo frame, once, when it ends.
		void finishUndoStroke();
		/// The undo itself, once a snapshot is known to be there.
		bool takeBackStroke();
		/// Around each of the stroke's own changes of the frame: whether the frame changed since
		/// the stroke's last one (another writer), and the frame's revision after this one.
		void checkStrokeFrameUntouched();
		void takeStrokeRevision();

		SharedImageSet* m_image;
		SharedImageSet* m_labels;
		int m_label = 1;
		bool m_labelsModified = false;
		int m_undoFrame = 0;
		/// The label frame the snapshot was taken of: once the set holds another frame at
		/// `m_undoFrame` (one put in its place, or frames removed before it), nothing is undone.
		std::weak_ptr<SharedImage> m_undoFrameImage;
		bool m_undoAvailable = false;
		/// The undo frame before the stroke, and after it (null while the stroke goes on).
		std::unique_ptr<SharedImage> m_undoSnapshot;
		std::unique_ptr<MemImage> m_strokeResult;
		std::uint64_t m_strokeRevision = 0;
		bool m_strokeForeignEdit = false;
		bool m_strokeActive = false;
		bool m_strokeRefused = false;
		/// The frame the stroke in progress paints into: its index and the label frame itself.
		int m_strokeFrame = -1;
		std::weak_ptr<SharedImage> m_strokeFrameImage;
		GlCircle* m_cursor;
		Mode m_mode;
		std::function<void()> m_fillComputedHook;
		std::optional<Eigen::Vector3d> m_lastPoint;
	};
}
