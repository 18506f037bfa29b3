#include "labelmap/MakeCompatibleLabelMapAlgorithm.h"

#include "interactive/LabelMapCompatibility.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"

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

	void MakeCompatibleLabelMapAlgorithm::compute()
	{
		if (m_labelMap)
		{
			const int code = Seg::isCompatibleLabelMap(m_image, *m_labelMap, true);
			if (code != Seg::Compatible)
			{
				QV_LOG(Log::Error, "Seg.MakeCompatibleLabelMapAlgorithm",
					   "The label map cannot be made compatible with the image (code " + std::to_string(code) + ")");
				setStatus(Error);
				return;
			}
			Seg::ensureCompatibleLabelMap(m_image, *m_labelMap);
			setStatus(Success);
			return;
		}
		m_output = Seg::createCompatibleLabelMap(m_image);
		setStatus(Success);
	}

	OwningDataList MakeCompatibleLabelMapAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
