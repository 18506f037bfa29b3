#include "graph/SegmentationAnnotations.h"

#include "sdk/core/Log.h"
#include "sdk/lib/Mesh.h"

namespace Quorvane::SegmentationAnnotations
{
	namespace
	{
		bool noViews(const char* what)
		{
			QV_LOG(Log::Warning, "", std::string("The ") + what + " cannot be shown: the host has no annotation views");
			return false;
		}
	}

	bool addContours(MainWindowBase*, const std::vector<std::vector<Eigen::Vector3d>>&, Data*)
	{
		return noViews("contours");
	}

	bool addMesh(MainWindowBase*, std::unique_ptr<Mesh>, Data*)
	{
		return noViews("mesh");
	}
}
