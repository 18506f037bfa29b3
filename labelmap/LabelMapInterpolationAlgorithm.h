#pragma once
// Fills the unlabelled slices of a sparsely labelled label map: between every two labelled slices
// each label that both carry is morphed from one to the other (MorphologicalInterpolationAlgorithm)
// and the intermediate shapes fill the slices between. A volume is processed as a stack of slices
// along each axis and the three results are merged; a 2D sequence once, frame by frame. The result
// is a new label map "Interpolation"; the input is never changed.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class LabelMapInterpolationAlgorithm : public Algorithm
	{
	public:
		explicit LabelMapInterpolationAlgorithm(SharedImageSet* labelMap);
		~LabelMapInterpolationAlgorithm() override;

		/// One LABEL set of single-channel unsigned 8-bit images: one volume or several 2D frames.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 success, 1 otherwise (the previous output then stays).
		void compute() override;
		OwningDataList takeOutput() override;

		Parameter<int> p_numInterpolationsPerStep{"numInterpolationsPerStep", 1, this};
		Parameter<int> p_morphoKernelSize{"morphoKernelSize", 3, this};

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
