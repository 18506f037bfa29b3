/*
 * Runs a configured segmentation model on one CT or MR volume and turns its probability image into
 * a binary label set named "Liver". The constructor picks default model files from the modality,
 * and compute() wraps computeSteps() so that exceptions become an error status. The model itself
 * is created by id through the factory registry, and its output is held in m_output until
 * takeOutput() hands it on.
 */
#include "specialised/LiverDetectionAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/BasicImageProcessing.h"

#include <exception>

namespace Quorvane
{
	LiverDetectionAlgorithm::LiverDetectionAlgorithm(SharedImageSet* input)
		: m_input(input)
	{
		for (auto* parameter : {&lowModelConfigFile, &highModelConfigFile})
			parameter->paramType = PropertiesDetail::ParamType::Path;
		lowModelConfigFile.setAttribute("label", "LowRes Model Config File");
		highModelConfigFile.setAttribute("label", "HighRes Model Config File");
		// A null input counts as no modality: both paths then stay unset here and must be given
		// before a run.
		const int modality = input ? input->modality() : Data::NONE;
		if (modality == Data::CT)
		{
			lowModelConfigFile.setValue("Legacy/CT-Liver/torch/liver-coarse.yaml");
			highModelConfigFile.setValue("Legacy/CT-Liver/torch/liver.yaml");
		}
		else if (modality == Data::MR)
		{
			lowModelConfigFile.setValue("Legacy/MR-Liver/2020-03-09-segmentation_liver_coarse_mr/liver-coarse.yaml");
			highModelConfigFile.setValue("Legacy/MR-Liver/wholeliver_fine_segmentation_model_2mm/model.yaml");
		}
	}

	LiverDetectionAlgorithm::~LiverDetectionAlgorithm() = default;

	bool LiverDetectionAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::VOLUME, Data::CT);
		if (!set)
			set = data.getImage(Data::VOLUME, Data::MR);
		if (!set)
			return false;
		if (algorithm)
			*algorithm = new LiverDetectionAlgorithm(set);
		return true;
	}

	void LiverDetectionAlgorithm::compute()
	{
		// Failures of the platform steps (memory, GL) end the run like any other failure.
		try
		{
			computeSteps();
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, "", std::string("LiverDetection failed: ") + e.what());
			setStatus(Error);
		}
	}

	void LiverDetectionAlgorithm::computeSteps()
	{
		// The coarse model is required in both modes, so a lone high-resolution path still ends as
		// IncompleteInput.
		if (lowModelConfigFile.value.empty())
		{
			setStatus(IncompleteInput);
			return;
		}
		// Set in advance so that each bare return below reports failure; the last line alone turns
		// it into Success.
		setStatus(Error);
		std::string id;
		Properties properties;
		if (!highModelConfigFile.value.empty())
		{
			id = "ML.LocalizeSegment";
			properties.setParam("lowResNetPath", lowModelConfigFile.value);
			properties.setParam("highResNetPath", highModelConfigFile.value);
			properties.setParam("percentile", 0.05);
		}
		else
		{
			id = "ML.MachineLearningModel";
			properties.setParam("configPath", lowModelConfigFile.value);
		}
		DataList input;
		input.add(m_input);
		std::unique_ptr<Algorithm> model = FactoryRegistry::get().instantiateAlgorithm(id, input);
		if (!model)
			return;
		model->configure(&properties);
		if (progress())
			model->setProgress(progress());
		model->compute();
		// Unknown passes too, as a model may leave its status unset; the check for an empty output
		// then decides.
		if (model->status() != Success && model->status() != Unknown)
			return;
		OwningDataList result = model->takeOutput();
		model.reset();
		m_output = result.extractFirstImage();
		if (!m_output || m_output->empty())
		{
			m_output.reset();
			return;
		}
		// The threshold replaces every frame by an 8-bit mask, 1 where the probability is 0.5 to 1.
		BasicImageProcessing threshold(m_output.get(), BasicImageProcessing::RangeThreshold);
		// Working in place keeps the result in m_output, which is what takeOutput() returns.
		threshold.setCreateNew(false);
		threshold.setRangeThresholdParams(true, 0.5, 1.0);
		threshold.compute();
		if (threshold.status() != Success)
		{
			// Dropped so that probabilities cannot be taken as a label map.
			m_output.reset();
			return;
		}
		m_output->setModality(Data::LABEL);
		// The name belongs to value 1, which the threshold writes: a voxel at 0.7 becomes 1 and
		// reads as liver, one at 0.3 becomes background.
		m_output->components().getOrCreate<LabelDataComponent>().setLabelName(1, "Liver");
		setStatus(Success);
	}

	OwningDataList LiverDetectionAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
