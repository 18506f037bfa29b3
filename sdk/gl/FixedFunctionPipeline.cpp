/*
 * Sets every uniform and the line width in enable(), so nothing carries over from the shared
 * program's last user; setColor() then recolours between draws.
 */
#include "sdk/gl/FixedFunctionPipeline.h"

#include <epoxy/gl.h>

namespace Quorvane::GL
{
	FixedFunctionPipeline::FixedFunctionPipeline()
	{
		m_program.createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", "QuorvaneGL/FixedFunctionPipeline.frag");
	}

	bool FixedFunctionPipeline::enable(const Eigen::Matrix4d& projection, const Eigen::Matrix4d& view,
									   const Eigen::Matrix4d& model, const Eigen::Vector4f& color, float lineWidth)
	{
		if (!m_program.enable())
			return false;
		m_program.setArgument("u_projectionMatrix", projection);
		// The model matrix is applied to a vertex first. Matrix4d(...) evaluates the lazy Eigen
		// product into a real matrix.
		m_program.setArgument("u_viewMatrix", Eigen::Matrix4d(view * model));
		m_program.setArgument("u_color", color);
		glLineWidth(lineWidth);
		return true;
	}

	void FixedFunctionPipeline::setColor(const Eigen::Vector4f& color)
	{
		m_program.setArgument("u_color", color);
	}

	void FixedFunctionPipeline::disable()
	{
		m_program.disable();
	}
}
