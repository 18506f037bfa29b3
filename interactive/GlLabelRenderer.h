#pragma once
// View overlay filling every labelled pixel of one unsigned 8-bit label frame with its label's
// colour at an opacity, on slice views (other views draw nothing). Colours come from a label data
// component when one is set, else from the renderer's own list (entry i is label i + 1; by default
// 255 distinct colours with label 255 yellow). Label 0 is never drawn.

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

	class GlLabelRenderer : public GlLabelOverlay
	{
	public:
		/// `labelMap` (borrowed, may be null) is the frame drawn.
		explicit GlLabelRenderer(const SharedImage* labelMap);
		~GlLabelRenderer() override;

		/// Replaces the frame; a non-null frame rebuilds an existing program for its dimension.
		void setLabelMap(const SharedImage* labelMap) { assignLabelMap(labelMap); }

		const std::vector<Eigen::Vector3f>& colors() const { return m_colors; }
		/// A non-empty list replaces the colours (rebuilt at the next draw); an empty one is refused.
		void setColors(const std::vector<Eigen::Vector3f>& colors);
		double opacity() const { return m_opacity; }
		void setOpacity(double opacity) { m_opacity = opacity; }
		/// Rebuilds the colour texture from the colour list now.
		void updateColorTexture();

		void draw(const GlView& view) override;
		std::string typeName() const override { return "GlLabelRenderer"; }

		/// The default table: 255 distinct colours, the last (label 255) yellow.
		static std::vector<Eigen::Vector3f> defaultColors();

	private:
		std::unique_ptr<GL::Sampler> m_labelSampler;
		std::vector<Eigen::Vector3f> m_colors;
		double m_opacity = 1.0;
		std::unique_ptr<GL::VertexBuffer> m_vertexBuffer;
		std::unique_ptr<GlImage> m_colorTexture;
		bool m_colorsChanged = true;
	};
}
