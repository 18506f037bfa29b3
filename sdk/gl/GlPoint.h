#pragma once
// A single marked point, drawn as a square dot of a fixed size in pixels.

#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	class GlPoint : public GlPointBasedAnnotation
	{
	public:
		GlPoint() = default;
		explicit GlPoint(const Eigen::Vector3d& point)
			: GlPointBasedAnnotation({point})
		{
		}

		/// The point; the origin until one is set.
		Eigen::Vector3d point() const { return points().empty() ? Eigen::Vector3d::Zero() : points().front(); }
		void setPoint(const Eigen::Vector3d& point) { setPoints({point}); }
		int maxPoints() const override { return 1; }
		float pointSize() const { return m_pointSize; }
		void setPointSize(float pixels) { m_pointSize = pixels; }

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlPoint"; }

	private:
		float m_pointSize = 5.0f;
	};
}
