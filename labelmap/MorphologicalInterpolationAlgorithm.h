#pragma once
// Intermediate binary masks between two binary 2D masks, as if the first shape morphed into the
// second: the masks are aligned by their centroids, their overlap is grown back into each mask
// step by step, the two growth sequences are blended into one sequence from the first shape to
// the second, and evenly spaced frames around its middle are taken, each moved back part of the
// way towards the place of the mask it is closer to.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class MorphologicalInterpolationAlgorithm : public Algorithm
	{
	public:
		struct LabelMapAlignmentResult
		{
			std::shared_ptr<SharedImage> alignedFirst;
			std::shared_ptr<SharedImage> alignedSecond;
			/// 1 where both aligned masks are non-zero (plus the seeds of unpartnered components).
			std::unique_ptr<SharedImage> intersection;
			std::uint64_t intersectionSize = 0;
			/// Centroid difference used for the alignment, in millimetres along the image axes.
			Eigen::Vector3d displacement = Eigen::Vector3d::Zero();
		};

		MorphologicalInterpolationAlgorithm(SharedImageSet* first, SharedImageSet* second);
		~MorphologicalInterpolationAlgorithm() override;

		/// Two one-frame LABEL sets of equal 2D unsigned 8-bit single-channel frames.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 success; 1 for missing or unequal inputs, settings below 1, or masks that are
		/// not binary or empty.
		void compute() override;
		/// "Intersection", the growth and blend sequences (with "outputDebug"), then "Interpolated".
		OwningDataList takeOutput() override;

		/// The "numInterpolations" intermediate masks from the first towards the second mask.
		std::unique_ptr<SharedImageSet> interpolate(const SharedImage& first, const SharedImage& second);
		std::unique_ptr<LabelMapAlignmentResult> computeInitialIntersection(const SharedImage& first,
																			const SharedImage& second) const;
		/// The image's content moved by −v (millimetres along the image axes), on the grid of the
		/// reference's focused frame, nearest pixel; null without a reference frame.
		std::shared_ptr<SharedImage> applyDisplacement(const std::shared_ptr<SharedImage>& image, const Eigen::Vector3d& v,
													   const SharedImageSet* reference) const;

		/// Whether the last interpolation's growth stopped short of part of a mask.
		bool growthStopped() const { return m_growthStopped; }
		/// Whether `compute` warns when the growth stops short (on by default); off for a caller
		/// that runs many interpolations and says it once for all.
		void setWarnsOfStoppedGrowth(bool warns) { m_warnsOfStoppedGrowth = warns; }
		static constexpr const char* stoppedGrowthWarning = "The growth cannot reach every pixel of the mask; it stops";

		Parameter<int> p_numInterpolations{"numInterpolations", 1, this};
		Parameter<int> p_morphoKernelSize{"morphoKernelSize", 3, this};
		Parameter<bool> p_outputDebug{"outputDebug", false, this};

	private:
		SharedImageSet* m_first;
		SharedImageSet* m_second;
		std::unique_ptr<SharedImageSet> m_intersection;
		std::unique_ptr<SharedImageSet> m_sequenceToFirst;
		std::unique_ptr<SharedImageSet> m_sequenceToSecond;
		std::unique_ptr<SharedImageSet> m_blendSequence;
		std::unique_ptr<SharedImageSet> m_interpolated;
		bool m_growthStopped = false;
		bool m_warnsOfStoppedGrowth = true;
	};
}
