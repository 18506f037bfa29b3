#pragma once
// The random-walker segmentation made for a user who paints seeds and re-runs it many times: the
// solver settings are fixed for interactive use, the run is refused when every voxel is already
// labelled, per-label statistics come from an owned labeling algorithm, and the seeds of the
// focused label frame can be replaced by a complete layout from a model prediction, a surface
// mesh, a closed 2D contour or a diameter drawn across an object in 3D.

#include "graph/GraphBasedSegmentation.h"
#include "interactive/InteractivePanelGate.h"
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

		/// Replaces the label set of the algorithm and of its statistics. Without a given label
		/// set the algorithm owns the new one (and destroys the one it owned before).
		void setLabels(SharedImageSet* labels);
		/// Makes `labels` the label set, owned by the algorithm from now on (a replacement for a
		/// given label set that the host deleted).
		void adoptLabels(std::unique_ptr<SharedImageSet> labels);
		/// Whether the constructor was given the label set (else the algorithm owns it).
		bool labelsGiven() const { return m_labelsGiven; }

		/// The tentative result becomes object label L and background L + 1 in the whole frame of
		/// the focused image, through the panel's gate: the objects of its record keep their
		/// voxels, and a frame refused now takes nothing (false).
		bool acceptSegmentation();
		/// The gate every write of the panel into the label map passes, with the session's record
		/// (the object label of each frame among it).
		InteractivePanelGate& gate() { return *m_gate; }
		/// Sets the object label of a label frame in the gate's record; frames outside the label
		/// set are ignored.
		void setCurrentObjectLabel(int label, int frame) override;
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
		/// The object label from the gate's record; none outside the label set.
		std::optional<int32_t> frameObjectLabel(int frame) const override;
		/// While a session runs, the objects of the gate's record, which an accept leaves as they
		/// are; otherwise those the last accept left.
		const uint8_t* acceptedObjects(int frame, size_t voxels) const override;
		void objectsAccepted(int frame) override;
		/// The image set and label set (null for an image alone) that createCompatible accepts.
		static bool compatibleInputs(const DataList& data, SharedImageSet** image, SharedImageSet** labels);
		/// The object label of the focused frame of the image set.
		int focusedObjectLabel() const;

	public:
		/// Whether seeds may be written into the focused frame: the gate's decision on it, its
		/// error logged when it refuses. Every seed layout asks it first.
		bool seedsAllowed();
		/// `seedsAllowed`, and the status Error when it refuses (InvalidInput for a label frame
		/// off the image's grid): a run asks it first.
		bool objectLabelLeft();

	private:
		bool m_labelsGiven;
		std::unique_ptr<LabelingAlgorithm> m_labeling;
		std::unique_ptr<SharedImageSet> m_ownedLabels;
		std::unique_ptr<InteractivePanelGate> m_gate;
		std::mutex m_solverLock;
	};
}
