/*
 * Keeps the label frame and the shader program shared by the overlays. The program is created at
 * the first draw, because its defines depend on the frame, and a later frame only changes the
 * defines, leaving compilation to the next enable.
 */
#include "interactive/GlLabelOverlay.h"

#include "sdk/gl/GlImage.h"
#include "sdk/gl/Program.h"
#include "sdk/lib/data/LabelDataComponent.h"

namespace Quorvane
{
	namespace
	{
		/// The program defines for a frame: SLICE3D for more than one slice.
		std::string labelOverlayDefinesFor(const SharedImage& frame)
		{
			return frame.descriptor().slices > 1 ? "#define SLICE3D\n" : "";
		}
	}

	GlLabelOverlay::GlLabelOverlay(std::string fragmentShader) : m_fragmentShader(std::move(fragmentShader)) {}

	GlLabelOverlay::~GlLabelOverlay() = default;

	void GlLabelOverlay::assignLabelMap(const SharedImage* labelMap)
	{
		m_labelMap = labelMap;
		// With no program yet, enableProgram() will use the right defines by itself. With a null
		// frame the old defines stay, as nothing is drawn.
		if (m_labelMap && m_program)
			m_program->setDefines(labelOverlayDefinesFor(*m_labelMap), GL::CompileOnEnable);
	}

	std::optional<GlLabelOverlay::Textures> GlLabelOverlay::enableProgram(GlImage* ownColors)
	{
		if (!m_program)
		{
			m_program = std::make_unique<GL::Program>();
			m_program->createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", m_fragmentShader,
											labelOverlayDefinesFor(*m_labelMap), GL::CompileOnEnable);
		}
		std::shared_ptr<SharedImage> colormap = m_labelDataComponent ? m_labelDataComponent->colormap2d() : nullptr;
		// This pointer comes from the colour map, so the shared pointer travels along in the
		// result.
		GlImage* colors = colormap ? colormap->gl() : ownColors;
		GlImage* labels = m_labelMap->gl();
		// The textures are tested first, so the program is not enabled when one is missing.
		if (!colors || !labels || !m_program->enable())
		{
			if (!m_program->isValid())
				m_program.reset();
			return std::nullopt;
		}
		return Textures{*labels, *colors, std::move(colormap)};
	}
}
