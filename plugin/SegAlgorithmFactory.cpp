#include "plugin/SegAlgorithmFactory.h"

#include "labelmap/LabelStatisticsAlgorithm.h"
#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"
#include "labelmap/LabelToMeshAlgorithm.h"

namespace Quorvane
{
	SegAlgorithmFactory::SegAlgorithmFactory()
		: AlgorithmFactory("Seg", true)
	{
		// The registration table, in menu order. Each algorithm class adds its row here.
		registerAlgorithm<LabelToFrameBasedPointCloudAlgorithm>("LabelToFrameBasedPointCloud",
																"Segmentation;Extract Frame Based Point Cloud");
		registerAlgorithm<LabelToMeshAlgorithm>("LabelToMesh", "Segmentation;Extract Mesh");
		registerAlgorithm<LabelStatisticsAlgorithm>("LabelStatistics", "Segmentation;Statistics");
	}
}
