#pragma once
// Segments the liver in a CT or MR volume with a learning-based algorithm of the machine-learning
// plug-in, chosen by id: "ML.LocalizeSegment" with a coarse and a fine model, or
// "ML.MachineLearningModel" with the coarse model alone. The probability it returns becomes an
// unsigned 8-bit label map whose label 1, "Liver", holds the voxels of probability 0.5 to 1.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class SharedImageSet;

	class LiverDetectionAlgorithm : public Algorithm
	{
	public:
		/// The model configurations default by the input's modality (CT or MR).
		explicit LiverDetectionAlgorithm(SharedImageSet* input);
		~LiverDetectionAlgorithm() override;

		/// Exactly one item, a CT or else an MR volume.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 with the label map as output; 3 without a coarse model; 1 on other failures.
		void compute() override;
		OwningDataList takeOutput() override;

		Parameter<std::string> lowModelConfigFile{"lowModelConfigFile", std::string(), this};
		Parameter<std::string> highModelConfigFile{"highModelConfigFile", std::string(), this};

	private:
		void computeSteps();
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
