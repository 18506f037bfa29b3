#pragma once
// The threshold tool's preview on slice views: the pixels of the image set's current frame that
// the tool would label, in the active label's colour at 70 % opacity.

#include "interactive/ThresholdToolFloatBits.h"
#include "sdk/gl/GlMask.h"
#include "sdk/gl/GlObject.h"

#include <memory>

namespace Quorvane
{
	namespace GL
	{
		class Program;
		class Sampler;
		class VertexBuffer;
	}
}

namespace Quorvane::Seg
{
	class ThresholdTool;

	class ThresholdOverlay : public GlObject
	{
	public:
		explicit ThresholdOverlay(ThresholdTool& tool);
		~ThresholdOverlay() override;

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override { return {}; }
		std::string typeName() const override { return "thresholdingColorOverlay"; }

		/// Drops the program, vertex buffer and float bits; the next draw builds them for the
		/// current image.
		void releaseResources();

	private:
		ThresholdTool& m_tool;
		std::unique_ptr<GL::Program> m_program;
		std::unique_ptr<GL::VertexBuffer> m_vertexBuffer;
		std::unique_ptr<GL::Sampler> m_nearest;
		GlMask::Inclusion m_mask;
		ThresholdToolFloatBits m_bits;
	};
}
