#pragma once
// The random-walker segmentation made for a user who paints seeds and re-runs it many times: the
// solver settings are fixed for interactive use, the run is refused when every voxel is already
// labelled, per-label statistics come from an owned labeling algorithm, and the seeds of the
// focused label frame can be replaced by a complete layout from a model prediction, a surface
// mesh, a closed 2D contour or a diameter drawn across an object in 3D.

#include "graph/GraphBasedSegmentation.h"
#include "sdk/lib/algorithm/Progress.h"

#include <Eigen/Core>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class LabelingAlgorithm;
	class Mesh;
	class SharedImage;
	class SharedImageSet;

	class InteractiveSegmentationAlgorithm : public GraphBasedSegmentation
	{
	public:
		/// Without a label set the algorithm owns whatever label set it is later given.
		InteractiveSegmentationAlgorithm(SharedImageSet& image, SharedImageSet* labels, SharedImageSet* prior);
		~InteractiveSegmentationAlgorithm() override;

		/// Only image sets: an image alone (at least one frame), or an image and a label set of the
		/// same frame count whose frames are one-channel unsigned 8-bit on the image frames' grids
		/// (same voxels and the same place in the world).
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Runs the random walker with the interactive solver settings; status 1 (and the
		/// inverted label frame as probability) when no voxel is left unlabelled.
		void compute() override;
		/// Brings the focused frames' CPU copies up to date (painting happens on the GPU), then
		/// prepares the crop box and the cut copies.
		void prepareForComputation() override;

		SharedImageSet* image() const { return imageSet; }
		SharedImageSet* labels() const { return labelSet; }
		/// Replaces the label set of the algorithm and of its statistics. Without a given label
		/// set the algorithm owns the new one (and destroys the one it owned before).
		void setLabels(SharedImageSet* labels);
		/// Makes `labels` the label set, owned by the algorithm from now on (a replacement for a
		/// given label set that the host deleted).
		void adoptLabels(std::unique_ptr<SharedImageSet> labels);
		/// Whether the constructor was given the label set (else the algorithm owns it).
		bool labelsGiven() const { return m_labelsGiven; }

		/// The tentative result becomes object label L and background L + 1 in the whole frame of
		/// the focused image; the objects of the record keep their voxels. Decided first from the
		/// frame as it stands (`decideFrame`): a frame refused now takes nothing, and false.
		bool acceptSegmentation();
		/// After an accept that goes on with the next object: the accepted object joins the
		/// record's objects, its background seeds are removed, and the frame's next object label
		/// is decided (false, with the reason logged, when no object label is left).
		bool completeObject();
		/// Starts the record of a session on the label map as it stands. Objects a frame holds
		/// (labels other than its object label L, L + 1 and the tentative mark) are the record's
		/// objects: the frame's object label moves past every label they hold, or, with no label
		/// left above them, the frame is refused. A frame holding only labels 1 and 2 holds seeds.
		void adoptObjectsInLabelMap();
		/// The one decision of the session for frame `frame`, taken from the map as it stands at
		/// every run, accept, stroke and seed layout: voxels changed since the algorithm last saw
		/// the frame were written by another tool (an object of their label, or none where
		/// erased); the frame's object label becomes the one a fresh panel would pick over the
		/// record's objects, never below the label in use (the current seeds, result and accepted
		/// background follow it); false, with the reason logged when `log`, when an object holds a
		/// label from 252 on and no object label is left above it.
		bool decideFrame(int frame, bool log = true);
		/// The brush of the panel (or a clear) changed frame `frame`: an erased voxel no longer
		/// belongs to an object, seeds painted over an object leave it in the record.
		void takeInOwnEdits(int frame);
		/// The frame as it stands is what the algorithm itself wrote into it.
		void noteOwnWrite(int frame);
		/// What an undo of a stroke needs of the record: the frame, its object label and its
		/// objects before the stroke.
		struct UndoRecord
		{
			int frame = -1;
			int label = 0;
			std::vector<uint8_t> objects;
		};
		UndoRecord recordForUndo(int frame) const;
		/// A stroke was taken back: the voxels the undo changed (against `before`, the frame just
		/// before it) get the record's objects of the time of the stroke, and seeds given back with
		/// the object label of that time take the current one.
		void takeInUndo(const UndoRecord& record, const std::vector<uint8_t>& before);
		/// An undo the brush is about to make on its own (its keyboard shortcut): other tools' edits
		/// of the frame are taken in, the frame as it then stands is kept, and the next decision
		/// takes the undo in with `takeInUndo`.
		void undoStarting(const UndoRecord& record);
		/// The frame's values now, for `takeInUndo`; empty without an 8-bit frame.
		std::vector<uint8_t> frameValues(int frame) const;
		/// Gives the voxels of `labelFrame` (a frame of the label set) where seeds or tentative
		/// marks of the current object cover an accepted object back to that object, as the record
		/// of accepted objects holds it. A seed layout calls it before it rewrites the seeds, so
		/// that its unlabelled band does not read as the object being erased.
		void restoreAcceptedUnderSeeds(SharedImage* labelFrame);
		/// Per-label statistics of a label frame (size, mean, deviation, minimum, maximum, ratio).
		std::vector<std::vector<double>> getStatistics(const SharedImage* labelFrame) const;
		/// Whether the model algorithm of the machine-learning plug-in is available.
		bool isPredictionAvailable() const;

		/// Seeds from the model of a configuration file: probability ≥ threshold is the object;
		/// object seeds `inMargin` label pixels inside it, background seeds `outMargin` outside.
		/// False, with the label frame unchanged, when no model ran or nothing was predicted.
		bool initFromPrediction(const std::string& configPath, int inMargin, int outMargin, float threshold);
		/// Replaces the seeds of the focused label frame: L (the current object label) where the
		/// map eroded by `inMargin` is set, L + 1 where the map dilated by `outMargin` is not, 0 in
		/// the band between; labels of objects accepted before stay. False (frame unchanged)
		/// without a map, an empty map or when a step fails.
		bool convertBinaryMapToNarrowBandLabels(const SharedImageSet* map, int inMargin, int outMargin,
												Progress::Task* task = nullptr);
		/// Seeds L / L + 1 within `width / 2` millimetres inside / outside a closed surface.
		bool initFromSegmentation(const Mesh* mesh, double width);
		/// Seeds L inside and L + 1 outside a closed contour (world points) in a 2D label frame,
		/// leaving a band of `width` millimetres around the contour unlabelled.
		void convertContourToLabels2D(const std::vector<Eigen::Vector3d>& points, SharedImage* labelFrame,
									  double width);
		/// Seeds from a diameter (two world points) across a roughly round object in 3D: a thin
		/// spindle of L along it, L + 1 outside the sphere of radius √1.4 r.
		void convertDiameterToLabels3D(const std::vector<Eigen::Vector3d>& points, SharedImage* labelFrame);

	protected:
		/// The image set and label set (null for an image alone) that createCompatible accepts.
		static bool compatibleInputs(const DataList& data, SharedImageSet** image, SharedImageSet** labels);
		/// The object label of the focused frame of the image set.
		int focusedObjectLabel() const;

	public:
		/// Whether seeds may be written into the focused frame: `decideFrame` of it, its error
		/// logged when it refuses. Every seed layout asks it first.
		bool seedsAllowed();
		/// `seedsAllowed`, and the status Error when it refuses (InvalidInput for a label frame
		/// off the image's grid): a run asks it first.
		bool objectLabelLeft();
		/// Whether label frame `frame` holds one channel of unsigned 8-bit labels on the grid of
		/// the image frame it labels (true when either frame is missing): the host may put any
		/// frame in the set's place, and the panel reads seeds from and writes into no other.
		/// Otherwise the reason is logged as an error when `log`.
		bool labelFrameOnImageGrid(int frame, bool log = true) const;

	private:
		static void objectLabelMissingMessage(int frame, int highest);

		bool m_labelsGiven;
		std::unique_ptr<LabelingAlgorithm> m_labeling;
		std::unique_ptr<SharedImageSet> m_ownedLabels;
		/// The label set as the algorithm last saw it (after its own writes and decisions): what
		/// differs from it now was written by another tool. `labelSnapshot` holds the objects.
		std::unique_ptr<SharedImageSet> m_seen;
		/// Per frame: the session wrote or saw an object there (an accept, another tool's label),
		/// so labels 1 and 2 are objects, not seeds left from before the session.
		std::vector<bool> m_objectsWritten;
		/// A panel started a session (`adoptObjectsInLabelMap`): without one the caller's edits
		/// of the map are its seeds, and only the refusal is decided.
		bool m_session = false;
		/// An undo announced by `undoStarting`, with the frame before it.
		std::optional<UndoRecord> m_pendingUndo;
		std::vector<uint8_t> m_beforePendingUndo;
		/// Without a session: true unless the frame holds a label from 252 on other than its
		/// object label and background (the error logged when `log`).
		bool refusedWithoutSession(const TypedImage<uint8_t>& frame, int i, bool log) const;
		/// Makes the record and the seen copy when missing or of another frame count, and the
		/// planes of a frame whose size changed; false when there is no label set or no memory
		/// for them. A frame made anew is read as a fresh panel reads it (`readObjects`).
		bool ensureRecord();
		/// Plane `record` of frame `frame` becomes the objects a fresh panel finds there (none
		/// without a session); returns the highest label they leave taken (their highest label,
		/// at least the frame's object label + 1), 0 when the frame holds only seeds.
		int readObjects(int frame, uint8_t* record) const;
		/// The object label of frame `frame` becomes `label`: the voxels of the current seeds,
		/// result background and accepted background follow it.
		void relabelCurrentObject(int frame, int label);
		std::mutex m_solverLock;
	};
}
