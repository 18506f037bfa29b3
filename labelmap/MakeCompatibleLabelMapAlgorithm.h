#pragma once
// Creates an empty label map that fits an image, or completes a given one in place.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class MakeCompatibleLabelMapAlgorithm : public Algorithm
	{
	public:
		MakeCompatibleLabelMapAlgorithm(SharedImageSet& image, SharedImageSet* labelMap);
		~MakeCompatibleLabelMapAlgorithm() override;

		/// One image set (a label map will be made), or an image set followed by a label map that
		/// passes the relaxed compatibility test.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 1 when a given label map does not pass the relaxed test (nothing changes).
		void compute() override;
		/// The new label map, once; empty when a given label map was completed.
		OwningDataList takeOutput() override;

	private:
		SharedImageSet& m_image;
		SharedImageSet* m_labelMap;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
