/*
 * Checks a mask against a frame's grid before a pass uses it, and logs a refusal that names both
 * grid sizes where they are known.
 */
#include "interactive/MaskFit.h"

#include "graph/MessageText.h"
#include "sdk/core/Log.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/lib/image/SharedImage.h"

namespace Quorvane::Seg
{
	std::string gridSizeText(const Eigen::Vector3i& d)
	{
		return text(d.x(), "x", d.y(), "x", d.z());
	}

	bool maskFitsFrame(const Mask* mask, const SharedImage& frame, const std::string& maskName,
					   const std::string& frameName, const char* category, const char* action)
	{
		if (!mask || mask->isCompatible(frame))
			return true;
		std::string name = maskName;
		// The size is read from the image of an `ExplicitMask`; for another kind of mask the
		// message gives the name alone.
		if (const auto* explicitMask = dynamic_cast<const ExplicitMask*>(mask))
			name += " (" + gridSizeText(explicitMask->maskImageTyped().descriptor().dimensions()) + ")";
		QV_LOG(Log::Error, category,
			   text("The ", name, " does not fit ", frameName, " (", gridSizeText(frame.descriptor().dimensions()),
					"): nothing is ", action));
		return false;
	}
}
