/*
 * Draws the preview as one textured quad over the slice. `draw` takes image, labels, range, mask
 * and locked labels from the tool on each call, so nothing here has to be told when they change.
 * Between calls it keeps the GL objects and the float bits. The GL objects are built on first use,
 * the program again when its defines change, and `releaseResources` makes the next draw build them
 * anew.
 */
#include "interactive/ThresholdOverlay.h"

#include "interactive/SliceOverlayCorners.h"
#include "interactive/ThresholdTool.h"
#include "sdk/gl/Blending.h"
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
	ThresholdOverlay::ThresholdOverlay(ThresholdTool& tool)
		: m_tool(tool)
	{
	}

	ThresholdOverlay::~ThresholdOverlay() = default;

	void ThresholdOverlay::releaseResources()
	{
		m_program.reset();
		m_vertexBuffer.reset();
		m_mask = {};
		m_bits.clear();
	}

	void ThresholdOverlay::draw(const GlView& view)
	{
		const SharedImageSet* image = m_tool.image();
		SharedImageSet* labels = m_tool.labelMap();
		const auto* sliceView = dynamic_cast<const GlSliceView*>(&view);
		// Equal bounds count as no range. The sets must have the same number of frames, since the
		// label frame is looked up by the image's focused index, not by the labels' own focus.
		if (!image || !labels || m_tool.low() == m_tool.high() || !sliceView || image->size() != labels->size())
			return;
		SharedImage* frame = image->get(-1);
		SharedImage* labelFrame = labels->get(image->focusedIndex());
		if (!frame || !labelFrame)
			return;
		GL::StateGuard guard(GL::StateGuard::Program);
		// Built for the focused frame's dimension and element type, again when either changes.
		const bool is3D = frame->descriptor().slices > 1;
		const std::string defines =
			std::string(is3D ? "#define SLICE3D\n" : "") + ThresholdTool::imageDefines(frame->descriptor(), is3D);
		if (!m_program || m_program->defines() != defines)
		{
			m_program = std::make_unique<GL::Program>();
			m_program->createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", "QuorvaneSeg/ThresholdToolPreview.frag",
											defines, GL::CompileOnEnable);
			// The old inclusion was made for the program just replaced.
			m_mask = {};
		}
		if (!m_vertexBuffer)
		{
			m_vertexBuffer = std::make_unique<GL::VertexBuffer>(GL_STATIC_DRAW);
			// Nearest, since a blend of neighbouring labels is another label: halfway between 1
			// and 3, linear filtering would read 2.
			m_nearest = std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE);
		}
		// A mask of another grid would be stretched over the frame: nothing is previewed (the
		// apply says why).
		GlMask* mask = m_tool.maskFor(*frame);
		if (mask && !mask->isCompatible(*frame))
			return;
		// Comes before `enable`, where the program is compiled, so that the mask's shader code is
		// in it.
		GlMask::useInclude(*m_program, m_mask, mask, "mask");
		const GlImage* imageGl = ThresholdTool::readsFloatBits(frame->descriptor()) ? m_bits.of(*frame) : frame->gl();
		GlImage* labelGl = labelFrame->gl();
		if (!imageGl || !labelGl || !m_program->enable())
		{
			// An invalid program is dropped so that the next draw starts anew; a valid one is kept
			// when just a texture was missing.
			if (!m_program->isValid())
				releaseResources();
			return;
		}
		SliceOverlay::uploadCorners<double>(*m_vertexBuffer, *sliceView);
		GL::Blending blending(GL::Blending::Alpha);
		const auto config =
			LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labels).labelConfig(m_tool.activeLabel());
		// A label without a configuration is previewed in plain red, at the same opacity.
		const Eigen::Vector4f color =
			config ? Eigen::Vector4f(float(config->color.x()), float(config->color.y()), float(config->color.z()), 0.7f)
				   : Eigen::Vector4f(1.0f, 0.0f, 0.0f, 0.7f);
		m_mask.include->setIncludeArguments(*m_program);
		m_program->setArgument("u_projectionMatrix", view.state().projectionMatrix());
		m_program->setArgument("u_viewMatrix", view.state().viewMatrix());
		m_program->setArgument("u_worldToTexture", frame->worldToTextureMatrix());
		m_program->setArgument("u_tex", imageGl->texture(), *m_nearest);
		m_tool.setRangeArguments(*m_program, *frame);
		m_program->setArgument("u_color", color);
		m_program->setArgument("u_labelMap", labelGl->texture(), *m_nearest);
		m_program->setArgument("u_preserveLabels", m_tool.lockedLabels().flags());
		m_vertexBuffer->draw(GL_TRIANGLE_FAN);
		m_program->unbindImages();
		m_program->disable();
	}
}
