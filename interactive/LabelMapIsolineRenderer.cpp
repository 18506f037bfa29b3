/*
 * Links an outline renderer to the colours of a label set. The constructor builds the renderer for
 * the focused frame, subscribes to the label component and then reads its colours once; later
 * changes reach the renderer through the same method. The label set is held by reference, so it
 * must outlive this object.
 */
#include "interactive/LabelMapIsolineRenderer.h"

#include "interactive/GlIsolineRenderer.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	LabelMapIsolineRenderer::LabelMapIsolineRenderer(const SharedImageSet& labelSet)
		: m_renderer(std::make_unique<GlIsolineRenderer>(labelSet.get(-1)))
		, m_labelSet(labelSet)
	{
		auto& component =
			LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(const_cast<SharedImageSet&>(labelSet));
		component.changed.connect(this, [this](LabelDataComponent* changed)
								  {
									  if (changed)
										  getColormapFromLDC(*changed);
								  });
		getColormapFromLDC(component);
	}

	LabelMapIsolineRenderer::~LabelMapIsolineRenderer() = default;

	bool LabelMapIsolineRenderer::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1 || data.getImages().size() != 1)
			return false;
		SharedImageSet* set = data.getImage();
		if (set->size() != 1 || set->modality() != Data::LABEL || !set->img(-1) ||
			set->img(-1)->descriptor().pixelType != PixelType::UByte)
			return false;
		// A null pointer asks only whether the data fits, and nothing is created then.
		if (algorithm)
			*algorithm = new LabelMapIsolineRenderer(*set);
		return true;
	}

	void LabelMapIsolineRenderer::getColormapFromLDC(const LabelDataComponent& component)
	{
		std::shared_ptr<SharedImage> colormap = component.colormap2d();
		const auto* image = colormap ? dynamic_cast<const TypedImage<float>*>(colormap->mem()) : nullptr;
		if (!image)
			return;
		const int width = image->descriptor().width;
		std::vector<Eigen::Vector4f> colors;
		// Entry 0 is skipped, so the colour at index i belongs to label i + 1: a map of width 4
		// gives colours for labels 1 to 3.
		for (int v = 1; v < width; ++v)
			colors.emplace_back(image->at(v, 0, 0, 0), image->at(v, 0, 0, 1), image->at(v, 0, 0, 2), image->at(v, 0, 0, 3));
		m_renderer->setColors(std::move(colors));
	}
}
