#pragma once
// A set of points drawn as dots of a fixed size in pixels.

#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	class GlPointCloud : public GlPointBasedAnnotation
	{
	public:
		using GlPointBasedAnnotation::GlPointBasedAnnotation;

		float pointSize() const { return m_pointSize; }
		void setPointSize(float pixels) { m_pointSize = pixels; }

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlPointCloud"; }

	private:
		float m_pointSize = 3.0f;
	};
}
