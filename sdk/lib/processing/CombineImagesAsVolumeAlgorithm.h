#pragma once
// Stacks 2D images of one size and element type into a volume along one axis (the inverse of
// ExtractImagesFromVolumeAlgorithm on the same axis).

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class CombineImagesAsVolumeAlgorithm : public Algorithm
	{
	public:
		/// `sliceSpacing` > 0 gives the spacing across the slices, otherwise "Slice spacing" does.
		CombineImagesAsVolumeAlgorithm(std::vector<std::shared_ptr<SharedImage>> slices, double sliceSpacing);
		~CombineImagesAsVolumeAlgorithm() override;

		/// One image set of 2D frames, stacked in order.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		Parameter<int> p_axis{"Axis", 2, this};
		/// Spacing across the slices; 0 or less means 1.
		Parameter<double> p_sliceSpacing{"Slice spacing", 0.0, this};

		/// Status 2 when the slices differ in size or type, or the axis is not 0, 1 or 2.
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		std::vector<std::shared_ptr<SharedImage>> m_slices;
		double m_sliceSpacing;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
