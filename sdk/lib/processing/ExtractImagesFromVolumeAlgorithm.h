#pragma once
// Cuts the focused volume of an image set into its 2D slices along one axis (see SliceStack for
// the orientation); the output is one image set holding the slices in order.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class ExtractImagesFromVolumeAlgorithm : public Algorithm
	{
	public:
		explicit ExtractImagesFromVolumeAlgorithm(SharedImageSet* volume);
		~ExtractImagesFromVolumeAlgorithm() override;

		/// Exactly one image set.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		Parameter<int> p_axis{"Axis", 2, this};

		/// Status 2 for an axis other than 0, 1, 2 or a set without a CPU frame; 1 when memory fails.
		void compute() override;
		OwningDataList takeOutput() override;

	private:
		SharedImageSet* m_volume;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
