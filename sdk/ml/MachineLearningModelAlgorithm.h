#pragma once
// "ML.MachineLearningModel": runs the model of a configuration file ("configPath", see
// ModelConfiguration) on every frame of one image set. The result is a float set of the
// model's output channels on the image's grid, or its arg-max label map when the configuration
// asks for labels. A missing or malformed configuration or model file fails the run (status
// IncompleteInput or Error, logged under "ML.MachineLearningModel").

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	struct ModelConfiguration;
	class ModelRuntime;

	class MachineLearningModelAlgorithm : public Algorithm
	{
	public:
		explicit MachineLearningModelAlgorithm(const SharedImageSet* image);
		~MachineLearningModelAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void compute() override;
		OwningDataList takeOutput() override;

		/// Runs the model of `configuration`, its network loaded as `runtime`, on `image`: the
		/// output set, or null with `error`. The work reports on `progress` (may be null) as it is
		/// done, each phase by its predictionWork().
		static std::unique_ptr<SharedImageSet> predict(const SharedImageSet& image,
													   const ModelConfiguration& configuration, ModelRuntime& runtime,
													   std::string& error, Progress* progress = nullptr);
		/// The work of predict() on `image`, in voxel visits: a visit per voxel of each pass over
		/// the image or the model's grid (preparing the input, resampling back per channel, the
		/// labels per channel) and the network's runs as ModelRuntime::runWork() weighs them.
		static double predictionWork(const SharedImageSet& image, const ModelConfiguration& configuration,
									 const ModelRuntime& runtime);

		Parameter<std::string> configPath{"configPath", std::string(), this};

	private:
		const SharedImageSet* m_image;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
