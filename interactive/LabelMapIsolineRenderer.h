#pragma once
// Shows a label map as coloured outlines in the host's 2D and slice views. An algorithm only in
// form: compute does nothing; the work is done by the owned GlIsolineRenderer, which its panel
// places in the views, and whose colours follow the label map's label configuration.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>

namespace Quorvane
{
	class GlIsolineRenderer;
	class LabelDataComponent;
	class SharedImageSet;

	class LabelMapIsolineRenderer : public Algorithm
	{
	public:
		explicit LabelMapIsolineRenderer(const SharedImageSet& labelSet);
		~LabelMapIsolineRenderer() override;

		/// One item: an image set of one unsigned 8-bit frame, of modality LABEL.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void compute() override {}

		const SharedImageSet& image() const { return m_labelSet; }
		GlIsolineRenderer* renderer() const { return m_renderer.get(); }

		/// Copies the component's colours (entries 1 … of its 2D colour map) into the renderer.
		void getColormapFromLDC(const LabelDataComponent& component);

	private:
		std::unique_ptr<GlIsolineRenderer> m_renderer;
		const SharedImageSet& m_labelSet;
	};
}
