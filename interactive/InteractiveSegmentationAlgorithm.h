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

		/// The tentative result becomes object label L and background L + 1 in the whole frame;
		/// objects accepted before keep the voxels that are still theirs (see
		/// `followLabelMapEdits`).
		void acceptSegmentation();
		/// Brings the record of accepted objects (the label snapshot of the last accept) of the
		/// focused frame in line with the label map: a voxel that is 0 now was cleared or erased
		/// and no longer belongs to the object it held; a voxel that holds another object's label
		/// belongs to it. Seeds and tentative marks painted over an accepted object leave the
		/// record alone, so that the accept gives the object its voxels back. The panel calls it
		/// after every edit that may clear voxels, before new seeds can cover them.
		void followLabelMapEdits();
		/// For a label map that already holds objects when a panel opens on it (labels other than
		/// a frame's object label L, L + 1 and the tentative mark): each such frame's object label
		/// moves past every label it holds, and the record of accepted objects takes the map as it
		/// stands, so that the accepts leave those objects their voxels and labels. A map holding
		/// only these labels, or an algorithm that accepted a result already, is left as it is.
		void adoptObjectsInLabelMap();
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
		/// The highest label of frame `frame` of the label set when an object in it leaves no
		/// object label above its own: a label from 252 on that is neither the frame's object
		/// label, its background nor the tentative mark. 0 when there is none (or no frame).
		/// Decided from what the frame holds now, so a clear or an erasure lifts it.
		int labelLeavingNoObjectLabel(int frame) const;
		/// Whether seeds may be written into the focused frame: false, with the error logged,
		/// when its objects leave no object label above theirs. Every seed layout asks it first.
		bool seedsAllowed() const;
		/// `seedsAllowed`, and the status Error when it refuses: a run asks it first.
		bool objectLabelLeft();

	private:
		static void objectLabelMissingMessage(int frame, int highest);

		bool m_labelsGiven;
		std::unique_ptr<LabelingAlgorithm> m_labeling;
		std::unique_ptr<SharedImageSet> m_ownedLabels;
		std::mutex m_solverLock;
	};
}
