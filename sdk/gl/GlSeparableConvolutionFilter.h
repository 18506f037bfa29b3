#pragma once
// Convolution of a 2D or 3D image with a separable kernel on the GPU: one pass per axis through
// float intermediates, voxels beyond the border repeating the border voxel (or, on request, zero). With a sub-volume only
// that box of the output is written (each pass covers just what the next one reads), so the cost
// follows the box, not the image.

#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/ImageProgram.h"

#include <Eigen/Geometry>

#include <array>
#include <memory>
#include <vector>

namespace Quorvane
{
	class GlImage;

	class GlSeparableConvolutionFilter
	{
	public:
		/// Renders through `framebuffer` (not owned) when given, else through one of its own.
		explicit GlSeparableConvolutionFilter(GL::Framebuffer* framebuffer = nullptr);
		virtual ~GlSeparableConvolutionFilter();
		GlSeparableConvolutionFilter(const GlSeparableConvolutionFilter&) = delete;
		GlSeparableConvolutionFilter& operator=(const GlSeparableConvolutionFilter&) = delete;

		/// The same odd-sized kernel on every axis (at most 63 taps); false, unchanged, otherwise.
		bool setKernel(const std::vector<float>& weights);
		/// One odd-sized kernel per axis (x, y, z), for grids whose axes differ in spacing; false,
		/// unchanged, unless all three fit.
		bool setKernels(const std::array<std::vector<float>, 3>& weights);
		const std::vector<float>& kernel(int axis = 0) const { return m_weights[size_t(axis)]; }

		/// The output box (pixel indices, corners included); an empty box means the whole image.
		void setSubVolume(const Eigen::AlignedBox3i& box) { m_subVolume = box; }
		const Eigen::AlignedBox3i& subVolume() const { return m_subVolume; }

		/// Whether voxels beyond the border count as zero instead of repeating the border voxel.
		void setZeroBorder(bool zero) { m_zeroBorder = zero; }
		bool zeroBorder() const { return m_zeroBorder; }

		/// Filters `input` into `output` (same dimensions); false (logged) on failure.
		bool compute(const GlImage& input, GlImage& output);

	private:
		bool ensureIntermediates(const Eigen::Vector3i& size);

		GL::Framebuffer* m_framebuffer;
		GL::Framebuffer m_ownFramebuffer;
		std::array<std::vector<float>, 3> m_weights{std::vector<float>{1.0f}, std::vector<float>{1.0f},
													std::vector<float>{1.0f}};
		Eigen::AlignedBox3i m_subVolume;
		bool m_zeroBorder = false;
		std::unique_ptr<GL::ImageProgram> m_program2D;
		std::unique_ptr<GL::ImageProgram> m_program3D;
		std::unique_ptr<GL::Texture> m_first;
		std::unique_ptr<GL::Texture> m_second;
	};
}
