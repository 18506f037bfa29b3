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
		/// Sets `prepared` when the inner solve is ready for the current seeds.
		virtual void prepareForComputation();

		/// Writes L and L + 1 from the probability into the current label frame: the whole frame,
		/// or only the box the shown result was solved in. Labels of objects accepted before (kept
		/// in `labelSnapshot`, one frame each) stay where the label map still holds them.
		void convertToLabels(bool wholeImage);
		/// A full-size float map of the label frame `labels` with the object's own seeds (label L)
		/// at 1 and every other voxel at 0; the last run's map is re-used when it has the frame's
		/// grid. Null when memory runs out.
		std::unique_ptr<SharedImageSet> seedProbabilityMap(const TypedImage<uint8_t>& labels, uint8_t L);
		/// Marks with 255 the outline of the probability's region above one half inside the crop box
		/// of the 8-bit `labelFrame`, only where nothing is painted, accepts it with `autoAccept`,
		/// and warns when the region touches the image border.
		void markResultOutline(SharedImage& labelFrame);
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
		int currentObjectLabel(int frame) const;
		/// Sets the object label of a frame; frames without an entry are ignored.
		void setCurrentObjectLabel(int label, int frame);
		/// Copies the parameters of `config` into `superpixelsConfig`; null is ignored.
		void setSuperpixelsConfiguration(const Properties* config);

		/// Closed contours of the probability's first plane (at 0.5), evenly spaced at
		/// `exportResolution` (≤ 0: the x spacing), in world coordinates; empty without a result.
		std::vector<Contour> extractSegmentation2D(double smoothness, double exportResolution,
												   bool closeAtImageBorder) const;
		/// Surface of the region of probability above 0.5 in world coordinates, with vertex
		/// normals and edges of about `exportResolution`; null without a result.
		std::unique_ptr<Mesh> extractSegmentation3D(double smoothness, double exportResolution,
													bool closeAtImageBorder) const;

		SharedImageSet* imageSet;
		SharedImageSet* labelSet;
		SharedImageSet* priorSet;
		std::unique_ptr<SharedImageSet> probabilitySet;
		std::unique_ptr<SharedImageSet> labelSnapshot;
		std::vector<int32_t> objectLabels;
		std::shared_ptr<SharedImage> imageCopy;
		std::shared_ptr<SharedImage> labelCopy;
		/// The prior cut like the image; the inner solve refers to it.
		std::shared_ptr<SharedImage> priorCopy;
		/// The frame index and the revisions of the image and prior frames the copies were cut
		/// from: a re-run keeps the copies only while that frame still holds the same pixels.
		int copiedFrame = -1;
		uint64_t copiedImageRevision = 0;
		uint64_t copiedPriorRevision = 0;
		Eigen::Vector3i cropOffset = Eigen::Vector3i::Zero();
		Eigen::Vector3i cropSize = Eigen::Vector3i::Zero();
		/// The box of the shown result: a later preparation moves the crop box to the seeds of the
		/// next run, while an accept applies the result where it was solved.
		Eigen::Vector3i resultOffset = Eigen::Vector3i::Zero();
		Eigen::Vector3i resultSize = Eigen::Vector3i::Zero();
		double cropMargin = 0.2;
		bool verbose = true;
		std::unique_ptr<GraphLaplacianAlgorithm> graphAlgorithm;
		/// How many inner solves were built so far: tells a rebuilt solve from a kept one (a new
		/// solve may well take the freed one's address).
		uint64_t solveBuilds = 0;
		int32_t solverId = 4;
		int32_t solverIterations = 200;
		double solverTolerance = 1e-5;
		bool autoCrop = true;
		double adaptiveness = 100.0;
		int32_t numLevels = 4;
		int32_t minLevel = 1;
		bool exportProbability = false;
		bool clampToDisplayWindow = true;
		double lastWindow = 0.0;
		double lastLevel = 0.0;
		bool autoAccept = false;
		double priorWeight = 0.0;
		int32_t boxFilterSize = 0;
		bool useSuperpixels = false;
		std::unique_ptr<Properties> superpixelsConfig;
		/// Whether the last preparation left an inner solve ready for the current seeds.
		bool prepared = false;
		/// The frame the probability set was computed for, and the revision of its probability
		/// frame then; a probability set put in place otherwise has another revision and no frame.
		int resultFrame = -1;
		uint64_t resultRevision = 0;

		/// The mesh export of takeOutput and its settings; the mesh is closed at the image border.
		bool exportMesh = false;
		double exportSmoothness = 1.0;
		double exportResolution = 0.0;
	};
}
