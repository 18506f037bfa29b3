/*
 * Draws the flooded labels over a slice view with one shader that samples the label frame, the
 * flood's result and a colour table. A draw first takes over any result the worker has parked,
 * then checks that its inputs are there, builds its GL objects on first need and draws a single
 * polygon. Only those GL objects are kept from one draw to the next; images, mask and opacity are
 * asked of the tool again each time.
 */
#include "interactive/WatershedOverlay.h"

#include "interactive/SliceOverlayCorners.h"
#include "interactive/WatershedTool.h"
#include "sdk/gl/Blending.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <epoxy/gl.h>

namespace Quorvane::Seg
{
	WatershedOverlay::WatershedOverlay(WatershedTool& tool)
		: m_tool(tool)
	{
	}

	// Defined here because the header only forward-declares the GL classes its unique_ptr members
	// must delete.
	WatershedOverlay::~WatershedOverlay() = default;

	void WatershedOverlay::draw(const GlView& view)
	{
		// The worker only parks a finished flood; this moves it into the preview before the result
		// is read.
		m_tool.moveTempToResult();
		const std::shared_ptr<SharedImage> result = m_tool.resultImage();
		const auto* sliceView = dynamic_cast<const GlSliceView*>(&view);
		SharedImage* labelFrame = m_tool.labels().get(-1);
		SharedImage* imageFrame = m_tool.image().get(-1);
		if (!result || !sliceView || !labelFrame || !imageFrame)
			return;
		// Labels and preview must be sampled at the same texel: a label frame of another grid
		// (the focus moved since the flood) shows nothing.
		if (labelFrame->descriptor().dimensions() != result->descriptor().dimensions())
			return;
		GL::StateGuard guard(GL::StateGuard::Program);
		const bool volume = result->descriptor().slices > 1;
		// One-slice and multi-slice results need different shader source, so a change between them
		// rebuilds the program. The mask inclusion belongs to the program just replaced and is
		// emptied with it.
		if (!m_program || m_program3d != volume)
		{
			m_program = std::make_unique<GL::Program>();
			m_program->createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", "QuorvaneSeg/WatershedToolPreview.frag",
											volume ? "#define SLICE3D\n" : "", GL::CompileOnEnable);
			m_program3d = volume;
			m_mask = {};
		}
		if (!m_vertexBuffer)
		{
			m_vertexBuffer = std::make_unique<GL::VertexBuffer>(GL_STATIC_DRAW);
			// Nearest sampling keeps label values whole: a blend of labels 1 and 3 would read as
			// 2, another label.
			m_nearest = std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE);
		}
		// Has to precede enable(), which compiles the program: the mask's shader code must be in
		// it by then.
		GlMask::useInclude(*m_program, m_mask, m_tool.mask(), "mask");
		const std::shared_ptr<SharedImage> colormap =
			LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(m_tool.previewSet()).colormap2d();
		GlImage* previewGl = result->gl();
		GlImage* labelGl = labelFrame->gl();
		GlImage* colorsGl = colormap ? colormap->gl() : nullptr;
		if (!previewGl || !labelGl || !colorsGl || !m_program->enable())
			return;
		SliceOverlay::uploadCorners<double>(*m_vertexBuffer, *sliceView);
		GL::Blending blending(GL::Blending::Alpha);
		m_mask.include->setIncludeArguments(*m_program);
		m_program->setArgument("u_projectionMatrix", view.state().projectionMatrix());
		m_program->setArgument("u_viewMatrix", view.state().viewMatrix());
		m_program->setArgument("u_worldToTexture", imageFrame->worldToTextureMatrix());
		m_program->setArgument("u_colors", colorsGl->texture(), *m_nearest);
		m_program->setArgument("u_opacity", m_tool.previewOpacity());
		m_program->setArgument("u_labels", labelGl->texture(), *m_nearest);
		m_program->setArgument("u_preview", previewGl->texture(), *m_nearest);
		m_vertexBuffer->draw(GL_TRIANGLE_FAN);
		m_program->unbindImages();
		m_program->disable();
	}
}
