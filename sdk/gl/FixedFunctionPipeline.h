#pragma once
// The shared program for plain coloured lines and shapes: vertex stage
// "QuorvaneGL/FixedFunctionPipeline.vert" (attribute 0 transformed by u_projectionMatrix ·
// u_viewMatrix, attribute 1 the world position passed on) and a fragment stage writing one colour.
// Fetch the per-context instance with `GL::InstanceManager<GL::FixedFunctionPipeline>::lookup()`.

#include "sdk/gl/Program.h"

#include <Eigen/Core>

namespace Quorvane::GL
{
	class FixedFunctionPipeline
	{
	public:
		FixedFunctionPipeline();

		/// Enables the program with the matrices (the model matrix folded into the view matrix),
		/// the colour and the line width; false when the program is not usable.
		bool enable(const Eigen::Matrix4d& projection, const Eigen::Matrix4d& view, const Eigen::Matrix4d& model,
					const Eigen::Vector4f& color, float lineWidth = 1.0f);
		void setColor(const Eigen::Vector4f& color);
		void disable();
		Program& program() { return m_program; }

	private:
		Program m_program;
	};
}
