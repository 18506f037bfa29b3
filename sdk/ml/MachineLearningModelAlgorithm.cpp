/*
 * Runs a configured network over an image set and hands back one output set. compute() checks its
 * input, reads the configuration, loads the runtime and leaves the rest to the static predict(),
 * which callers with a loaded runtime can use directly. There each frame is prepared, run and, if
 * it was resampled, brought back onto the image's grid before labels are taken. The phase
 * estimates drive the progress bar, so the planning must follow the same branches as predict().
 */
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
#include "sdk/ml/ResampleToInputOperation.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		constexpr const char* machineLearningModelCategory = "ML.MachineLearningModel";
	}

	// The image is held by plain pointer and read in compute(), so it must stay alive until then.
	MachineLearningModelAlgorithm::MachineLearningModelAlgorithm(const SharedImageSet* image)
		: m_image(image)
	{
		configPath.setLabel("Model Configuration");
		configPath.paramType = PropertiesDetail::ParamType::Path;
		configPath.setAttribute("type", "OpenFile");
	}

	// Defined here because destroying m_output needs the full SharedImageSet, which the header
	// only declares.
	MachineLearningModelAlgorithm::~MachineLearningModelAlgorithm() = default;

	bool MachineLearningModelAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		return createOnSingleImage<MachineLearningModelAlgorithm>(data, algorithm);
	}

	namespace
	{
		/// The work of each phase of a prediction on one image, in voxel visits: the network's
		/// runs frame by frame, the passes over every frame together.
		struct PredictionPhases
		{
			// `back` stays 0 without an inputSize, and `labels` stays 0 unless the configuration
			// asks for labels.
			double prepare = 0.0, back = 0.0, labels = 0.0;
			// One entry per frame in set order; predict() looks its frame's share up by index.
			std::vector<double> run;

			double total() const { return prepare + back + labels + std::accumulate(run.begin(), run.end(), 0.0); }
		};

		// Only sizes and channel counts are read here, no voxels. A 100 × 100 × 10 frame of one
		// channel, with two output channels, labels and no inputSize, gives prepare 100000, back 0
		// and labels 200000, plus its run.
		PredictionPhases phasesOf(const SharedImageSet& image, const ModelConfiguration& configuration,
								  const ModelRuntime& runtime)
		{
			PredictionPhases phases;
			const int K = configuration.outputChannels;
			for (int i = 0; i < image.size(); ++i)
			{
				const ImageDescriptor& desc = image.get(i)->descriptor();
				const Eigen::Vector3i grid = configuration.inputSize.value_or(desc.dimensions());
				// Multiplied as doubles: a grid of 4096 per axis has about 6.9e10 voxels, more
				// than an int holds.
				const double voxels = desc.dimensions().cast<double>().prod(), gridVoxels = grid.cast<double>().prod();
				const int C = desc.channels;
				// Resampled onto the model's grid and back, or made float where it stands.
				phases.prepare += configuration.inputSize
									  ? ResampleToInputOperation::resamplingWork(voxels * C, gridVoxels * C)
									  : voxels * C;
				phases.run.push_back(runtime.runWork(grid, C));
				if (configuration.inputSize)
					phases.back += ResampleToInputOperation::resamplingWork(gridVoxels * K, voxels * K);
				if (configuration.labelsOutput)
					phases.labels += voxels * K;
			}
			return phases;
		}
	}

	double MachineLearningModelAlgorithm::predictionWork(const SharedImageSet& image,
														 const ModelConfiguration& configuration,
														 const ModelRuntime& runtime)
	{
		return phasesOf(image, configuration, runtime).total();
	}

	std::unique_ptr<SharedImageSet> MachineLearningModelAlgorithm::predict(const SharedImageSet& image,
																			const ModelConfiguration& configuration,
																			ModelRuntime& runtime, std::string& error,
																			Progress* progress)
	{
		const PredictionPhases phases = phasesOf(image, configuration, runtime);
		Progress::Task task(progress, 1000, "Running the model...");
		WorkShare share(task, phases.total());
		// MakeFloatOperation consumes the set it is given, so it gets a clone and the caller's set
		// stays as it is. With an inputSize the resampled set takes the clone's place.
		std::unique_ptr<SharedImageSet> input = image.clone(SharedImageSet::ShareFrames | SharedImageSet::NoComponents);
		std::unique_ptr<SharedImageSet> grid;
		if (configuration.inputSize)
		{
			grid = gridOfSize(image, *configuration.inputSize);
			WorkShareProgress resampling(share, phases.prepare);
			input = resampleOnto(image, *grid, &resampling);
		}
		else
		{
			input = input ? MakeFloatOperation().process(std::move(input)) : nullptr;
			share.add(phases.prepare);
		}
		if (!input)
		{
			error = "Cannot prepare the image for the model";
			return nullptr;
		}
		auto output = std::make_unique<SharedImageSet>();
		for (int i = 0; i < input->size(); ++i)
		{
			// The runtime takes float frames only; a frame of another type yields null here and
			// ends the prediction.
			const auto* frame = dynamic_cast<const TypedImage<float>*>(input->mem(i));
			WorkShareProgress runProgress(share, phases.run[size_t(i)]);
			auto result = frame ? runtime.run(*frame, error, &runProgress) : nullptr;
			// One failed frame discards the results of the frames before it, so callers get a
			// whole set or none.
			if (!result)
				return nullptr;
			// The result lies on the grid of its input frame and therefore takes that frame's
			// matrix, which places it for the way back.
			output->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(result))), input->matrix(i));
		}
		// Channel values are resampled before labels are taken, so the classes are decided on the
		// image's own voxels. Class numbers cannot be blended: the mean of 0 and 2 would read as
		// class 1.
		if (grid)
		{
			WorkShareProgress resampling(share, phases.back);
			output = resampleOnto(*output, image, &resampling);
		}
		if (output && configuration.labelsOutput)
		{
			output = labelsOfModelOutput(std::move(output));
			share.add(phases.labels);
		}
		if (!output)
			error = "Cannot bring the model's output onto the image";
		else
			task.advanceTo(task.steps());
		return output;
	}

	void MachineLearningModelAlgorithm::compute()
	{
		// Dropped first, so that a run that fails below leaves no result of an earlier one.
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
		const auto runtime = ModelRuntime::load(*configuration, error);
		// Without a runtime predict() is skipped and `error` still holds the message of load(), so
		// one branch below reports both failures.
		m_output = runtime ? predict(*m_image, *configuration, *runtime, error, progress()) : nullptr;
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
		// Moves the result out: the algorithm holds none until the next successful compute().
		OwningDataList list;
		list.add(std::move(m_output));
		return list;
	}
}
