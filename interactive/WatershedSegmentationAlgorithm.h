#pragma once
// Floods the seeds in the focused frame of a label set over the focused frame of an image set,
// which is first turned into 8 bits by its display window and level. The result replaces the
// label frame, or with "Create New Labels" goes into a copy of the label set.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class WatershedSegmentationAlgorithm : public Algorithm
	{
	public:
		WatershedSegmentationAlgorithm(SharedImageSet& image, SharedImageSet& labels);
		~WatershedSegmentationAlgorithm() override;

		/// Exactly two image sets, image and labels, with equal frame counts, each label frame
		/// unsigned 8-bit on the grid of the image frame of the same index.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Status 0 when the flooded labels were written; 2 when the label set has no unsigned
		/// 8-bit frame at the focused index; 1 when the seeds do not fit the image; −1 when the
		/// image cannot be turned into 8 bits.
		void compute() override;
		/// The new label set of the last compute with "Create New Labels", once.
		OwningDataList takeOutput() override;

		bool createNewLabels() const { return m_createNewLabels; }
		void setCreateNewLabels(bool create) { m_createNewLabels = create; }

	private:
		SharedImageSet& m_image;
		SharedImageSet& m_labels;
		std::unique_ptr<SharedImageSet> m_output;
		bool m_createNewLabels = false;
	};
}
