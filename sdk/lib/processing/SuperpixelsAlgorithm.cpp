/*
 * Runs the clustering on a float copy of the image and wraps the labels as an image with the
 * input's spacing and matrix. `compute` sets a status on each way out and keeps map and records as
 * members; `takeOutput` then hands over the map, while the records stay readable.
 */
#include "sdk/lib/processing/SuperpixelsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"
#include "sdk/lib/processing/SlicSuperpixels.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	// The image is borrowed, so it must stay alive for as long as `compute` may be called.
	SuperpixelsAlgorithm::SuperpixelsAlgorithm(SharedImage* image)
		: m_image(image)
	{
	}

	SuperpixelsAlgorithm::~SuperpixelsAlgorithm() = default;

	void SuperpixelsAlgorithm::compute()
	{
		// Old results go first, so that an early return does not leave those of a previous run.
		m_superpixels.clear();
		m_map.reset();
		const MemImage* mem = m_image ? m_image->mem() : nullptr;
		if (!mem || mem->elementCount() == 0)
		{
			QV_LOG(Log::Error, "SuperpixelsAlgorithm", "No image to compute superpixels on");
			setStatus(IncompleteInput);
			return;
		}
		// Clusters and their features are formed from true values less a reference near them
		// (taken in double), so that values near 3.2e9, floats stored under 1e-31 and doubles
		// stored beyond the float range keep the contrast of their true values.
		std::unique_ptr<TypedImage<float>> relative = ImageProcessing::createFloatAboutReference(*mem);
		if (!relative)
		{
			QV_LOG(Log::Error, "SuperpixelsAlgorithm", "Not enough memory for a float copy of the image");
			setStatus(OutOfMemoryHost);
			return;
		}
		const std::vector<float> values(relative->pointer(), relative->pointer() + relative->elementCount());
		// The clustering needs only the vector; releasing the image copy now lowers peak memory.
		relative.reset();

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
		// Labels come back empty when the clustering refuses its input, so the size check catches
		// that along with a failed allocation. Clearing the records avoids keeping them without a
		// map.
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
		// Moving `m_map` out leaves it null, so a second call returns an empty list until
		// `compute` succeeds again.
		if (m_map)
			list.add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(m_map))));
		return list;
	}
}
