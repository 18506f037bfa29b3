/*
 * Merges 8-bit label maps by taking the per-element maximum into a clone of the first one.
 * createCompatible() screens the data and builds the object, compute() checks every frame before
 * it writes anything, and takeOutput() hands the result over. The inputs are held as raw pointers
 * that are not deleted here, so they must outlive compute().
 */
#include "sdk/lib/processing/LabelsOperationsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>

namespace Quorvane
{
	LabelsOperationsAlgorithm::LabelsOperationsAlgorithm(std::vector<SharedImageSet*> labelMaps)
		: m_labelMaps(std::move(labelMaps))
	{
	}

	LabelsOperationsAlgorithm::~LabelsOperationsAlgorithm() = default;

	bool LabelsOperationsAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (sets.empty() || int(sets.size()) != data.size())
			return false;
		// With a null `algorithm` this is only a test; otherwise the caller receives the new
		// object.
		if (algorithm)
			*algorithm = new LabelsOperationsAlgorithm(sets);
		return true;
	}

	void LabelsOperationsAlgorithm::compute()
	{
		// Set up front so that each early return in the checks below reports invalid input.
		setStatus(InvalidInput);
		if (m_labelMaps.empty() || operation != Union || !m_labelMaps.front())
			return;
		const SharedImageSet& first = *m_labelMaps.front();
		for (const SharedImageSet* set : m_labelMaps)
		{
			if (!set || set->size() != first.size())
				return;
			// The first set is also the first one checked, so its frames are known to be non-null
			// before later sets are compared with them.
			for (int f = 0; f < set->size(); ++f)
			{
				const MemImage* mem = set->mem(f);
				if (!mem || mem->type() != PixelType::UByte ||
					mem->descriptor().dimensions() != first.mem(f)->descriptor().dimensions() ||
					mem->channels() != first.mem(f)->channels())
				{
					QV_LOG(Log::Error, "LabelsOperationsAlgorithm", "The label maps differ in frames or element type");
					return;
				}
			}
		}
		auto output = first.clone();
		if (!output)
		{
			setStatus(Error);
			return;
		}
		for (int f = 0; f < output->size(); ++f)
		{
			auto* target = static_cast<TypedImage<std::uint8_t>*>(output->mem(f));
			std::uint8_t* out = target->pointer();
			const long long n = (long long)target->elementCount();
			for (size_t k = 1; k < m_labelMaps.size(); ++k)
			{
				const auto* source = static_cast<const TypedImage<std::uint8_t>*>(m_labelMaps[k]->mem(f))->pointer();
#pragma omp parallel for schedule(static) if (n > kParallelElements)
				// Values 0, 3 and 2 at one voxel give 3; each iteration writes only its own
				// element, so threads do not collide.
				for (long long i = 0; i < n; ++i)
					out[i] = std::max(out[i], source[i]);
			}
			output->get(f)->setDirtyMem();
		}
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList LabelsOperationsAlgorithm::takeOutput()
	{
		// The move empties m_output, so a second call needs another compute() to yield a result.
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
