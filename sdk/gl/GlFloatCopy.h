#pragma once
// A float texture holding the first channel of an integer texture, value for value. 32-bit
// integer frames live in integer textures, which float samplers cannot read and GL cannot filter;
// programs that read an image through a float sampler (and filter it) read this copy instead.
// Values beyond 2^24 become the nearest float.

#include <memory>

namespace Quorvane
{
	class GlImage;
	namespace GL
	{
		class ImageProgram;
	}

	class GlFloatCopy
	{
	public:
		GlFloatCopy();
		~GlFloatCopy();
		GlFloatCopy(const GlFloatCopy&) = delete;
		GlFloatCopy& operator=(const GlFloatCopy&) = delete;

		/// Writes the values of integer image `input` into `output` (a float texture of the same
		/// size). False, with an error logged, when `input` is not an integer texture, the sizes
		/// differ or the program cannot run.
		bool compute(const GlImage& input, GlImage& output);

	private:
		/// [3D][unsigned]
		std::unique_ptr<GL::ImageProgram> m_programs[2][2];
	};
}
