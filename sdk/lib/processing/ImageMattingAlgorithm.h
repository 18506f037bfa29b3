#pragma once
// Refines a label map along the edges of its image by alpha matting. For each label value of a
// slice a trimap is made: voxels deeper than half of "patchSize" inside the label are sure
// foreground, those as far outside sure background, and the band between them is solved by
// information-flow matting on the image (intensities normalised to [0, 1]). The matting runs on the
// slice scaled down to "workingSize" pixels along its longer side (0: full size); the matte is
// then scaled back and smoothed "numFilterings" times by a guided filter on the full-size
// image with "smoothness" as its regulariser. Each voxel takes the label whose matte is largest
// when that matte is at least one half, else 0.
//
// Keys: "inPlace", "workingSize", "patchSize", "smoothness", "numFilterings". In place the label
// frames are rewritten; otherwise the output is a new label map "Labels" with the refined labels,
// followed by a float set "Alpha" holding the largest matte per voxel.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/Progress.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class ImageMattingAlgorithm : public Algorithm
	{
	public:
		/// Neither set is owned. The label set holds either one frame per image frame, or a single
		/// frame for the image's focused frame.
		ImageMattingAlgorithm(SharedImageSet* image, SharedImageSet* labels);
		~ImageMattingAlgorithm() override;

		/// An image set and a label map (modality LABEL) whose frames lie on the image's grids.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setInPlace(bool inPlace) { p_inPlace.setValue(inPlace); }
		bool inPlace() const { return p_inPlace.value; }
		void setParameters(int workingSize, int patchSize, float smoothness, int iterations);

		/// Status 2 (logged, saying what differs) for label frames off the image frames' grids
		/// (dimensions, spacing, origin or orientation) or not unsigned 8-bit, for image frames with no finite voxel, and for a label map that gives no trimap:
		/// no labelled voxel (no foreground) or every voxel of one label (no background).
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		/// Why the (image frame, label frame) pairs cannot be refined; empty when they can.
		std::string refusalFor(const std::vector<std::pair<int, int>>& frames) const;
		/// Advances `task` by one step per slice refined.
		bool refineFrame(int imageFrame, int labelFrame, SharedImageSet* alpha, SharedImageSet* refined,
						 Progress::Task& task);

		SharedImageSet* m_image;
		SharedImageSet* m_labels;
		std::unique_ptr<SharedImageSet> m_refined;
		std::unique_ptr<SharedImageSet> m_alpha;
		Parameter<bool> p_inPlace{"inPlace", false, this};
		Parameter<int> p_workingSize{"workingSize", 100, this};
		Parameter<int> p_patchSize{"patchSize", 21, this};
		Parameter<double> p_smoothness{"smoothness", 0.01, this};
		Parameter<int> p_iterations{"numFilterings", 1, this};
	};
}
