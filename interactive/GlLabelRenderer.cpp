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
#include "sdk/lib/data/LabelDataComponent.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlLabelRenderer::GlLabelRenderer(const SharedImage* labelMap)
		: m_labelMap(labelMap)
		, m_labelSampler(std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE))
		, m_colors(defaultColors())
	{
	}

	GlLabelRenderer::~GlLabelRenderer()
	{
		m_colorTexture.reset();
		m_vertexBuffer.reset();
		m_program.reset();
	}

	std::vector<Eigen::Vector3f> GlLabelRenderer::defaultColors()
	{
		std::vector<Eigen::Vector3d> unique = Math::generateUniqueColors(255, true);
		unique[254] = Eigen::Vector3d(1.0, 1.0, 0.0);
		std::vector<Eigen::Vector3f> colors;
		colors.reserve(unique.size());
		for (const Eigen::Vector3d& c : unique)
			colors.push_back(c.cast<float>());
		return colors;
	}

	std::string GlLabelRenderer::definesFor(const SharedImage& frame)
	{
		return frame.descriptor().slices > 1 ? "#define SLICE3D\n" : "";
	}

	void GlLabelRenderer::setLabelMap(const SharedImage* labelMap)
	{
		m_labelMap = labelMap;
		if (m_labelMap && m_program)
			m_program->setDefines(definesFor(*m_labelMap), GL::CompileOnEnable);
	}

	void GlLabelRenderer::setColors(const std::vector<Eigen::Vector3f>& colors)
	{
		if (colors.empty())
		{
			QV_LOG(Log::Error, "GlLabelRenderer", "Can not assign empty color map.");
			return;
		}
		if (&colors != &m_colors)
			m_colors = colors;
		m_colorsChanged = true;
	}

	void GlLabelRenderer::updateColorTexture()
	{
		std::vector<float> texels(3, 0.0f);
		for (const Eigen::Vector3f& c : m_colors)
			texels.insert(texels.end(), c.data(), c.data() + 3);
		ImageDescriptor d(PixelType::Float, int(m_colors.size()) + 1, 1, 1, 3);
		m_colorTexture = std::make_unique<GlImage>(d, GL_RGB32F, texels.data());
		m_colorsChanged = false;
	}

	void GlLabelRenderer::draw(const GlView& view)
	{
		if (!m_labelMap || !visible())
			return;
		if (!m_labelDataComponent && m_colorsChanged)
			updateColorTexture();
		const auto* sliceView = dynamic_cast<const GlSliceView*>(&view);
		if (!sliceView)
			return;
		GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Program);
		if (!m_program)
		{
			m_program = std::make_unique<GL::Program>();
			m_program->createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", "QuorvaneSeg/GlLabelRenderer.frag",
											definesFor(*m_labelMap), GL::CompileOnEnable);
		}
		if (!m_vertexBuffer)
			m_vertexBuffer = std::make_unique<GL::VertexBuffer>(GL_STATIC_DRAW);
		std::shared_ptr<SharedImage> colormap = m_labelDataComponent ? m_labelDataComponent->colormap2d() : nullptr;
		GlImage* colors = colormap ? colormap->gl() : m_colorTexture.get();
		GlImage* labels = m_labelMap->gl();
		if (!colors || !labels || !m_program->enable())
		{
			if (!m_program->isValid())
				m_program.reset();
			return;
		}
		SliceOverlay::uploadCorners<double>(*m_vertexBuffer, *sliceView);
		glEnable(GL_BLEND);
		glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
		m_program->setArgument("u_projectionMatrix", view.state().projectionMatrix());
		m_program->setArgument("u_viewMatrix", view.state().viewMatrix());
		m_program->setArgument("u_labels", labels->texture(), *m_labelSampler);
		m_program->setArgument("u_worldToTexture", m_labelMap->worldToTextureMatrix());
		m_program->setArgument("u_colors", colors->texture(), *m_labelSampler);
		m_program->setArgument("u_opacity", m_opacity);
		m_vertexBuffer->draw(GL_TRIANGLE_FAN);
		m_program->unbindImages();
		m_program->disable();
	}
}
