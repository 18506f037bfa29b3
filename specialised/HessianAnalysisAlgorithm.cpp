/*
 * Runs the tubularity measure on one volume: the properties set its window and weights, compute
 * builds a fresh measure from them, and takeOutput hands the result on. A failed compute leaves an
 * earlier result in place.
 */
#include "specialised/HessianAnalysisAlgorithm.h"
#include "specialised/SingleVolumeCompatibility.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "specialised/HessianTubularityMeasure.h"

namespace Quorvane
{
	// The image is held by plain pointer and not owned, so it must stay alive until compute has
	// run.
	HessianAnalysisAlgorithm::HessianAnalysisAlgorithm(SharedImage* image)
		: m_image(image)
	{
	}

	HessianAnalysisAlgorithm::~HessianAnalysisAlgorithm() = default;

	bool HessianAnalysisAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		return createOnSingleVolume<HessianAnalysisAlgorithm>(data, algorithm);
	}

	void HessianAnalysisAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("MinIntensity", m_minIntensity);
		properties->param("MaxIntensity", m_maxIntensity);
		properties->param("Alpha", m_alpha);
		properties->param("Beta", m_beta);
		properties->param("Gamma", m_gamma);
	}

	void HessianAnalysisAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("MinIntensity", m_minIntensity);
		properties->setParam("MaxIntensity", m_maxIntensity);
		properties->setParam("Alpha", m_alpha);
		properties->setParam("Beta", m_beta);
		properties->setParam("Gamma", m_gamma);
	}

	void HessianAnalysisAlgorithm::compute()
	{
		HessianTubularityMeasure measure(m_alpha, m_beta, m_gamma);
		// The default window of 0 to 0 clamps nothing, because a window counts only when minimum <
		// maximum.
		measure.setIntensityWindow(m_minIntensity, m_maxIntensity);
		// A null image takes the same error path as a failed measure.
		std::unique_ptr<SharedImage> result = m_image ? measure.compute(*m_image) : nullptr;
		if (!result)
		{
			QV_LOG(Log::Error, "", "The Hessian analysis needs an image with pixels in memory");
			setStatus(Error);
			return;
		}
		m_output = std::move(result);
		setStatus(Success);
		signalOutputChanged.emitSignal();
	}

	OwningDataList HessianAnalysisAlgorithm::takeOutput()
	{
		OwningDataList list;
		// The move empties m_output, so a second call without a new compute returns an empty list.
		if (m_output)
			list.add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(m_output))));
		return list;
	}
}
