#pragma once
// View overlay drawing the outlines of the labelled regions of one unsigned 8-bit label frame on
// slice views, as lines of a fixed width in screen pixels (the same at every zoom) on the inner
// side of each region, in the region's label colour. Colours come from a label data component's
// 2D colour map when one is set, else from the renderer's own colour texture (entry v is label v,
// entry 0 transparent). Label 0 is never drawn.

#include "interactive/GlLabelOverlay.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	namespace GL
	{
		class Sampler;
		class VertexBuffer;
	}

	class GlIsolineRenderer : public GlLabelOverlay
	{
	public:
		/// `labelMap` (borrowed, may be null) as for setLabelMap.
		explicit GlIsolineRenderer(const SharedImage* labelMap);
		~GlIsolineRenderer() override;

		/// An unsigned 8-bit frame is drawn from now on; any other type is refused with an error
		/// and leaves no frame; null clears it.
		void setLabelMap(const SharedImage* labelMap);

		/// Every texel of the colour texture as RGBA: entry v is the colour of label v.
		std::vector<Eigen::Vector4f> colors() const;
		/// Entry i is the colour of label i + 1; label 0 stays transparent. Rebuilds the texture now.
		void setColors(std::vector<Eigen::Vector4f> colors);
		double thicknessPx() const { return m_thickness; }
		void setThicknessPx(double thickness) { m_thickness = thickness; }
		/// Draw the label image in its own image space, ignoring its world pose.
		bool isMatrixIgnored() const { return m_matrixIgnored; }
		void setIgnoreMatrix(bool ignore) { m_matrixIgnored = ignore; }

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlIsolineRenderer"; }

	private:
		std::unique_ptr<GL::VertexBuffer> m_vertexBuffer;
		std::unique_ptr<GlImage> m_colorTexture;
		std::vector<Eigen::Vector4f> m_colorEntries;
		std::unique_ptr<GL::Sampler> m_linearSampler;
		std::unique_ptr<GL::Sampler> m_nearestSampler;
		bool m_matrixIgnored = false;
		double m_thickness = 2.0;
	};
}
