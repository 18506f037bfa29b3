#include "sdk/ml/MachineLearningModelAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/ml/GridResampling.h"
#include "sdk/ml/MakeFloatOperation.h"
#include "sdk/ml/ModelConfiguration.h"
#include "sdk/ml/ModelLabels.h"
#include "sdk/ml/SingleImageCompatibility.h"
#include "sdk/ml/ModelRuntime.h"

#include <algorithm>

namespace Quorvane::ML
{
	namespace
	{
		constexpr const char* machineLearningModelCategory = "ML.MachineLearningModel";
	}

	MachineLearningModelAlgorithm::MachineLearningModelAlgorithm(const SharedImageSet* image)
		: m_image(image)
	{
		configPath.setLabel("Model Configuration");
		configPath.paramType = PropertiesDetail::ParamType::Path;
		configPath.setAttribute("type", "OpenFile");
	}

	MachineLearningModelAlgorithm::~MachineLearningModelAlgorithm() = default;

	bool MachineLearningModelAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		return createOnSingleImage<MachineLearningModelAlgorithm>(data, algorithm);
	}

	std::unique_ptr<SharedImageSet> MachineLearningModelAlgorithm::predict(const SharedImageSet& image,
																			const ModelConfiguration& configuration,
																			std::string& error, Progress* progress)
	{
		auto runtime = ModelRuntime::load(configuration, error);
		if (!runtime)
			return nullptr;
		// A step per run of the network; a pass over the whole image (a resampling, the labels)
		// counts as a quarter of the runs.
		int runs = 0;
		for (int i = 0; i < image.size(); ++i)
			runs += runtime->runsOn(configuration.inputSize ? configuration.inputSize->z() : image.get(i)->descriptor().slices);
		const int passSteps = std::max(1, runs / 4);
		const int passes = (configuration.inputSize ? 2 : 0) + (configuration.labelsOutput ? 1 : 0);
		Progress::Task task(progress, runs + passes * passSteps, "Running the model...");
		std::unique_ptr<SharedImageSet> input = image.clone(SharedImageSet::ShareFrames | SharedImageSet::NoComponents);
		std::unique_ptr<SharedImageSet> grid;
		if (configuration.inputSize)
		{
			grid = gridOfSize(image, *configuration.inputSize);
			input = resampleOnto(image, *grid);
			task.incrementStep(passSteps);
		}
		else
			input = input ? MakeFloatOperation().process(std::move(input)) : nullptr;
		if (!input)
		{
			error = "Cannot prepare the image for the model";
			return nullptr;
		}
		auto output = std::make_unique<SharedImageSet>();
		for (int i = 0; i < input->size(); ++i)
		{
			const auto* frame = dynamic_cast<const TypedImage<float>*>(input->mem(i));
			auto result = frame ? runtime->run(*frame, error, &task) : nullptr;
			if (!result)
				return nullptr;
			output->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(result))), input->matrix(i));
		}
		if (grid)
		{
			output = resampleOnto(*output, image);
			task.incrementStep(passSteps);
		}
		if (output && configuration.labelsOutput)
		{
			output = labelsOfModelOutput(std::move(output));
			task.incrementStep(passSteps);
		}
		if (!output)
			error = "Cannot bring the model's output onto the image";
		return output;
	}

	void MachineLearningModelAlgorithm::compute()
	{
		m_output.reset();
		if (configPath.value.empty())
		{
			setStatus(IncompleteInput);
			QV_LOG(Log::Error, machineLearningModelCategory, "No model configuration given (configPath)");
			return;
		}
		if (!hasFiniteVoxel(*m_image))
		{
			setStatus(InvalidInput);
			QV_LOG(Log::Error, machineLearningModelCategory, std::string("Cannot run the model: ") + kNoFiniteVoxelMessage);
			return;
		}
		std::string error;
		const auto configuration = ModelConfiguration::read(configPath.value, error);
		if (!configuration)
		{
			setStatus(IncompleteInput);
			QV_LOG(Log::Error, machineLearningModelCategory, error);
			return;
		}
		m_output = predict(*m_image, *configuration, error, progress());
		if (!m_output)
		{
			setStatus(Error);
			QV_LOG(Log::Error, machineLearningModelCategory, error);
			return;
		}
		m_output->setName(m_image->name() + (configuration->labelsOutput ? " labels" : " prediction"));
		setStatus(Success);
	}

	OwningDataList MachineLearningModelAlgorithm::takeOutput()
	{
		OwningDataList list;
		list.add(std::move(m_output));
		return list;
	}
}
