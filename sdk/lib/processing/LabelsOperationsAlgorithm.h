#pragma once
// Combines label maps of one geometry voxel by voxel into a new label map. Operation 0 (union)
// keeps, per voxel, the non-zero value of whichever input has one; where several inputs hold
// non-zero values the largest wins.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class LabelsOperationsAlgorithm : public Algorithm
	{
	public:
		enum Operation : int
		{
			Union = 0
		};

		explicit LabelsOperationsAlgorithm(std::vector<SharedImageSet*> labelMaps);
		~LabelsOperationsAlgorithm() override;

		/// One or more image sets and nothing else.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		int operation = Union;

		/// Status 2 when the inputs are not unsigned 8-bit label maps of equal frame counts and
		/// frame sizes, or the operation is unknown; the result is a copy of the first input's frames
		/// with the combined values.
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		std::vector<SharedImageSet*> m_labelMaps;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
