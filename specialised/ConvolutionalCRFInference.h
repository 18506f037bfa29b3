#pragma once
// Mean-field inference of a convolutional CRF on one frame. The pairwise term of a voxel is a
// weighted sum over a local window; its weights mix an appearance part (intensity differences)
// and a purely spatial part. Messages are computed on a grid coarser by the downsampling factor
// (block averages in, linear upsampling out); unaries and the update stay at full resolution.
// Layout of every image-shaped array: slices outermost, channels innermost, ((z·H + y)·W + x)·C + c.

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <vector>

namespace Quorvane
{
	class Progress;

	/// Grid sizes shared by the inference steps of one run.
	struct ConvolutionalCRFGrid
	{
		/// Full-resolution extents, the clamped downsampling factor f, the radius.
		ConvolutionalCRFGrid(int width, int height, int slices, int downsampling, int radius);

		int W, H, D;
		int f;
		int pW, pH, pD;
		/// Downsampled extents.
		int Wd, Hd, Dd;
		/// Window extents (taken on the full-resolution grid) and half-widths.
		int kx, ky, kz;
		int hx, hy, hz;
		int radius;

		/// Elements of one frame's pairwise kernel: kz·ky·kx·D'·H'·W'.
		std::uint64_t kernelElements() const;
		size_t fullVoxels() const { return size_t(W) * size_t(H) * size_t(D); }
		size_t coarseVoxels() const { return size_t(Wd) * size_t(Hd) * size_t(Dd); }
	};

	struct ConvolutionalCRFSettings
	{
		float adaptiveness = 0.5f;
		float smoothWeight = 0.05f;
		float appearanceSigma = 0.25f;
		float smoothnessSigma = 1.0f;
		int maxNumIter = 10;
		float convergenceThreshold = 0.001f;
	};

	class ConvolutionalCRFInference
	{
	public:
		/// Sets up the work arrays and the spatial kernel for `channels` image channels and
		/// `classes` classes; `compatibility` is the row-major classes × classes matrix.
		ConvolutionalCRFInference(const ConvolutionalCRFGrid& grid, int channels, int classes,
								  const ConvolutionalCRFSettings& settings, std::vector<float> compatibility);

		/// Infers the probabilities of one frame into `probabilities` (full grid, `classes`
		/// channels) from `image` (full grid, `channels` channels) and `unary` (full grid, `classes`
		/// channels). Returns the number of iterations run, or nothing when the user cancelled.
		/// `logConvergence` logs the iteration count at convergence. A task of 1 + maxNumIter steps
		/// opens on `progress` before any work: one for the weights and the softmax, one for each
		/// iteration, and the rest at convergence.
		std::optional<int> run(const float* image, const float* unary, float* probabilities, Progress* progress,
							   bool logConvergence);

		/// The pairwise kernel built by `computePairwiseKernel`, (D', kz, ky, kx, H', W'): one plane
		/// of weights per slice and window offset.
		const std::vector<float>& pairwiseKernel() const { return m_kernel; }
		/// Builds the whole pairwise kernel of a frame. `run` makes the same weights a row at a
		/// time as the messages need them, so it never holds the kernel.
		void computePairwiseKernel(const float* image);
		const std::vector<float>& spatialKernel() const { return m_spatial; }

		/// Block average of a full-resolution array of `channels` channels onto the coarse grid.
		void downsample(const float* source, int channels, float* destination) const;
		/// Linear upsampling of a coarse array of `channels` channels onto the full grid.
		void upsample(const float* source, int channels, float* destination) const;
		/// Softmax of each of `voxels` consecutive groups of `classes` values into `out`; the logits
		/// are left shifted by their group's largest value.
		static void softmax(float* logits, size_t voxels, int classes, float* out);

	private:
		/// Linear upsampling weights along one axis: full index i reads coarse lo[i] and hi[i].
		struct AxisWeights
		{
			std::vector<int> lo, hi;
			std::vector<float> t;
		};

		/// The coarse probabilities as one plane per class, each row padded with its border values
		/// by the window's reach on either side, so that the message loops need no clamping along x.
		void padClassPlanes();
		void computeMessages();
		/// Upsamples the coarse rows of `source` along x only: (D', H', W, channels).
		void upsampleRows(const float* source, int channels, float* destination) const;
		/// One full-resolution row (z, y) of the upsampling, from the rows of `upsampleRows`.
		void interpolateRow(const float* rows, int channels, int z, int y, float* out) const;
		/// Upsamples the messages and updates every voxel; returns the number of voxels that changed.
		size_t update(const float* unary, float* probabilities);
		/// The coarse image of a frame, and when it has one channel the exponential factors of
		/// its intensities that let the weights be made without exponentials.
		void prepareWeights(const float* image);
		/// The weights of window offset (j, u, v) for the voxels of coarse row (zd, y).
		void weightRow(int zd, int j, int u, int v, int y, float* out, Eigen::ArrayXf& scratch) const;

		ConvolutionalCRFGrid m_grid;
		int m_channels;
		int m_classes;
		ConvolutionalCRFSettings m_settings;
		std::vector<float> m_compatibility;
		std::vector<float> m_spatial;
		AxisWeights m_ax, m_ay, m_az;
		std::vector<float> m_kernel;
		std::vector<float> m_coarseImage;
		/// e^(±c·(I − r)) of the coarse intensities, rows padded like the class planes.
		std::vector<float> m_factorPlus, m_factorMinus;
		bool m_factored = false;
		std::vector<float> m_coarseQ;
		std::vector<float> m_classPlanes;
		std::vector<float> m_coarseMessages;
		std::vector<float> m_messageRows;
	};
}
