#pragma once
// A fragment program run over the pixels of a 2D or 3D target texture, or over a box of it: for
// each slice of the box the slice is attached to a framebuffer and a rectangle covering exactly the
// box's pixels is drawn, so pixels outside the box are never written.
//
// The generated vertex stage hands the fragment stage `v_texCoord` (vec3): in texture-coordinate
// mode 0 the normalised coordinate of the pixel centre, (i + 0.5) / size on each axis (z from the
// slice); in mode 1 the same in pixels, i + 0.5. Both stages see `uniform int u_slice` and
// `uniform ivec3 u_targetSize`. With `declareInputs` the fragment stage gets those declarations
// before its own text; the stage declares its own output.

#include "sdk/gl/Program.h"

#include <Eigen/Geometry>

namespace Quorvane
{
	class Progress;
}

namespace Quorvane::GL
{
	class Framebuffer;
	class Texture;

	class ImageProgram : public Program
	{
	public:
		enum TexCoordMode
		{
			NormalizedTexCoords = 0,
			PixelTexCoords = 1
		};

		ImageProgram(const ShaderSource& fragment, const std::string& defines = {}, bool declareInputs = true,
					 int texCoordMode = NormalizedTexCoords, CompileMode mode = CompileNow);

		/// Defines that let one shader sample 2D or 3D inputs: GENERIC_SAMPLER (sampler2D or
		/// sampler3D), GENERIC_COORD(tc) (tc.xy or tc), and IMAGE_3D for 3D.
		static std::string genericSamplerDefine(bool is3D);

		/// Renders through `framebuffer` (not owned) instead of one of its own; null goes back to its own.
		void setFBO(Framebuffer* framebuffer) { m_framebuffer = framebuffer; }
		/// Whether `compute` first clears the whole target to zero (on by default).
		void setClearOutputEnabled(bool enabled) { m_clearOutput = enabled; }
		bool isClearOutputEnabled() const { return m_clearOutput; }

		/// Runs the program over `region` of `target` (pixel indices, both corners included;
		/// empty means the whole target), clipped to the target. Arguments set on the program
		/// beforehand stay. False (logged) when the program, the target or the region is unusable.
		/// With `progress`, each slice is finished before the next one starts and counts a step:
		/// the bar moves as the slices are rendered rather than when the result is read.
		bool compute(Texture& target, const Eigen::AlignedBox3i& region = Eigen::AlignedBox3i(),
					 Progress* progress = nullptr);

	protected:
		std::string prelude(bool fragment) const override;

	private:
		bool m_declareInputs;
		bool m_clearOutput = true;
		Framebuffer* m_framebuffer = nullptr;
	};
}
