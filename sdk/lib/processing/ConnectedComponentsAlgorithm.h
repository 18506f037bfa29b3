#pragma once
// Keeps the connected components of the non-zero voxels of every frame of an image set that are
// at least "Minimum Size" voxels large, and of those only the "Keep Largest" largest ones (0 keeps
// all). The output is one image set of unsigned 8-bit masks, 1 on kept components and 0 elsewhere.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/processing/ConnectivityAnalysis.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class ConnectedComponentsAlgorithm : public Algorithm
	{
	public:
		explicit ConnectedComponentsAlgorithm(SharedImageSet* input);
		~ConnectedComponentsAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setMinimumComponentSize(int voxels) { m_minimumSize.setValue(voxels); }
		void setNumberOfLargestComponents(int count) { m_keepLargest.setValue(count); }
		void setConnectivity(int connectivity) { m_connectivity.setValue(connectivity); }

		void compute() override;
		OwningDataList takeOutput() override;

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
		Parameter<int> m_minimumSize{"Minimum Size", 1, this};
		Parameter<int> m_keepLargest{"Keep Largest", 0, this};
		Parameter<int> m_connectivity{"Connectivity", ConnectivityAnalysis::Faces, this};
	};
}
