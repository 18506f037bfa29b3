#include "sdk/lib/processing/SuperpixelsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/SlicSuperpixels.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	SuperpixelsAlgorithm::SuperpixelsAlgorithm(SharedImage* image)
		: m_image(image)
	{
	}

	SuperpixelsAlgorithm::~SuperpixelsAlgorithm() = default;

	void SuperpixelsAlgorithm::compute()
	{
		m_superpixels.clear();
		m_map.reset();
		const MemImage* mem = m_image ? m_image->mem() : nullptr;
		if (!mem || mem->elementCount() == 0)
		{
			QV_LOG(Log::Error, "SuperpixelsAlgorithm", "No image to compute superpixels on");
			setStatus(IncompleteInput);
			return;
		}
		const size_t n = mem->elementCount();
		std::vector<float> values(n);
		for (size_t i = 0; i < n; ++i)
			values[i] = float(mem->valueAt(i));

		SlicSuperpixels::Settings settings;
		settings.count = numberOfSuperpixels.value;
		settings.adaptiveness = adaptiveness.value;
		settings.iterations = iterations.value;
		settings.randomIndices = randomIndices.value;
		std::vector<int> labels;
		const Eigen::Vector3i d = mem->dimensions();
		m_superpixels = SlicSuperpixels::compute(values, {d.x(), d.y(), d.z()}, mem->channels(), mem->spacing(),
												 settings, labels);
		auto map = TypedImage<int>::create(d, 1);
		if (!map || labels.size() != map->elementCount())
		{
			m_superpixels.clear();
			QV_LOG(Log::Error, "SuperpixelsAlgorithm", "Superpixels could not be computed");
			setStatus(OutOfMemoryHost);
			return;
		}
		map->setSpacing(mem->spacing(), mem->isMetric());
		std::copy(labels.begin(), labels.end(), map->pointer());
		m_map = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(map)));
		m_map->setMatrix(m_image->matrix());
		if (verbose.value)
			QV_LOG(Log::Results, "SuperpixelsAlgorithm", std::to_string(m_superpixels.size()) + " superpixels");
		setStatus(Success);
	}

	OwningDataList SuperpixelsAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (m_map)
			list.add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(m_map))));
		return list;
	}
}
