/*
 * Uploads object-space vertices into a vertex buffer that is made on first use and refilled on
 * each call, then draws them in one flat colour with alpha blending through the shared pipeline.
 */
#include "sdk/gl/GlAnnotation.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"

#include <epoxy/gl.h>

namespace Quorvane
{
	GlAnnotation::GlAnnotation() = default;
	GlAnnotation::~GlAnnotation() = default;

	void GlAnnotation::drawPrimitive(const GlView& view, const std::vector<Eigen::Vector3f>& positions,
									 unsigned int primitive, const Eigen::Vector4d& color, float pointSize)
	{
		if (positions.empty())
			return;
		auto* pipeline = GL::InstanceManager<GL::FixedFunctionPipeline>::lookup();
		if (!pipeline)
			return;
		if (!m_buffer)
			m_buffer = std::make_unique<GL::VertexBuffer>(GL_DYNAMIC_DRAW);
		m_buffer->setData(std::span<const Eigen::Vector3f>(positions));
		GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::LineWidth | GL::StateGuard::Blend);
		glEnable(GL_BLEND);
		// Alpha has its own source factor, GL_ONE, so that coverage adds up in the target: 0.5
		// drawn over 0.5 gives 0.75, where GL_SRC_ALPHA would give 0.5.
		glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		const GL::ViewState& state = view.state();
		if (!pipeline->enable(state.projectionMatrix(), state.viewMatrix(), matrix(), color.cast<float>(),
							  static_cast<float>(m_lineWidth)))
			return;
		glPointSize(pointSize);
		m_buffer->draw(primitive);
		pipeline->disable();
	}
}
