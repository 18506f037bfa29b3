/*
 * Produces a label map that fits an image: a new one when none is given, otherwise a completed
 * copy of the given one. Before completing, refusal() checks pixel type, channels and frame grids,
 * and any reason it returns ends the run with an error in the log. The given label map itself is
 * not changed, as the completion works on a clone.
 */
#include "labelmap/MakeCompatibleLabelMapAlgorithm.h"

#include "interactive/LabelMapCompatibility.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Quorvane
{
	MakeCompatibleLabelMapAlgorithm::MakeCompatibleLabelMapAlgorithm(SharedImageSet& image, SharedImageSet* labelMap)
		: m_image(image)
		, m_labelMap(labelMap)
	{
	}

	MakeCompatibleLabelMapAlgorithm::~MakeCompatibleLabelMapAlgorithm() = default;

	bool MakeCompatibleLabelMapAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (sets.size() == 2)
		{
			// Order matters: the first set is taken as the image and the second as its label map.
			if (Seg::isCompatibleLabelMap(*sets[0], *sets[1], true) != Seg::Compatible)
				return false;
			if (algorithm)
				*algorithm = new MakeCompatibleLabelMapAlgorithm(*sets[0], sets[1]);
			return true;
		}
		if (sets.size() == 1)
		{
			if (algorithm)
				*algorithm = new MakeCompatibleLabelMapAlgorithm(*sets[0], nullptr);
			return true;
		}
		return false;
	}

	// Returns the reason as text, or an empty string when the map can be completed. It
	// dereferences the label map, so compute() handles the case without one first. Only frames
	// that both sets have are compared: with 5 image frames and 3 label frames, 0 to 2.
	std::string MakeCompatibleLabelMapAlgorithm::refusal() const
	{
		switch (Seg::isCompatibleLabelMap(m_image, *m_labelMap, true))
		{
		case Seg::NotUnsigned8Bit: return "its labels are not unsigned 8-bit values";
		case Seg::NotOneChannel: return "it has more than one channel";
		default: break;
		}
		// Completing sets the image's spacing and pose on the label frames: that may only round
		// them, never move a label off the voxel it was drawn on.
		for (int i = 0, n = std::min(m_image.size(), m_labelMap->size()); i < n; ++i)
			if (const std::string why = gridMismatch(*m_image.get(i), *m_labelMap->get(i)); !why.empty())
				return "its frame " + std::to_string(i) + " does not lie on the grid of image frame " + std::to_string(i) +
					   ": " + why;
		return {};
	}

	void MakeCompatibleLabelMapAlgorithm::compute()
	{
		// Drops an earlier result, so that a failing run leaves nothing old to take.
		m_output.reset();
		if (!m_labelMap)
		{
			m_output = Seg::createCompatibleLabelMap(m_image);
			setStatus(Success);
			return;
		}
		if (const std::string why = refusal(); !why.empty())
		{
			QV_LOG(Log::Error, "Seg.MakeCompatibleLabelMapAlgorithm", "The label map cannot be made to fit the image: " + why);
			setStatus(Error);
			return;
		}
		std::unique_ptr<SharedImageSet> completed = m_labelMap->clone();
		if (!completed)
		{
			QV_LOG(Log::Error, "Seg.MakeCompatibleLabelMapAlgorithm", "Not enough memory for a copy of the label map");
			setStatus(OutOfMemoryHost);
			return;
		}
		Seg::ensureCompatibleLabelMap(m_image, *completed);
		m_output = std::move(completed);
		setStatus(Success);
	}

	OwningDataList MakeCompatibleLabelMapAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
