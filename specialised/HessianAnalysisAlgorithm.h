#pragma once
// The Hessian tubularity measure as an algorithm on one volume: "MinIntensity" and
// "MaxIntensity" (an intensity window, used when minimum < maximum), "Alpha" (kept, unused by the
// measure), "Beta" and "Gamma". The output is the measure as a one-channel float image.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImage;

	class HessianAnalysisAlgorithm : public Algorithm
	{
	public:
		explicit HessianAnalysisAlgorithm(SharedImage* image);
		~HessianAnalysisAlgorithm() override;

		/// Exactly one item, a volume image set; the algorithm works on its first frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Status 0 on success, Error when the image has no pixels or memory runs out.
		void compute() override;
		/// The measure in a one-frame set; afterwards the algorithm no longer holds it.
		OwningDataList takeOutput() override;

	private:
		SharedImage* m_image;
		std::unique_ptr<SharedImage> m_output;
		double m_minIntensity = 0.0;
		double m_maxIntensity = 0.0;
		double m_alpha = 1.0;
		double m_beta = 1.0;
		double m_gamma = 1.0;
	};
}
