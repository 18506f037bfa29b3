#pragma once
// Dense optical flow between consecutive frames of a 2D image sequence (OpenCV's Farnebäck
// method). Frame k of the output is a two-channel float image of the input's frame size holding,
// per pixel, the displacement (x, y) in millimetres of the frame's spacing: from frame k to frame
// k + 1, or with "computeReversed" from frame k + 1 back to frame k (sampled at a pixel of frame
// k + 1 it points to where that content lies in frame k).

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class OpticalFlowAlgorithm : public Algorithm
	{
	public:
		explicit OpticalFlowAlgorithm(SharedImageSet* images);
		~OpticalFlowAlgorithm() override;

		/// One image set of at least two 2D frames.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		Parameter<bool> p_computeReversed{"computeReversed", false, this};
		Parameter<double> p_pyramidScale{"pyramidScale", 0.5, this};
		Parameter<int> p_levels{"levels", 4, this};
		Parameter<int> p_windowSize{"windowSize", 21, this};
		Parameter<int> p_iterations{"iterations", 5, this};
		Parameter<int> p_polyN{"polyN", 7, this};
		Parameter<double> p_polySigma{"polySigma", 1.5, this};

		/// Status 2 for fewer than two frames, frames that are not 2D single-channel images of one
		/// size, or settings outside their ranges; 7 when cancelled.
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		SharedImageSet* m_images;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
