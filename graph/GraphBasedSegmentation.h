#pragma once
// Random-walker segmentation of one object of a label map. Voxels of the frame's object label L
// are object seeds, voxels of L + 1 background seeds, everything else is solved for. The solve
// runs on copies of the focused frame cut to a box around the seeds; its probability is mapped
// back into a full-size float probability set, and the outline of the region with probability
// of at least 0.5 is marked with 255 in the label map until the result is accepted
// (convertToLabels) or cleared (clearResult). Label values are bytes: L and L + 1 are taken
// modulo 256. The result can also be exported as contours or as a surface mesh.

#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class GraphLaplacianAlgorithm;
	class Mesh;
	class Properties;
	class SharedImage;
	class SharedImageSet;
	template <typename T>
	class TypedImage;

	class GraphBasedSegmentation : public Algorithm
	{
	public:
		/// A closed contour in world coordinates: its first and last points coincide.
		using Contour = std::vector<Eigen::Vector3d>;

		/// Label frames stored with a value scale are rewritten as plain label values.
		GraphBasedSegmentation(SharedImageSet* imageSet, SharedImageSet* labelSet, SharedImageSet* priorSet);
		~GraphBasedSegmentation() override;

		/// Two image sets: an image and a one-channel unsigned 8-bit label map of its grid.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;
		/// Segments the focused frame; the status tells whether a result was produced.
		void compute() override;
		/// A copy of the probability set with "Export Probability", and the surface mesh of the
		/// result with "Export Mesh" (exported with "Export Smoothness" and "Export Resolution").
		OwningDataList takeOutput() override;

		/// Cuts and clamps the copies the solve works on and builds or re-uses the inner solve.
		/// Sets `prepared()` when the inner solve is ready for the current seeds.
		virtual void prepareForComputation();

		/// Writes L and L + 1 from the probability into the current label frame: the whole frame,
		/// or only the box the shown result was solved in. Labels of objects accepted before
		/// (`acceptedObjects`) stay where the label map still holds them.
		void convertToLabels(bool wholeImage);
		/// A full-size float map of the label frame `labels` with the object's own seeds (label L)
		/// at 1 and every other voxel at 0; the last run's map is re-used when it has the frame's
		/// grid. Null when memory runs out.
		std::unique_ptr<SharedImageSet> seedProbabilityMap(const TypedImage<uint8_t>& labels, uint8_t L);
		/// Marks with 255 the outline of the probability's region above one half inside the crop box
		/// of the 8-bit `labelFrame`, only where nothing is painted, accepts it with `autoAccept`,
		/// and warns when the region touches the image border, and when it touches a face of the
		/// crop box inside the image (the result is cut there).
		void markResultOutline(SharedImage& labelFrame);
		/// The warnings the last `compute` logged about its result (cut at the crop box, reaching
		/// the image border), for a panel to show; empty when there were none.
		const std::vector<std::string>& resultWarnings() const { return m_resultWarnings; }
		/// Removes the tentative marks (255) from the current label frame.
		void clearResult();
		/// Whether the probability set may be applied to the focused frame: false (with an error)
		/// when it was computed for another frame.
		bool resultFitsFocusedFrame() const;
		/// Hands the probability set over to the caller; null when there is none.
		std::unique_ptr<SharedImageSet> probabilityImage();
		/// Estimated bytes of a solve down to `minLevel`; 0 before the first preparation.
		uint64_t memoryEstimation(int minLevel) const;

		/// The object label of a frame; 0 for a frame without one.
		int currentObjectLabel(int frame) const { return frameObjectLabel(frame).value_or(0); }
		/// Sets the object label of a frame; frames without an entry are ignored.
		virtual void setCurrentObjectLabel(int label, int frame);
		/// Copies the parameters of `config` into the superpixel settings; null is ignored.
		void setSuperpixelsConfiguration(const Properties* config);

		/// Closed contours of the probability's first plane (at 0.5), evenly spaced at
		/// `exportResolution` (≤ 0: the x spacing), in world coordinates; empty without a result.
		std::vector<Contour> extractSegmentation2D(double smoothness, double exportResolution,
												   bool closeAtImageBorder) const;
		/// Surface of the region of probability above 0.5 in world coordinates, with vertex
		/// normals and edges of about `exportResolution`; null without a result.
		std::unique_ptr<Mesh> extractSegmentation3D(double smoothness, double exportResolution,
													bool closeAtImageBorder) const;

		/// The settings of the solve, of its preparation and of the export; panels and derived
		/// algorithms set them before `compute`.
		struct Settings
		{
			/// Sparse solver of the inner solve, its iteration limit and its tolerance.
			int32_t solverId = 4;
			int32_t solverIterations = 200;
			double solverTolerance = 1e-5;
			/// Edge-weight contrast of the graph.
			double adaptiveness = 100.0;
			/// Pyramid levels of the solve and the finest level solved (1-based).
			int32_t numLevels = 4;
			int32_t minLevel = 1;
			/// Weight of the prior term of the solve.
			double priorWeight = 0.0;
			/// Superpixel graph instead of the pixel graph.
			bool useSuperpixels = false;
			/// Crop to the seeds, with the seed bounding box grown by `cropMargin` of its extent
			/// ("Auto Crop"); off, the whole frame is solved.
			bool autoCrop = true;
			double cropMargin = 0.2;
			/// Clamp the image copy to the display window and level.
			bool clampToDisplayWindow = true;
			/// Box-filter kernel size for the image copy; 0 is off.
			int32_t boxFilterSize = 0;
			/// Timing and crop log lines.
			bool verbose = true;
			/// Run `convertToLabels(true)` at the end of `compute`.
			bool autoAccept = false;
			/// takeOutput returns a copy of the probability set, and the surface mesh of the
			/// result with its smoothness and resolution; the mesh is closed at the image border.
			bool exportProbability = false;
			bool exportMesh = false;
			double exportSmoothness = 1.0;
			double exportResolution = 0.0;
		};

		/// The image (its focused frame is the one worked on), the label map and the optional prior;
		/// none of them owned.
		SharedImageSet* image() const { return imageSet; }
		SharedImageSet* labels() const { return labelSet; }
		SharedImageSet* prior() const { return priorSet; }
		/// Full-size float probability of the last computation; may be null.
		std::unique_ptr<SharedImageSet> probabilitySet;
		Settings settings;

		/// What the last preparation left, read only.
		struct Preparation
		{
			/// The superpixel settings copied into the solve's parameters.
			const Properties& superpixels;
			/// The crop box: its first voxel and its extent in voxels.
			const Eigen::Vector3i& cropOffset;
			const Eigen::Vector3i& cropSize;
			/// The cut copies the inner solve works on; empty before the first preparation.
			const std::shared_ptr<SharedImage>& imageCopy;
			const std::shared_ptr<SharedImage>& labelCopy;
			const std::shared_ptr<SharedImage>& priorCopy;
			/// The inner solve, kept between computations; null before the first preparation.
			const GraphLaplacianAlgorithm* solve;
			/// How many inner solves were built so far: tells a rebuilt solve from a kept one (a
			/// new solve may well take the freed one's address).
			uint64_t solveBuilds;
			/// Whether it left an inner solve ready for the current seeds.
			bool ready;
			/// Window and level of the last clamp of the image copy.
			double window;
			double level;
		};
		Preparation preparation() const;
		/// Sets the box a probability set put in place by the caller applies to in `convertToLabels`.
		void setResultBox(const Eigen::Vector3i& offset, const Eigen::Vector3i& size);

		/// The next `compute` needs a new preparation: the seeds changed under the inner solve.
		void discardPreparation() { m_prepared = false; }

	protected:
		SharedImageSet* imageSet;
		SharedImageSet* labelSet;
		SharedImageSet* priorSet;

		/// The object label of a frame; none for a frame without one.
		virtual std::optional<int32_t> frameObjectLabel(int frame) const;
		/// The objects accepted before in frame `frame` of `voxels` values (0 where none), which
		/// keep their voxels through a run and an accept; null when none are known. Here: the
		/// frame as the last accept left it.
		virtual const uint8_t* acceptedObjects(int frame, size_t voxels) const;
		/// An accept wrote frame `frame`: here its values become the accepted objects.
		virtual void objectsAccepted(int frame);

	private:
		struct FrameToSegment;
		struct CropBox;
		struct FrameCopies;
		struct ClampWindow;

		/// The focused frame with its label and prior frames and its seed labels; false (with an
		/// error where the user can act) when it cannot be segmented.
		bool findFrameToSegment(FrameToSegment& frame) const;
		/// The crop box around the seeds, grown by the crop margin (or the whole frame); false when
		/// there are no seeds.
		bool placeCropBox(const FrameToSegment& frame, CropBox& box) const;
		/// The display window and level the image copy is to be clamped to.
		ClampWindow clampWindow() const;
		/// Whether the inner solve is kept and only takes the new seeds: the kept copies were cut
		/// from the same pixels to the same box under the same window (re-runs while painting stay
		/// cheap).
		bool solveTakesNewSeedsOnly(const FrameToSegment& frame, const CropBox& box, const ClampWindow& window) const;
		/// Hands the inner solve a new cut of the label frame only; false when memory runs out.
		bool updateSeedsOnly(const FrameToSegment& frame, const CropBox& box);
		/// Copies of the image, label and prior frames, cut to the crop box.
		bool cutCopies(const FrameToSegment& frame, const CropBox& box, FrameCopies& copies) const;
		/// Fills non-finite voxels of the image copy, clamps it to the window and smooths it.
		bool conditionImageCopy(std::shared_ptr<SharedImage>& image, const ClampWindow& window) const;
		/// Replaces the inner solve by one on the new copies, and keeps the box and the window
		/// they were cut and clamped to: a preparation that fails before leaves the kept ones
		/// as they were, each describing the copies it kept.
		void rebuildSolve(const FrameToSegment& frame, const CropBox& box, const ClampWindow& window,
						  FrameCopies copies);

		/// The object label L of each frame; its background label is L + 1.
		std::vector<int32_t> m_objectLabels;
		/// The label set as the last accept left it; may be null.
		std::unique_ptr<SharedImageSet> m_acceptedObjects;
		std::unique_ptr<Properties> m_superpixelsConfig;
		std::shared_ptr<SharedImage> m_imageCopy;
		std::shared_ptr<SharedImage> m_labelCopy;
		/// The prior cut like the image; the inner solve refers to it.
		std::shared_ptr<SharedImage> m_priorCopy;
		/// The frame index and the revisions of the image and prior frames the copies were cut
		/// from: a re-run keeps the copies only while that frame still holds the same pixels.
		int m_copiedFrame = -1;
		uint64_t m_copiedImageRevision = 0;
		uint64_t m_copiedPriorRevision = 0;
		Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_cropSize = Eigen::Vector3i::Zero();
		/// The box of the shown result: a later preparation moves the crop box to the seeds of the
		/// next run, while an accept applies the result where it was solved.
		Eigen::Vector3i m_resultOffset = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_resultSize = Eigen::Vector3i::Zero();
		double m_lastWindow = 0.0;
		double m_lastLevel = 0.0;
		std::unique_ptr<GraphLaplacianAlgorithm> m_graphAlgorithm;
		uint64_t m_solveBuilds = 0;
		bool m_prepared = false;
		/// The frame the probability set was computed for, and the revision of its probability
		/// frame then; a probability set put in place otherwise has another revision and no frame.
		int m_resultFrame = -1;
		uint64_t m_resultRevision = 0;
		std::vector<std::string> m_resultWarnings;
	};
}
