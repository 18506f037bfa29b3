/*
 * Collects the memory images behind the given slices, lets SliceStack::combine build the volume
 * and wraps that in a new SharedImageSet. compute() has to run before takeOutput(), which moves
 * the set out, so a second take finds nothing until compute() has succeeded again.
 */
#include "sdk/lib/processing/CombineImagesAsVolumeAlgorithm.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/SliceStack.h"

namespace Quorvane
{
	CombineImagesAsVolumeAlgorithm::CombineImagesAsVolumeAlgorithm(std::vector<std::shared_ptr<SharedImage>> slices,
																   double sliceSpacing)
		: m_slices(std::move(slices))
		, m_sliceSpacing(sliceSpacing)
	{
	}

	CombineImagesAsVolumeAlgorithm::~CombineImagesAsVolumeAlgorithm() = default;

	bool CombineImagesAsVolumeAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1 || data.getImages().size() != 1)
			return false;
		const SharedImageSet* set = data.getImages().front();
		if (set->empty())
			return false;
		// The spacing 0.0 leaves the choice to p_sliceSpacing in compute(). A null `algorithm`
		// only asks whether the data fits.
		if (algorithm)
			*algorithm = new CombineImagesAsVolumeAlgorithm(set->frames(), 0.0);
		return true;
	}

	void CombineImagesAsVolumeAlgorithm::compute()
	{
		// Remains the status when combine() yields no volume.
		setStatus(InvalidInput);
		std::vector<const MemImage*> slices;
		for (const auto& slice : m_slices)
			slices.push_back(slice ? slice->mem() : nullptr);
		const double spacing = m_sliceSpacing > 0.0 ? m_sliceSpacing : p_sliceSpacing.value;
		auto volume = SliceStack::combine(slices, p_axis.value, spacing);
		if (!volume)
			return;
		m_output = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(volume)));
		setStatus(Success);
	}

	OwningDataList CombineImagesAsVolumeAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
