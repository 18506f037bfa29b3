#pragma once
// The one gate through which every write of the interactive segmentation panel into a label
// frame passes: runs, both accepts, brush strokes and their undo, seed layouts, Clear and the
// panel's close. It keeps the record of the session and decides from it:
// - whether a frame may be written at all: one channel of unsigned 8-bit labels on the image
//   frame's grid, and not refused (an object holds a label from 252 on, or 255 that the panel did
//   not write, and no object label is left above it);
// - which voxels the panel owns: its seeds, its tentative marks (255) and what it accepted. The
//   voxels that show another object (an accepted one or another tool's, as the record holds it)
//   are not the panel's: no write of the panel's own changes them;
// - what the user's own action covers: a stroke writes what it paints (seeds over an object
//   leave the object in the record, an erasure takes voxels out of it), a confirmed Clear empties
//   the frame. A stroke writes only seeds of the frame's object label and erases: another label
//   found at its end was written by another tool while it was drawn.
// Changes found since the panel last saw a frame come from another tool: an object of that label
// (255 included), none where erased.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class InteractiveSegmentationAlgorithm;
	class SharedImage;
	class SharedImageSet;
	class SignalConnection;
	template <typename T> class TypedImage;

	class InteractiveSegmentationSession
	{
	public:
		explicit InteractiveSegmentationSession(InteractiveSegmentationAlgorithm& algorithm);
		~InteractiveSegmentationSession();
		InteractiveSegmentationSession(const InteractiveSegmentationSession&) = delete;
		InteractiveSegmentationSession& operator=(const InteractiveSegmentationSession&) = delete;

		/// Starts the session on the label map as it stands. Objects a frame holds (labels other
		/// than its object label L and L + 1; 255 is read as the marks of an earlier run) are kept:
		/// the frame's object label moves past every label they hold, or, with no label left
		/// above them, the frame is refused. A frame holding only labels 1 and 2 holds seeds.
		void start();
		/// The label set was replaced: the record of the old one is dropped, and the frames the
		/// new set replaces are followed from now on.
		void forget();
		/// Whether a session is running (else the caller's edits of the map are its seeds).
		bool running() const { return m_running; }

		/// Whether label frame `frame` holds one channel of unsigned 8-bit labels on the grid of
		/// the image frame it labels (true when either frame is missing). Otherwise the reason is
		/// logged as an error when `log`.
		bool onImageGrid(int frame, bool log = true) const;
		/// The decision for frame `frame` from the map as it stands: other tools' edits are taken
		/// in, the object label becomes the one a fresh panel would pick above the objects (never
		/// below the label in use; the panel's seeds, result and accepted background follow it).
		/// False, with the reason logged when `log`, for a frame off the image's grid or refused.
		bool decide(int frame, bool log = true);
		/// `decide` for the focused frame.
		bool decideFocused(bool log = true);

		/// A write of the panel's own into frame `frame` (a run, an accept, a seed layout): done
		/// only when the frame is decided writable; the voxels that show another object are kept
		/// whatever `change` does, and the frame as it then stands is what the panel wrote.
		bool write(int frame, const std::function<void()>& change);
		/// Accepts the shown result in the focused frame (`convertToLabels` over the whole frame);
		/// the record's objects keep their voxels. False when the frame is refused.
		bool accept();
		/// After an accept that goes on with the next object: the accepted object joins the
		/// record's objects, its background seeds are removed, and the next object label is
		/// decided (false, with the reason logged, when none is left).
		bool completeObject();
		/// Gives the voxels of the focused frame where the current object's seeds or tentative
		/// marks cover an object of the record back to that object (before a seed layout).
		void restoreObjectsUnderSeeds(int frame);

		/// Whether a stroke writing `label` (0 erases) may start in frame `frame`: never in a
		/// frame off the image's grid; seeds not in a refused frame; erasing is open (it may lift
		/// the refusal). Keeps what its undo needs.
		bool strokeAllowed(int frame, int label);
		/// A stroke ended (or was cut short by an undo): it covers what it changed.
		void strokeFinished(int frame);
		/// Undo of the last stroke: other tools' edits of its frame are taken in (what a stroke
		/// still being drawn painted so far first, as the user's), `undo` (the brush's own undo)
		/// takes back the stroke, the objects of the stroke's time get back the voxels it took
		/// back, and then the frame is decided. `undo` null: the brush undoes on its own right
		/// after (its keyboard shortcut), and `undoFinished` follows.
		void undo(const std::function<void()>& undo, bool strokeActive = false);
		void undoFinished();
		/// A confirmed Clear of frame `frame`: the user's action covers every voxel. False (nothing
		/// written) for a frame off the image's grid.
		bool clear(int frame);
		/// The panel closes: where its seeds or marks cover an object of the record, the object
		/// gets its voxels back, in every frame on the image's grid. Its other seeds stay.
		void close();

	private:
		using Bytes = TypedImage<uint8_t>;
		Bytes* frameBytes(int frame) const;
		uint8_t* recordPlane(int frame, size_t voxels) const;
		uint8_t* seenPlane(int frame, size_t voxels) const;
		/// Calls `take(value, recordVoxel)` for each voxel of frame `frame` that changed since the
		/// panel last saw it and marks it seen; whether any changed, nothing without the frame or
		/// its planes.
		template <typename Take> std::optional<bool> takeInChangedVoxels(int frame, Take take);
		/// Makes the record and the seen copy when missing or of another frame count, and the
		/// planes of a frame whose size changed, and gives every frame an object label (1 for a
		/// frame the host added); false when there is no label set or no memory.
		bool ensureRecord();
		/// The record and the seen copy follow the frames the label set holds now: a frame it
		/// still holds (wherever it now stands) keeps its planes, any other is read as a fresh
		/// panel reads it. False without memory.
		bool followFrames();
		/// Frame `frame` is read as a fresh panel reads it: its record plane becomes the objects
		/// found there, its seen plane the frame. False without memory for them.
		bool readFrame(int frame);
		/// The objects a fresh panel finds in frame `frame`, into `record`; returns the highest
		/// label they leave taken (at least the object label + 1), 0 when the frame holds seeds.
		int readObjects(int frame, uint8_t* record) const;
		/// What a stroke (or a Clear) changed in frame `frame` is the user's: erased voxels leave
		/// the record, seeds (the object label and its background) over an object leave it there.
		/// Another label is another tool's object, written while the stroke was drawn.
		void takeInStroke(int frame);
		/// Other tools' edits since the panel last saw frame `frame` go into the record.
		void takeInOutsideEdits(int frame);
		/// The host put a new frame in place of frame `frame`: it is read now, so that what is
		/// written into it afterwards is another tool's (a frame of another size as a fresh panel
		/// reads it, one of the same size as edits of the frame the panel saw).
		void frameReplaced(int frame);
		/// Without a session: false (the error logged when `log`) when the frame holds a label
		/// from 252 on other than its object label and background.
		bool refusedWithoutSession(const Bytes& frame, int i, bool log) const;
		/// The object label of frame `frame` becomes `label`: the panel's seeds, result
		/// background and accepted background follow it.
		void relabelCurrentObject(int frame, int label);
		/// The frame as it stands is what the panel itself wrote.
		void noteOwnWrite(int frame);
		/// The record's objects as `frame` shows them now: (voxel, label) where the map holds the
		/// record's label.
		std::vector<std::pair<size_t, uint8_t>> shownObjects(int frame) const;
		/// Puts back the shown objects a write changed; logs how many.
		void keepShownObjects(int frame, const std::vector<std::pair<size_t, uint8_t>>& shown);

		/// The state of a frame before a stroke, for its undo.
		struct StrokeRecord
		{
			int frame = -1;
			int label = 0;
			std::vector<uint8_t> objects;
		};

		InteractiveSegmentationAlgorithm& m_algorithm;
		/// The label set as the panel last saw it (after its own writes and decisions): what
		/// differs from it now was written by another tool. The record of objects is the
		/// algorithm's `labelSnapshot`, which the accept keeps.
		std::unique_ptr<SharedImageSet> m_seen;
		/// Per frame: an object was accepted or another tool's object seen there, so labels 1 and
		/// 2 are objects, not seeds left from before the session.
		std::vector<bool> m_objectsWritten;
		/// Per frame: the label frame its planes of the record and the seen copy were read from.
		std::vector<std::weak_ptr<SharedImage>> m_frames;
		bool m_running = false;
		/// The connection to the label set's `frameReplaced`.
		std::shared_ptr<SignalConnection> m_replacements;
		StrokeRecord m_stroke;
		/// The frame before an undo the brush makes on its own.
		std::optional<std::vector<uint8_t>> m_beforeUndo;
	};
} // namespace Quorvane
