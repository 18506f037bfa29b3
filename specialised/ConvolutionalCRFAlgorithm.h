#pragma once
// Refines per-voxel class scores of an image with a convolutional CRF: the scores (a label map,
// one float score channel, or one channel per class) become unary channels on the image grid,
// mean-field inference runs frame by frame (ConvolutionalCRFInference), and the result is the
// per-class probabilities or the label map of the most probable class.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "specialised/ConvolutionalCRFInference.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class ConvolutionalCRFAlgorithm : public Algorithm
	{
	public:
		enum OutputMode : int
		{
			Labelmap = 0,
			Probability = 1
		};
		/// Status of a run the user cancelled.
		static constexpr int Cancelled = 1000;
		/// The largest pairwise kernel of one frame, in floats (4 GB).
		static constexpr std::uint64_t MaxKernelElements = std::uint64_t(1) << 30;

		ConvolutionalCRFAlgorithm(const SharedImageSet* image, const SharedImageSet* labelScores);
		~ConvolutionalCRFAlgorithm() override;

		/// Two image sets of equal dimensionality and frame count, the second of modality LABEL or
		/// none; a label map must lie on the image's grid (score channels are resampled onto it).
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setInput(const SharedImageSet* image, const SharedImageSet* labelScores);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		void compute() override;
		OwningDataList takeOutput() override;

		/// The unary channels of `labelScores` on the normalised image's grid; null after an error
		/// (logged). Needs the normalised image of `compute`.
		std::unique_ptr<SharedImageSet> extractUnary(const SharedImageSet& labelScores) const;

		/// The K × K compatibility matrix (row-major): 0 on the diagonal, 1 elsewhere, then the
		/// triples "a, b, value" of `text` (both orders); invalid triples are logged and skipped.
		static std::vector<float> compatibilityMatrix(const std::string& text, int classes);

		Parameter<int> radius{"radius", 5};
		Parameter<int> downsampling{"downsampling", 2};
		Parameter<float> adaptiveness{"adaptiveness", 0.5f};
		Parameter<float> smoothWeight{"smoothWeight", 0.05f};
		Parameter<OutputMode> outputMode{"outputMode", Labelmap};
		Parameter<bool> showAdvancedControls{"showAdvancedControls", false};
		Parameter<float> appearanceSigma{"appearanceSigma", 0.25f};
		Parameter<float> smoothnessSigma{"smoothnessSigma", 1.0f};
		Parameter<int> maxNumIter{"maxNumIter", 10};
		Parameter<float> convergenceThreshold{"convergenceThreshold", 0.001f};
		Parameter<std::string> labelCompatibilites{"labelCompatibilites", std::string()};
		Parameter<float> negativeLabelScore{"negativeLabelScore", -1.0f};
		Parameter<float> positiveLabelScore{"positiveLabelScore", 1.0f};

	private:
		std::vector<ParameterBase*> m_basic;
		std::vector<ParameterBase*> m_advanced;
		const SharedImageSet* m_labelScores;
		const SharedImageSet* m_image;
		std::shared_ptr<SharedImageSet> m_normalized;
		std::shared_ptr<SharedImageSet> m_unary;
		std::unique_ptr<SharedImageSet> m_probabilities;
		std::unique_ptr<SharedImageSet> m_labelMap;
	};
}
