#include "plugin/SegAlgorithmFactory.h"

namespace Quorvane
{
	SegAlgorithmFactory::SegAlgorithmFactory()
		: AlgorithmFactory("Seg", true)
	{
		// The registration table, in menu order. Each algorithm class adds its row here.
	}
}
