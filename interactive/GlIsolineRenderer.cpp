/*
 * Draws label outlines by covering the slice with a polygon and letting the fragment shader find
 * the region borders. draw() gets the textures and the enabled program from the base class, then
 * supplies the matrices, the texture step of one screen pixel and the line width. Colours are kept
 * both in a one-row texture and as a list in memory, and setColors() replaces the two together.
 */
#include "interactive/GlIsolineRenderer.h"

#include "interactive/GlLabelRenderer.h"
#include "interactive/SliceOverlayCorners.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Blending.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlIsolineRenderer::GlIsolineRenderer(const SharedImage* labelMap)
		: GlLabelOverlay("QuorvaneSeg/GlIsolineRenderer.frag")
		, m_vertexBuffer(std::make_unique<GL::VertexBuffer>(GL_STATIC_DRAW))
		, m_linearSampler(std::make_unique<GL::Sampler>(GL_LINEAR, GL_CLAMP_TO_EDGE))
		, m_nearestSampler(std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE))
	{
		// No program exists yet, so this only checks and stores the frame; the program is built at
		// the first draw.
		setLabelMap(labelMap);
		std::vector<Eigen::Vector4f> colors;
		for (const Eigen::Vector3f& c : GlLabelRenderer::defaultColors())
			colors.emplace_back(c.x(), c.y(), c.z(), 1.0f);
		setColors(std::move(colors));
	}

	GlIsolineRenderer::~GlIsolineRenderer() = default;

	void GlIsolineRenderer::setLabelMap(const SharedImage* labelMap)
	{
		// The type is tested only here, so every change of the frame has to pass through this
		// method and not go directly to assignLabelMap().
		if (labelMap && labelMap->descriptor().pixelType != PixelType::UByte)
		{
			QV_LOG(Log::Error, "GlIsolineRenderer", "This class only supports label images of type unsigned byte.");
			labelMap = nullptr;
		}
		assignLabelMap(labelMap);
	}

	std::vector<Eigen::Vector4f> GlIsolineRenderer::colors() const
	{
		// The list supplies the size of the download buffer. It matches the texture because
		// setColors() fills both from the same entries.
		std::vector<Eigen::Vector4f> entries(m_colorEntries.size());
		if (m_colorTexture && m_colorTexture->isValid())
			m_colorTexture->texture().download(GL_RGBA, GL_FLOAT, entries.data(), entries.size() * sizeof(Eigen::Vector4f));
		else
			entries = m_colorEntries;
		return entries;
	}

	void GlIsolineRenderer::setColors(std::vector<Eigen::Vector4f> colors)
	{
		// Puts the transparent entry for label 0 in front. Two colours passed in give a texture
		// three texels wide, with the first colour at index 1, and colors() returns three entries.
		// The list is also never empty, so front() below is valid even for an empty argument.
		colors.insert(colors.begin(), Eigen::Vector4f::Zero());
		m_colorEntries = colors;
		ImageDescriptor d(PixelType::Float, int(colors.size()), 1, 1, 4);
		m_colorTexture = std::make_unique<GlImage>(d, 0, colors.front().data());
	}

	void GlIsolineRenderer::draw(const GlView& view)
	{
		// enableProgram() dereferences the frame, so a null one must be stopped here.
		if (!labelMap() || !visible())
			return;
		const auto* sliceView = dynamic_cast<const GlSliceView*>(&view);
		if (!sliceView)
			return;
		GL::StateGuard guard(GL::StateGuard::Program);
		// Must live until the drawing is done, as it also keeps a component's colour map alive.
		const std::optional<Textures> textures = enableProgram(m_colorTexture.get());
		if (!textures)
			return;
		SliceOverlay::uploadCorners<float>(*m_vertexBuffer, *sliceView);
		// With the matrix ignored, slice positions are read as coordinates in the image's own
		// space.
		const Eigen::Matrix4d toTexture =
			m_matrixIgnored ? labelMap()->imageToTextureMatrix() : labelMap()->worldToTextureMatrix();
		GL::Blending blending(GL::Blending::Alpha);
		// Texture-coordinate steps of one screen pixel to the right and one up.
		const Eigen::Matrix4d r = toTexture * view.state().inverseProjectionViewMatrix();
		// Normalised device coordinates span 2 units across the viewport, so one pixel is 2 /
		// width of them: at 800 pixels, 0.0025 times the first column of r. The bottom row of r is
		// not used, which takes the view to be free of perspective.
		const Eigen::Vector4i viewport = view.state().viewport();
		const Eigen::Vector3d stepX = (2.0 / viewport.z()) * r.block<3, 1>(0, 0);
		const Eigen::Vector3d stepY = (2.0 / viewport.w()) * r.block<3, 1>(0, 1);
		const ImageDescriptor d = labelMap()->descriptor();
		GL::Program& program = this->program();
		program.setArgument("u_projectionMatrix", view.state().projectionMatrix());
		program.setArgument("u_viewMatrix", view.state().viewMatrix());
		// The same label texture is bound twice. The linear sampler blends neighbouring texels,
		// while the nearest one returns stored label values unmixed.
		program.setArgument("u_labels", textures->labels.texture(), *m_linearSampler);
		program.setArgument("u_labelsNearest", textures->labels.texture(), *m_nearestSampler);
		program.setArgument("u_labelsTexSize", Eigen::Vector3f(float(d.width), float(d.height), float(d.slices)));
		program.setArgument("u_worldToTexture", toTexture);
		// Nearest sampling keeps the colours of adjacent labels from blending.
		program.setArgument("u_colormap", textures->colors.texture(), *m_nearestSampler);
		program.setArgument("u_texCoordsPerFragmentX", stepX);
		program.setArgument("u_texCoordsPerFragmentY", stepY);
		program.setArgument("u_widthPx", m_thickness);
		m_vertexBuffer->draw(GL_TRIANGLE_FAN);
		program.unbindImages();
		program.disable();
	}
}
