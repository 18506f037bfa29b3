#pragma once
// The algorithm behind manual labeling. It computes nothing itself: it carries the image set being
// labelled, the label set that receives the labels (or none, for the panel to create one) and an
// optional table of class names, and reports per-label statistics of a label frame.

#include "sdk/lib/algorithm/Algorithm.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class LabelingAlgorithm : public Algorithm
	{
	public:
		/// A label set stored with a value shift or scale is rewritten to shift 0 and scale 1.
		LabelingAlgorithm(SharedImageSet& image, SharedImageSet* labels = nullptr,
						  std::unique_ptr<std::map<std::string, int>> classNames = nullptr);
		~LabelingAlgorithm() override;

		/// An image set alone (with at least one frame), or an image set and a label set of
		/// modality LABEL whose unsigned 8-bit frames lie on the image frames' grids.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Does nothing; the status is left as it is.
		void compute() override;

		/// Per-label statistics of `labelFrame` against the focused image frame: into the log when
		/// `out` is null, else one entry per label appended to `out` (physical size, mean,
		/// standard deviation, minimum, maximum, signal-to-noise ratio).
		void statistics(const SharedImage* labelFrame, std::vector<std::vector<double>>* out = nullptr) const;

		SharedImageSet& image() const { return m_image; }
		SharedImageSet* labels() const { return m_labels; }
		void setLabels(SharedImageSet* labels) { m_labels = labels; }
		const std::map<std::string, int>* classNames() const { return m_classNames.get(); }
		bool hasClassNames() const { return m_hasClassNames; }

	private:
		SharedImageSet& m_image;
		SharedImageSet* m_labels;
		std::unique_ptr<std::map<std::string, int>> m_classNames;
		bool m_hasClassNames;
	};
}
