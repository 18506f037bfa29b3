#pragma once
// Declares 8-bit image sets label maps (modality LABEL), remembering their former modality, and
// can turn the background into a label of its own by swapping values ("swapValuesIn" become
// "swapValuesOut", pairwise). The sets are changed in place. The labels are the images' true
// values: frames under a value scale or shift, or of signed bytes, are rewritten as a label map
// stores them (unsigned bytes, scale 1, shift 0).

#include "sdk/lib/algorithm/Algorithm.h"

#include <cstdint>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class MarkAsLabelMapAlgorithm : public Algorithm
	{
	public:
		/// Swapping starts on for 0/1 masks; when the largest value m is below 255 the lists are
		/// prepared as 0 → m + 1.
		explicit MarkAsLabelMapAlgorithm(std::vector<SharedImageSet*> sets);
		~MarkAsLabelMapAlgorithm() override;

		/// One or more image sets and nothing else, each with at least one frame, not yet of
		/// modality LABEL, whose focused frame has one-byte elements.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Status 0; 1 (and no set changed) when swapping is on and the lists differ in length or
		/// name an output value above 255; 2 (and no set changed) when a true value of a set is
		/// not a whole number from 0 to 255.
		void compute() override;

		int minValue() const { return m_minValue; }
		int maxValue() const { return m_maxValue; }
		bool swapBackgroundValues() const { return m_swapBackgroundValues; }
		const std::vector<uint16_t>& swapValuesIn() const { return m_swapValuesIn; }
		const std::vector<uint16_t>& swapValuesOut() const { return m_swapValuesOut; }

	private:
		void computeMinMax();

		std::vector<SharedImageSet*> m_sets;
		int m_minValue = 0;
		int m_maxValue = 0;
		bool m_swapBackgroundValues = false;
		std::vector<uint16_t> m_swapValuesIn;
		std::vector<uint16_t> m_swapValuesOut;
	};
}
