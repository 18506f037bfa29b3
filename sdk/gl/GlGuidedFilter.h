#pragma once
// Edge-preserving guided filter on the GPU. With guide I, input p and a box window B of
// 2·(size / 2) + 1 pixels per axis (also across slices for volumes), clipped at the borders:
//     a = cov_B(I, p) / (var_B(I) + ε),  b = mean_B(p) − a · mean_B(I),  q = mean_B(a) · I + mean_B(b).
// Without a guide the input guides itself. One-channel images; the output must have the
// input's dimensions and is written as float values in its texture.

#include <memory>

namespace Quorvane
{
	class GlImage;
	class Progress;

	namespace GL
	{
		class Framebuffer;
		class ImageProgram;
	}

	class GlGuidedFilter
	{
	public:
		/// Renders through `framebuffer` (not owned) or, with null, through the programs' own.
		explicit GlGuidedFilter(GL::Framebuffer* framebuffer = nullptr);
		~GlGuidedFilter();
		GlGuidedFilter(const GlGuidedFilter&) = delete;
		GlGuidedFilter& operator=(const GlGuidedFilter&) = delete;

		void setSmoothingKernelSize(int size) { m_size = size; }
		int smoothingKernelSize() const { return m_size; }
		void setEpsilon(float epsilon) { m_epsilon = epsilon; }
		float epsilon() const { return m_epsilon; }
		/// The guide (not owned); null guides the input by itself.
		void setGuide(GlImage* guide) { m_guide = guide; }

		/// Filters `input` into `output`; false (logged) when the images do not fit (size,
		/// channels, guide of another size) or the GPU cannot run the programs. Each pass reports
		/// its slabs of slices (rows for a 2D image) as steps of one task on `progress`.
		bool compute(const GlImage& input, GlImage& output, Progress* progress = nullptr);

	private:
		GL::Framebuffer* m_framebuffer;
		int m_size = 3;
		float m_epsilon = 0.01f;
		GlImage* m_guide = nullptr;
	};
}
