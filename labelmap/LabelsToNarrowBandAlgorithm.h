#pragma once
// Keeps, in each unsigned 8-bit frame of a label map, only the labels that lie in a band of
// "Narrow Band Width" millimetres around the boundary of the frame's foreground (its non-zero
// labels), and clears everything else. The result is a new label set.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class LabelsToNarrowBandAlgorithm : public Algorithm
	{
	public:
		explicit LabelsToNarrowBandAlgorithm(SharedImageSet* input);
		~LabelsToNarrowBandAlgorithm() override;

		/// Exactly one item, an image set of any modality.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		void compute() override;
		OwningDataList takeOutput() override;

		double width() const { return m_width; }
		void setWidth(double width) { m_width = width; }
		/// Radius in voxels of the morphology that makes a band of `width` mm at this spacing.
		static int operationSize(double width, const Eigen::Vector3d& spacing);

	private:
		SharedImageSet* m_input;
		std::unique_ptr<SharedImageSet> m_output;
		double m_width = 3.0;
	};
}
