#pragma once
// Convolution of a 2D or 3D image with a full (not necessarily separable) kernel on the GPU:
// out(p) = Σ_o kernel(o) · in(p − o) over the kernel's voxels o, centred on the kernel's middle
// voxel. The input is read through a sampler that the caller may set: with clamp-to-border and a
// zero border colour, the image counts as zero outside (the default repeats the border voxel).

#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Sampler.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class GlImage;
	class MemImage;
	class Progress;

	class GlConvolutionFilter
	{
	public:
		/// Renders through `framebuffer` (not owned) when given, else through one of its own;
		/// `normalizeKernel` divides the kernel by the sum of its weights (when that is not 0).
		explicit GlConvolutionFilter(GL::Framebuffer* framebuffer = nullptr, bool normalizeKernel = false);
		~GlConvolutionFilter();
		GlConvolutionFilter(const GlConvolutionFilter&) = delete;
		GlConvolutionFilter& operator=(const GlConvolutionFilter&) = delete;

		/// The kernel: a one-channel image with an odd size along every axis (true values are
		/// used). Anything else leaves the filter not good().
		void setKernel(const MemImage& kernel);
		/// Whether a usable kernel is set.
		bool good() const { return m_kernel != nullptr; }
		/// The sampler through which the input is read (filtering, wrapping, border colour).
		GL::Sampler& inputSampler() { return m_sampler; }

		/// Convolves `input` into `output` (same dimensions; a 3D kernel needs 3D images). False
		/// (logged) without a good kernel or on a GL failure. `progress` (may be null) gets a step
		/// per slice rendered.
		bool compute(const GlImage& input, GlImage& output, Progress* progress = nullptr);

	private:
		GL::Framebuffer* m_framebuffer;
		GL::Framebuffer m_ownFramebuffer;
		bool m_normalize;
		GL::Sampler m_sampler;
		std::unique_ptr<GL::Texture> m_kernel;
		Eigen::Vector3i m_kernelSize = Eigen::Vector3i::Zero();
		std::unique_ptr<GL::ImageProgram> m_program2D;
		std::unique_ptr<GL::ImageProgram> m_program3D;
	};
}
