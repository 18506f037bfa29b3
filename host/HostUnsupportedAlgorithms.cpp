/*
 * Two look-ups by exact algorithm id, both answering with a phrase that follows the id in a
 * message and with an empty string when there is nothing to object. The first covers algorithms
 * with no result to give from the command line; the second covers those that run once a label map
 * of seeds is among the inputs.
 */
#include "host/HostUnsupportedAlgorithms.h"

#include <array>
#include <utility>

namespace Quorvane::Host
{
	std::string whyNotRunnableFromHost(const std::string& id)
	{
		// The array size must match the rows: spare entries would hold null pointers, which must
		// not be compared with a string.
		static const std::array<std::pair<const char*, const char*>, 7> reasons = {{
			{"Seg.Labeling", "it labels interactively in its panel and computes nothing from the command line"},
			{"Seg.LabelMapIsolineRenderer",
			 "it draws label outlines in the views of its panel and computes nothing from the command line"},
			{"Seg.StructuresView",
			 "it presents the label maps' structures in its panel and computes nothing from the command line"},
			{"Seg.LineToIsosurfaceIntersection", "its line is drawn in a view; no setting holds it"},
			{"Seg.SplineLabelPainter", "the points of its spline are placed in a view; no setting holds them"},
			{"Seg.FitShape", "the shape it fits is kept for its panel; it produces no data the host can write"},
			{"Seg.LabelToFrameBasedPointCloud",
			 "it needs a tracked image set (frames with tracking poses), which no file reader makes"},
		}};
		for (const auto& [unsupported, why] : reasons)
			if (id == unsupported)
				return why;
		// An id missing from the table, even a misspelt one, counts as runnable here.
		return {};
	}

	std::string whatHostRunNeeds(const std::string& id, bool withLabelMap)
	{
		// Their seeds are painted in the panel; from the command line they come as a label map.
		for (const char* seeded : {"Seg.InteractiveSegmentation", "Seg.InteractiveSegmentationWatershed"})
			if (id == seeded && !withLabelMap)
				return "needs a label map of seeds (--labels FILE) from the command line; without one it works only "
					   "interactively in its panel";
		return {};
	}
}
