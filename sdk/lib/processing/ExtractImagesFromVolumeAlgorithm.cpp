/*
 * Takes one volume from the input set, has SliceStack::extract cut it and collects the slices in a
 * new set that carries over the modality. The input is held by plain pointer and must still exist
 * when compute() runs. takeOutput() moves the result out, so it can be taken once per successful
 * compute().
 */
#include "sdk/lib/processing/ExtractImagesFromVolumeAlgorithm.h"

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/SliceStack.h"

namespace Quorvane
{
	ExtractImagesFromVolumeAlgorithm::ExtractImagesFromVolumeAlgorithm(SharedImageSet* volume)
		: m_volume(volume)
	{
	}

	ExtractImagesFromVolumeAlgorithm::~ExtractImagesFromVolumeAlgorithm() = default;

	bool ExtractImagesFromVolumeAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1 || data.getImages().size() != 1)
			return false;
		if (algorithm)
			*algorithm = new ExtractImagesFromVolumeAlgorithm(data.getImages().front());
		return true;
	}

	void ExtractImagesFromVolumeAlgorithm::compute()
	{
		setStatus(InvalidInput);
		const MemImage* volume = m_volume ? m_volume->mem(-1) : nullptr;
		// Checked before cutting, so that a bad axis keeps InvalidInput while an empty result
		// below is reported as Error.
		if (!volume || p_axis.value < 0 || p_axis.value > 2)
			return;
		auto slices = SliceStack::extract(*volume, p_axis.value);
		if (slices.empty())
		{
			setStatus(Error);
			return;
		}
		auto output = std::make_unique<SharedImageSet>();
		output->setModality(m_volume->modality());
		for (auto& slice : slices)
			output->add(std::shared_ptr<MemImage>(std::move(slice)));
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList ExtractImagesFromVolumeAlgorithm::takeOutput()
	{
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
