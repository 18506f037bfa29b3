#pragma once
// The one gate through which every write of the interactive segmentation panel into a label
// frame passes: runs, both accepts, each paint of a brush stroke and its undo, seed layouts, Clear
// and the panel's close. It holds the session's record, one entry per label frame, found by the
// frame itself (never by its place in the set, so a frame removed or added before another changes
// nothing of the other's entry): the frame's object label, the objects it holds (an accepted one
// or another tool's), the frame as the panel last saw it, and whether an object was written there.
// What changed in a frame since the panel last saw it was written by another tool.
//
// Its decision for a frame (`decision`) changes nothing:
// - a frame takes writes only as one channel of unsigned 8-bit labels on the image frame's grid,
//   and not while an object holds a label from 252 on, or 255 the panel did not write, with no
//   object label left above it;
// - the frame's object label is the one a fresh panel would pick above the objects, never below
//   the label in use; labels 1 and 2 alone, left from before the session in a frame whose first
//   object is still segmented, are seeds.
// The steps that change the record are named as such: `takeInOutsideEdits` (what changed since
// the panel last saw a frame is another tool's: an object of that label, 255 included, none where
// erased), `moveObjectLabel` (the panel's seeds, result and accepted background follow the new
// label) and `decide`, which takes in the edits, asks for the decision and applies it.
//
// Which voxels the panel owns: its seeds, its tentative marks (255) and what it accepted. No run
// or accept changes a voxel that shows another object; seeds may cover one, which gets its voxels
// back at the accept and at the close.
//
// A stroke writes through the gate as a run does: `beginStroke` opens it for the frame object the
// set holds then (seeds only into a writable frame, with the decided object label); each paint
// goes through `paint`, which runs only into that very frame, while the set holds it on the image's
// grid and nobody else changed it since the stroke's last paint, and takes what the paint wrote in
// at once (seeds over an object leave the object in the record, an erasure takes voxels out of
// it). A paint costs what it paints: the frame's revision tells whether anybody wrote it since
// the stroke's last paint (only then is it compared with the record), and what the paint wrote is
// looked for only in the box it wrote. Any other change ends the stroke, so a stroke never writes into a frame put in its place or
// moved off the grid, and never takes another tool's write of its own labels for its seeds. Undo
// (Ctrl+Z and the Undo button alike) takes in other tools' edits first, then lets the brush take
// back what its stroke wrote. A confirmed Clear empties the frame.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class InteractiveSegmentationAlgorithm;
	class SharedImage;
	class SharedImageSet;
	class SignalConnection;
	template <typename T> class TypedImage;

	class InteractivePanelGate
	{
	public:
		/// What the gate says of one frame.
		struct Decision
		{
			/// Whether the panel may write seeds and results into the frame.
			bool writable = true;
			/// The frame's object label (its background is one above).
			int objectLabel = 1;
			/// The record's labels 1 and 2 are seeds left from before the session, not objects.
			bool objectsAreSeeds = false;
			/// Why the frame takes nothing, when it does not.
			std::string reason;
		};

		explicit InteractivePanelGate(InteractiveSegmentationAlgorithm& algorithm);
		~InteractivePanelGate();
		InteractivePanelGate(const InteractivePanelGate&) = delete;
		InteractivePanelGate& operator=(const InteractivePanelGate&) = delete;

		/// Starts the session on the label map as it stands. Objects a frame holds (labels other
		/// than its object label L and L + 1; 255 is read as the marks of an earlier run) are kept:
		/// the frame's object label moves past every label they hold, or, with no label left
		/// above them, the frame is refused. A frame holding only labels 1 and 2 holds seeds.
		void start();
		/// The label set was replaced: the record of the old one is dropped (the object labels
		/// pass to the frames of the new set in the same places).
		void forget();
		/// Whether a session is running (else the caller's edits of the map are its seeds).
		bool running() const { return m_running; }

		/// The object label of label frame `frame`; none outside the label set.
		std::optional<int> objectLabel(int frame) const;
		/// Gives label frame `frame` the object label `label`; nothing else changes.
		void setObjectLabel(int frame, int label);
		/// The objects the record holds in frame `frame` (0 where none) while a session runs; null
		/// otherwise or when its size is not `voxels`.
		const uint8_t* objects(int frame, size_t voxels) const;

		/// The decision for frame `frame` from the map as it stands and the record; changes nothing.
		Decision decision(int frame) const;
		/// Whether label frame `frame` holds one channel of unsigned 8-bit labels on the grid of
		/// the image frame it labels (true when either frame is missing). Otherwise the reason is
		/// logged as an error when `log`.
		bool onImageGrid(int frame, bool log = true) const;

		/// Other tools' edits since the panel last saw frame `frame` go into the record; whether
		/// there were any.
		bool takeInOutsideEdits(int frame);
		/// The object label of frame `frame` becomes `label`: the panel's seeds, result background
		/// and accepted background follow it; another tool's object of the old label stays.
		void moveObjectLabel(int frame, int label);
		/// Takes in other tools' edits of frame `frame` and applies the decision: seeds left from
		/// before are no objects, and the object label moves to the decided one. False, with the
		/// reason logged when `log`, for a frame that takes nothing.
		bool decide(int frame, bool log = true);
		/// `decide` for the focused frame.
		bool decideFocused(bool log = true);

		/// A write of the panel's own into frame `frame` (a run, an accept, a seed layout): done
		/// only when the frame is decided writable; the voxels that show another object are kept
		/// whatever `change` does, and the frame as it then stands is what the panel wrote.
		bool write(int frame, const std::function<void()>& change);
		/// `write` of a run's tentative result into frame `frame`: that frame, and no other, takes
		/// its accept.
		bool writeResult(int frame, const std::function<void()>& change);
		/// Accepts the shown result in the focused frame (`convertToLabels` over the whole frame);
		/// the record's objects keep their voxels. False when the frame is refused, or is not the
		/// label frame the result was computed for (the host removed that one, and another frame
		/// now stands in its place in the set).
		bool accept();
		/// After an accept that goes on with the next object: the accepted object joins the
		/// record's objects, its background seeds are removed, and the next object label is
		/// decided (false, with the reason logged, when none is left).
		bool completeObject();
		/// Gives the voxels of frame `frame` where the current object's seeds or tentative marks
		/// cover an object of the record back to that object (before a seed layout).
		void restoreObjectsUnderSeeds(int frame);

		/// A stroke writing `label` (0 erases) opens in frame `frame`: never in a frame off the
		/// image's grid; seeds not in a refused frame; erasing is open (it may lift the refusal).
		/// Keeps what its undo needs; false refuses the stroke.
		bool beginStroke(int frame, int label);
		/// One paint of the open stroke: `change` writes into the label frame `frame` and returns
		/// the box of voxels outside which it left the frame as it was. It runs only while the
		/// stroke is open for that very frame (not one the host put in its place), the set holds it
		/// and it lies on the image's grid; what `change` wrote is taken in at once as the user's.
		/// A frame another tool changed since the stroke's last paint, or one no longer on the
		/// grid, ends the stroke. False when nothing was run.
		bool paint(const std::shared_ptr<SharedImage>& frame, const std::function<Eigen::AlignedBox3i()>& change);
		/// The stroke ended: its frame is decided (other tools' edits taken in).
		void endStroke();
		/// Undo of the last stroke: other tools' edits of its frame are taken in first, then `undo`
		/// (the brush's own undo) takes back the stroke; the objects of the stroke's time get back
		/// the voxels it took back, and the frame is decided. A stroke still being drawn stays
		/// open.
		void undo(const std::function<void()>& undo);
		/// A confirmed Clear of frame `frame`: the user's action covers every voxel; the object label
		/// stays. False (nothing written) for a frame off the image's grid.
		bool clear(int frame);
		/// The panel closes: where its seeds or marks cover an object of the record, the object
		/// gets its voxels back, in every frame on the image's grid. Its other seeds stay.
		void close();

	private:
		using Bytes = TypedImage<uint8_t>;
		/// The record of one label frame.
		struct FrameRecord
		{
			/// The label frame it belongs to, and where the set held it when last looked at.
			std::weak_ptr<SharedImage> frame;
			int index = -1;
			int objectLabel = 1;
			/// The objects (0: none) and the frame as the panel last saw it; empty until read.
			std::vector<uint8_t> objects;
			std::vector<uint8_t> seen;
			/// An object was accepted or another tool's object seen there, so labels 1 and 2 are
			/// objects, not seeds left from before the session.
			bool objectsWritten = false;
		};
		/// The state of a frame before a stroke, for its undo.
		struct StrokeRecord
		{
			/// The frame of the last stroke (passed on to a frame the host puts in its place).
			std::weak_ptr<SharedImage> frame;
			/// The frame the open stroke paints into, never passed on; empty once it ended.
			std::weak_ptr<SharedImage> open;
			int label = 0;
			std::vector<uint8_t> objects;
			/// The open stroke's frame's revision after its last paint (or its start), when the
			/// record had taken in all of the frame: while it holds, nobody else wrote the frame.
			uint64_t revision = 0;
		};

		Bytes* frameBytes(int frame) const;
		/// Where the label set holds `frame` now; -1 when it holds it nowhere.
		int indexOf(const std::shared_ptr<SharedImage>& frame) const;
		/// The record of frame `frame`; null when there is none.
		const FrameRecord* find(int frame) const;
		/// The record of frame `frame`, made when missing (the object label of a fresh panel);
		/// null outside the label set.
		FrameRecord* entry(int frame);
		/// The record of frame `frame` with its objects and seen copy read for the frame's size
		/// (read as a fresh panel reads it when missing or of another size); null without a byte
		/// frame or memory.
		FrameRecord* planes(int frame);
		/// Frame `frame` is read as a fresh panel reads it into `record`: the objects found there,
		/// and the frame as seen. False without memory.
		bool readFrame(int frame, FrameRecord& record);
		/// The objects a fresh panel finds in frame `frame`, into `objects` (when given); returns
		/// the highest label they leave taken (at least the object label + 1), 0 when the frame
		/// holds seeds.
		int readObjects(int frame, int objectLabel, std::vector<uint8_t>* objects) const;
		/// Records point at the frames where the set holds them now (-1 for a frame it no longer
		/// holds); those of frames dropped by everyone go.
		void followFrames();
		/// Calls `take(value, recordVoxel)` for each voxel of frame `frame` (within `box` when
		/// given: voxels, bounds included) that changed since the panel last saw it and marks it
		/// seen; whether any changed, nothing without the frame or its planes.
		template <typename Take>
		std::optional<bool> takeInChangedVoxels(int frame, Take take,
		                                        const std::optional<Eigen::AlignedBox3i>& box = std::nullopt);
		/// What a paint of a stroke (within `box` when given) or a Clear changed in frame `frame` is
		/// the user's: erased voxels leave the record, seeds over an object leave it there.
		void takeInStroke(int frame, const std::optional<Eigen::AlignedBox3i>& box = std::nullopt);
		/// The host put a new frame in place of frame `frame`, `replaced`: the record of `replaced`
		/// (found by the frame itself, as indices go stale with removals) passes to the new one,
		/// which is read now, so that what is written into it afterwards is another tool's (a frame
		/// of another size as a fresh panel reads it, one of the same size as edits of the frame
		/// the panel saw).
		void frameReplaced(int frame, const std::shared_ptr<SharedImage>& replaced);
		/// Without a session: the reason (empty when none) the frame is refused for holding a label
		/// from 252 on other than its object label and background.
		std::string refusalWithoutSession(const Bytes& frame, int i) const;
		/// Why a label frame is not on the image's grid; empty when it is (or either is missing).
		std::string offGridReason(int frame) const;
		/// The frame as it stands is what the panel itself wrote.
		void noteOwnWrite(int frame);
		/// The record's objects as `frame` shows them now: (voxel, label) where the map holds the
		/// record's label.
		std::vector<std::pair<size_t, uint8_t>> shownObjects(int frame) const;
		/// Puts back the shown objects a write changed; logs how many.
		void keepShownObjects(int frame, const std::vector<std::pair<size_t, uint8_t>>& shown);

		InteractiveSegmentationAlgorithm& m_algorithm;
		std::vector<FrameRecord> m_records;
		bool m_running = false;
		/// The connection to the label set's `frameReplaced`.
		std::shared_ptr<SignalConnection> m_replacements;
		StrokeRecord m_stroke;
		/// The label frame the last run's result was written into, once there was a run.
		std::optional<std::weak_ptr<SharedImage>> m_resultFrame;
	};
} // namespace Quorvane
