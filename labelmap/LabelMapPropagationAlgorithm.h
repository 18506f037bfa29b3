#pragma once
// Carries the labels of one 2D label frame along a 2D image sequence: the optical flow of the
// sequence gives one displacement field per step, and the label frame is warped through them,
// either from the reference along the accumulated motion of each pixel or from each propagated
// frame to the next ("frameToFrame"). Each output pixel takes the label of the pixel nearest to
// its tracked position, 0 when that lies outside the frame. The output holds the reference labels
// followed by one warped frame per field.

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class SharedImageSet;

	class LabelMapPropagationAlgorithm : public Algorithm
	{
	public:
		LabelMapPropagationAlgorithm(SharedImageSet* images, SharedImageSet* labels);
		~LabelMapPropagationAlgorithm() override;

		/// Images (at least two 2D unsigned 8-bit frames) and labels (one unsigned 8-bit frame of
		/// the images' size).
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Reads "frameToFrame" and the optical-flow settings of the sub-block "Optical Flow".
		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		/// Status 0 success; 1 when a set is missing, the flow fails or yields fields that do not
		/// fit the label frame, or the label frame is not unsigned 8-bit.
		void compute() override;
		OwningDataList takeOutput() override;

		bool frameToFrame() const { return m_frameToFrame; }
		void setFrameToFrame(bool frameToFrame) { m_frameToFrame = frameToFrame; }

	private:
		SharedImageSet* m_images;
		SharedImageSet* m_labels;
		std::unique_ptr<SharedImageSet> m_output;
		bool m_frameToFrame = false;
		Properties m_opticalFlowSettings;
	};
}
