#pragma once
// Creates an empty label map that fits an image, or a completed copy of a given one.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <string>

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

		/// With a label map: a copy of it completed to fit the image (frame count, modality, exact
		/// spacing and pose, description); the given one stays as it is, so the result is the same
		/// whatever its file held of these. Status 1, logged with what differs, when the label map
		/// does not pass the relaxed test or a frame of it lies off the image frame's grid.
		void compute() override;
		/// The new or completed label map, once.
		OwningDataList takeOutput() override;

	private:
		/// Why the given label map cannot be completed for the image; empty when it can.
		std::string refusal() const;

		SharedImageSet& m_image;
		SharedImageSet* m_labelMap;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
