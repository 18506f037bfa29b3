/*
 * Draws a label map as a coloured overlay on slice views. A colour list is turned into a one-row
 * lookup texture, and drawing blends a quad over the slice with the label and colour textures
 * bound. Changing the list only raises a flag; the next draw that relies on the list rebuilds the
 * texture.
 */
#include "interactive/GlLabelRenderer.h"

#include "interactive/SliceOverlayCorners.h"
#include "sdk/core/Colors.h"
#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlLabelRenderer::GlLabelRenderer(const SharedImage* labelMap)
		: GlLabelOverlay("QuorvaneSeg/GlLabelRenderer.frag")
		, m_labelSampler(std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE))
		, m_colors(defaultColors())
	{
		setLabelMap(labelMap);
	}

	// Defined here because the header only forward-declares the sampler and vertex buffer, and
	// unique_ptr needs complete types to delete them.
	GlLabelRenderer::~GlLabelRenderer() = default;

	std::vector<Eigen::Vector3f> GlLabelRenderer::defaultColors()
	{
		std::vector<Eigen::Vector3d> unique = Math::generateUniqueColors(255, true);
		// Entry i belongs to label i + 1, so index 254 is label 255.
		unique[254] = Eigen::Vector3d(1.0, 1.0, 0.0);
		std::vector<Eigen::Vector3f> colors;
		colors.reserve(unique.size());
		for (const Eigen::Vector3d& c : unique)
			colors.push_back(c.cast<float>());
		return colors;
	}

	void GlLabelRenderer::setColors(const std::vector<Eigen::Vector3f>& colors)
	{
		if (colors.empty())
		{
			QV_LOG(Log::Error, "GlLabelRenderer", "Can not assign empty color map.");
			return;
		}
		// Passing the renderer's own list back skips the copy but still forces a rebuild.
		if (&colors != &m_colors)
			m_colors = colors;
		m_colorsChanged = true;
	}

	void GlLabelRenderer::updateColorTexture()
	{
		// A leading black texel stands for label 0, so a label's value is its texel index: 255
		// colours give 256 texels, and label 1 reads m_colors[0].
		std::vector<float> texels(3, 0.0f);
		for (const Eigen::Vector3f& c : m_colors)
			texels.insert(texels.end(), c.data(), c.data() + 3);
		ImageDescriptor d(PixelType::Float, int(m_colors.size()) + 1, 1, 1, 3);
		m_colorTexture = std::make_unique<GlImage>(d, GL_RGB32F, texels.data());
		m_colorsChanged = false;
	}

	void GlLabelRenderer::draw(const GlView& view)
	{
		if (!labelMap() || !visible())
			return;
		// While a component supplies the colours the flag stays raised, so a changed list is still
		// uploaded once the component is gone.
		if (!labelDataComponent() && m_colorsChanged)
			updateColorTexture();
		const auto* sliceView = dynamic_cast<const GlSliceView*>(&view);
		if (!sliceView)
			return;
		GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Program);
		if (!m_vertexBuffer)
			m_vertexBuffer = std::make_unique<GL::VertexBuffer>(GL_STATIC_DRAW);
		const std::optional<Textures> textures = enableProgram(m_colorTexture.get());
		if (!textures)
			return;
		// Corners are uploaded on every draw, so the quad follows the view's current slice.
		SliceOverlay::uploadCorners<double>(*m_vertexBuffer, *sliceView);
		glEnable(GL_BLEND);
		glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
		GL::Program& program = this->program();
		program.setArgument("u_projectionMatrix", view.state().projectionMatrix());
		program.setArgument("u_viewMatrix", view.state().viewMatrix());
		program.setArgument("u_labels", textures->labels.texture(), *m_labelSampler);
		program.setArgument("u_worldToTexture", labelMap()->worldToTextureMatrix());
		program.setArgument("u_colors", textures->colors.texture(), *m_labelSampler);
		program.setArgument("u_opacity", m_opacity);
		m_vertexBuffer->draw(GL_TRIANGLE_FAN);
		program.unbindImages();
		program.disable();
	}
}
