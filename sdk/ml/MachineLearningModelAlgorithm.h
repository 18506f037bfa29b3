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

	class MachineLearningModelAlgorithm : public Algorithm
	{
	public:
		explicit MachineLearningModelAlgorithm(const SharedImageSet* image);
		~MachineLearningModelAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void compute() override;
		OwningDataList takeOutput() override;

		/// Runs the model of `configuration` on `image`: the output set, or null with `error`. The
		/// work reports on `progress` (may be null): a step per run of the network, its slices
		/// for a 2D model, and one per resampling.
		static std::unique_ptr<SharedImageSet> predict(const SharedImageSet& image,
													   const ModelConfiguration& configuration, std::string& error,
													   Progress* progress = nullptr);

		Parameter<std::string> configPath{"configPath", std::string(), this};

	private:
		const SharedImageSet* m_image;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
