/*
 * Labels each frame with a ConnectivityAnalysis, selects components by size and turns the label
 * map into a mask through a lookup table. Frames are handled independently, so the ranking by size
 * starts anew in each. The masks gather in a local set that becomes m_output only after the last
 * frame, so one failing frame leaves no output at all.
 */
#include "sdk/lib/processing/ConnectedComponentsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace Quorvane
{
	ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(SharedImageSet* input)
		: m_input(input)
	{
		m_connectivity.setRange(0, 2);
	}

	ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm() = default;

	bool ConnectedComponentsAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (data.size() != 1 || sets.size() != 1 || sets[0]->empty())
			return false;
		if (algorithm)
			*algorithm = new ConnectedComponentsAlgorithm(sets[0]);
		return true;
	}

	void ConnectedComponentsAlgorithm::compute()
	{
		// Dropped first, so that takeOutput() cannot hand out an earlier result after a failed
		// run.
		m_output.reset();
		if (!m_input)
		{
			setStatus(IncompleteInput);
			return;
		}
		auto output = m_input->clone(SharedImageSet::NoFrames);
		for (int f = 0; f < m_input->size(); ++f)
		{
			const MemImage* frame = m_input->mem(f);
			ConnectivityAnalysis analysis;
			if (!frame || !analysis.compute(*frame, m_connectivity.value))
			{
				QV_LOG(Log::Error, "ConnectedComponentsAlgorithm", "Frame " + std::to_string(f) + " cannot be analysed");
				setStatus(Error);
				return;
			}
			const auto& components = analysis.components();
			std::vector<size_t> order;
			// A negative minimum is raised to 0 before the cast, which would otherwise make it a
			// huge unsigned number that rejects every component.
			for (size_t c = 0; c < components.size(); ++c)
				if (components[c].size >= uint64_t(std::max(0, m_minimumSize.value)))
					order.push_back(c);
			// Largest first; equal sizes keep their scan order.
			std::stable_sort(order.begin(), order.end(),
							 [&](size_t a, size_t b) { return components[a].size > components[b].size; });
			if (m_keepLargest.value > 0 && order.size() > size_t(m_keepLargest.value))
				order.resize(size_t(m_keepLargest.value));
			// Indexed by map value, that is component index + 1; entry 0 stays 0 for the
			// background. Sizes 5, 9, 9, 2 with minimum 3 and the 2 largest kept leave order = 1,
			// 2 and kept = 0, 0, 1, 1, 0.
			std::vector<unsigned char> kept(components.size() + 1, 0);
			for (size_t c : order)
				kept[c + 1] = 1;

			ImageDescriptor desc(PixelType::UByte, frame->dimensions(), 1);
			desc.setSpacing(frame->spacing(), frame->isMetric());
			auto mask = TypedImage<unsigned char>::create(desc);
			if (!mask)
			{
				setStatus(OutOfMemoryHost);
				return;
			}
			const uint32_t* map = analysis.componentMap()->pointer();
			unsigned char* out = mask->pointer();
			const long long n = (long long)desc.size();
#pragma omp parallel for schedule(static)
			for (long long i = 0; i < n; ++i)
				out[i] = kept[map[i]];
			output->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mask))),
						m_input->matrix(f));
		}
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList ConnectedComponentsAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
