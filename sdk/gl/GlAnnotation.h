#pragma once
// Base of the annotation objects: a colour, a line width, a name label and whether the user may
// edit it. Subclasses draw their shape as plain coloured primitives through the shared
// `GL::FixedFunctionPipeline`. Labels are kept as a setting for hosts that draw text; views here
// draw no text.

#include "sdk/gl/GlObject.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	namespace GL
	{
		class VertexBuffer;
	}

	class GlAnnotation : public GlObject
	{
	public:
		GlAnnotation();
		~GlAnnotation() override;

		const Eigen::Vector4d& color() const { return m_color; }
		void setColor(const Eigen::Vector4d& color) { m_color = color; }
		void setColor(const Eigen::Vector3d& rgb) { m_color = {rgb.x(), rgb.y(), rgb.z(), 1.0}; }
		/// Line width in screen pixels.
		double lineWidth() const { return m_lineWidth; }
		void setLineWidth(double width) { m_lineWidth = width; }
		bool labelVisible() const { return m_labelVisible; }
		void setLabelVisible(bool visible) { m_labelVisible = visible; }
		bool editable() const { return m_editable; }
		void setEditable(bool editable) { m_editable = editable; }

	protected:
		/// Draws `positions` (object coordinates) as `primitive` (GL_POINTS, GL_LINES, …) in the
		/// annotation's colour; `pointSize` applies to points.
		void drawPrimitive(const GlView& view, const std::vector<Eigen::Vector3f>& positions, unsigned int primitive,
						   float pointSize = 1.0f)
		{
			drawPrimitive(view, positions, primitive, m_color, pointSize);
		}
		/// The same in another colour.
		void drawPrimitive(const GlView& view, const std::vector<Eigen::Vector3f>& positions, unsigned int primitive,
						   const Eigen::Vector4d& color, float pointSize = 1.0f);

	private:
		Eigen::Vector4d m_color{1.0, 1.0, 0.0, 1.0};
		double m_lineWidth = 1.0;
		bool m_labelVisible = true;
		bool m_editable = true;
		std::unique_ptr<GL::VertexBuffer> m_buffer;
	};
}
