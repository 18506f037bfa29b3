#pragma once
// A chain of straight segments through its points, optionally closed back to the first.

#include "sdk/gl/GlPointBasedAnnotation.h"

namespace Quorvane
{
	class GlPolyLine : public GlPointBasedAnnotation
	{
	public:
		GlPolyLine() = default;
		explicit GlPolyLine(std::vector<Eigen::Vector3d> points, bool closed = false);

		bool isClosed() const { return m_closed; }
		void setClosed(bool closed) { m_closed = closed; }
		/// Sum of the segment lengths in world millimetres, the closing segment included.
		double length() const;

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlPolyLine"; }

	private:
		bool m_closed = false;
	};
}
