/*
 * Rewrites listed values of an image set in place, optionally only where a mask is non-zero.
 * compute goes over the frames twice: the first pass checks them all, the second changes them, so
 * a misfit in a late frame leaves the earlier ones untouched. The value lists come from
 * setReplaceValues and pair up by index; while both are empty, a run changes no value.
 */
#include "sdk/lib/processing/ReplaceValuesAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	ReplaceValuesAlgorithm::ReplaceValuesAlgorithm(SharedImageSet* set, SharedImageSet* mask)
		: m_set(set)
		, m_mask(mask)
	{
	}

	bool ReplaceValuesAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (sets.empty() || sets.size() > 2 || int(sets.size()) != data.size())
			return false;
		if (algorithm)
			*algorithm = new ReplaceValuesAlgorithm(sets[0], sets.size() == 2 ? sets[1] : nullptr);
		return true;
	}

	void ReplaceValuesAlgorithm::setReplaceValues(std::vector<double> oldValues, std::vector<double> newValues)
	{
		m_old = std::move(oldValues);
		m_new = std::move(newValues);
	}

	void ReplaceValuesAlgorithm::compute()
	{
		if (!m_set)
		{
			setStatus(IncompleteInput);
			return;
		}
		if (m_old.size() != m_new.size())
		{
			QV_LOG(Log::Error, "ReplaceValuesAlgorithm",
				   "The lists of old and new values differ in length (" + std::to_string(m_old.size()) + " and " +
					   std::to_string(m_new.size()) + ")");
			setStatus(InvalidInput);
			return;
		}
		for (int f = 0; f < m_set->size(); ++f)
		{
			const MemImage* frame = m_set->mem(f);
			const MemImage* mask = m_mask ? m_mask->mem(f) : nullptr;
			if (!frame || (m_mask && (!mask || mask->dimensions() != frame->dimensions())))
			{
				QV_LOG(Log::Error, "ReplaceValuesAlgorithm", "Frame " + std::to_string(f) + " has no matching mask");
				setStatus(InvalidInput);
				return;
			}
		}
		for (int f = 0; f < m_set->size(); ++f)
		{
			MemImage* frame = m_set->mem(f);
			const MemImage* mask = m_mask ? m_mask->mem(f) : nullptr;
			const int channels = frame->channels();
			const long long n = (long long)frame->elementCount();
			Utils::typeSwitch(frame->type(),
							  [&]<typename T>()
							  {
								  // Converted once per frame rather than per element; for unsigned
								  // char elements a new value of 300 becomes 255.
								  std::vector<T> replacement;
								  for (double v : m_new)
									  replacement.push_back(TypedImage<T>::convert(v));
								  T* data = static_cast<TypedImage<T>*>(frame)->pointer();
#pragma omp parallel for schedule(static)
								  for (long long i = 0; i < n; ++i)
								  {
									  // Channels are interleaved, so element 7 of a three-channel
									  // frame belongs to voxel 2. Only the mask's first channel
									  // decides.
									  if (mask && mask->valueAt(size_t(i / channels) * size_t(mask->channels())) == 0.0)
										  continue;
									  const double v = double(data[i]);
									  for (size_t k = 0; k < m_old.size(); ++k)
										  if (v == m_old[k])
										  {
											  data[i] = replacement[k];
											  // Stopping at the first match lets old {1, 2} with
											  // new {2, 1} swap the two values; of duplicate old
											  // values the first counts.
											  break;
										  }
								  }
							  });
			m_set->get(f)->setDirtyMem();
		}
		setStatus(Success);
	}
}
