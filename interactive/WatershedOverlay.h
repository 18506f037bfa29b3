#pragma once
// The watershed tool's preview on slice views: where the flooded label differs from the label
// map's current value (and the tool's mask admits the voxel), that label's preview colour at the
// tool's preview opacity.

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
	class WatershedTool;

	class WatershedOverlay : public GlObject
	{
	public:
		explicit WatershedOverlay(WatershedTool& tool);
		~WatershedOverlay() override;

		void draw(const GlView& view) override;
		Eigen::AlignedBox3d bounds() const override { return {}; }
		std::string typeName() const override { return "watershedPreviewOverlay"; }

	private:
		WatershedTool& m_tool;
		std::unique_ptr<GL::VertexBuffer> m_vertexBuffer;
		std::unique_ptr<GL::Program> m_program;
		std::unique_ptr<GL::Sampler> m_nearest;
		GlMask::Inclusion m_mask;
		bool m_program3d = false;
	};
}
