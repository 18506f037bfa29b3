/*
 * Runs mean-field iterations on a voxel grid, with the neighbourhood sums taken on a
 * block-averaged grid. A run starts from the softmax of the unaries, then repeats four steps:
 * average the probabilities down, lay them out as padded class planes, sum each window into
 * messages, and add the interpolated messages to the weighted unaries. It stops when few voxels
 * change or the iteration limit is reached. The steps hand data on through member arrays that are
 * overwritten each time, so one object works on one frame at a time. The coarse image must be
 * prepared before any pairwise weight is computed.
 */
#include "specialised/ConvolutionalCRFInference.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/algorithm/Progress.h"

#include <Eigen/Core>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* crfInferenceCategory = "ConvolutionalCRFAlgorithm";

		// Voxels to add so that extent becomes a multiple of f. Extent 10 with f = 4 gives (4 - 2)
		// % 4 = 2; the outer modulo turns the 4 that an exact multiple would give into 0.
		int crfPadding(int extent, int f) { return (f - extent % f) % f; }

		float crfLerp(float a, float b, float t) { return a + (b - a) * t; }

		/// The two classes' window sums of one row: sums[l·n + x] = Σ_t weights[t·n + x]·q_l[t][x],
		/// t in window order, where q_0[t] = neighbours[t] and q_1[t] = neighbours[t] + classPlane.
		/// A few voxels at a time keep their sums in registers across the whole window.
		void crfSumTwoClasses(const float* weights, const float* const* neighbours, size_t offsets, size_t n,
							  size_t classPlane, float* sums)
		{
			constexpr size_t lanes = 8;
			size_t x = 0;
			// The test is written as x + lanes <= n because n - lanes would wrap around for rows
			// shorter than eight voxels. The n % 8 voxels left over go through the scalar loop
			// below, which adds the offsets in the same order.
			for (; x + lanes <= n; x += lanes)
			{
				float a0[lanes] = {}, a1[lanes] = {};
				for (size_t t = 0; t < offsets; ++t)
				{
					const float* __restrict w = weights + t * n + x;
					const float* __restrict q0 = neighbours[t] + x;
					const float* __restrict q1 = q0 + classPlane;
					for (size_t i = 0; i < lanes; ++i)
					{
						a0[i] += w[i] * q0[i];
						a1[i] += w[i] * q1[i];
					}
				}
				std::copy_n(a0, lanes, sums + x);
				std::copy_n(a1, lanes, sums + n + x);
			}
			for (; x < n; ++x)
			{
				float a0 = 0.0f, a1 = 0.0f;
				for (size_t t = 0; t < offsets; ++t)
				{
					a0 += weights[t * n + x] * neighbours[t][x];
					a1 += weights[t * n + x] * neighbours[t][classPlane + x];
				}
				sums[x] = a0;
				sums[n + x] = a1;
			}
		}

		/// Softmax of groups of classes; `FixedClasses` > 0 fixes their number at compile time so
		/// that the common two-class case vectorises.
		template <int FixedClasses>
		void crfSoftmax(float* logits, size_t voxels, int classes, float* out)
		{
			const size_t K = FixedClasses > 0 ? size_t(FixedClasses) : size_t(classes), n = voxels * K;
			for (size_t i = 0; i < n; i += K)
			{
				// Subtracting the group's maximum makes its largest logit 0, so the exponentials
				// of finite logits cannot overflow, while the ratios between classes stay the
				// same. Logits 1000 and 998 become 0 and -2, which normalise to about 0.88 and
				// 0.12.
				float m = -FLT_MAX;
				for (size_t k = 0; k < K; ++k)
					m = m < logits[i + k] ? logits[i + k] : m;
				for (size_t k = 0; k < K; ++k)
					logits[i + k] -= m;
			}
			// One vectorised exponential over the whole run of values.
			Eigen::Map<Eigen::ArrayXf>(out, Eigen::Index(n)) = Eigen::Map<const Eigen::ArrayXf>(logits, Eigen::Index(n)).exp();
			for (size_t i = 0; i < n; i += K)
			{
				float s = 0.0f;
				for (size_t k = 0; k < K; ++k)
					s += out[i + k];
				// With finite logits the largest class contributes exp(0) = 1, so the floor acts
				// only on degenerate groups, such as one of all minus infinity, where it prevents
				// a division by zero.
				const float inv = 1.0f / std::max(s, 1e-6f);
				for (size_t k = 0; k < K; ++k)
					out[i + k] *= inv;
			}
		}
	}

	ConvolutionalCRFGrid::ConvolutionalCRFGrid(int width, int height, int slices, int downsampling, int r)
		: W(width)
		, H(height)
		, D(slices)
		, f(std::max(downsampling, 1))
		, radius(r)
	{
		// Extents are rounded up to whole blocks: width 10 with f = 4 gets pW = 2 and Wd = 3. The
		// padding is never stored; downsample reproduces it by repeating the last voxel.
		pW = crfPadding(W, f);
		pH = crfPadding(H, f);
		// A single slice keeps pD = 0 and Dd = 1, in step with downsample, which then averages
		// over x and y alone.
		pD = D >= 2 ? crfPadding(D, f) : 0;
		Wd = (W + pW) / f;
		Hd = (H + pH) / f;
		Dd = D >= 2 ? (D + pD) / f : 1;
		// The window never exceeds the full-resolution extent, so it can have an even size and be
		// lopsided: kx = 4 gives hx = 1 and offsets from -1 to +2. Code that pads or shifts rows
		// therefore uses kx - 1 - hx on the right, not hx.
		kx = std::min(W, 2 * r + 1);
		ky = std::min(H, 2 * r + 1);
		kz = std::min(D, 2 * r + 1);
		hx = (kx - 1) / 2;
		hy = (ky - 1) / 2;
		hz = (kz - 1) / 2;
	}

	std::uint64_t ConvolutionalCRFGrid::kernelElements() const
	{
		// Each factor is below 2^31 and the window factors below 32: the product of the window
		// (< 2^15) and the coarse grid (< 2^63 only when checked) is bounded before multiplying.
		const std::uint64_t window = std::uint64_t(kz) * std::uint64_t(ky) * std::uint64_t(kx);
		// Each product that could overflow is tested by division before it is formed. An overflow
		// returns the largest 64-bit value, so an oversized grid reads as huge instead of as a
		// small wrapped number.
		const std::uint64_t plane = std::uint64_t(Hd) * std::uint64_t(Wd);
		const std::uint64_t limit = ~std::uint64_t(0);
		if (plane != 0 && std::uint64_t(Dd) > limit / plane)
			return limit;
		const std::uint64_t grid = plane * std::uint64_t(Dd);
		if (window != 0 && grid > limit / window)
			return limit;
		return grid * window;
	}

	ConvolutionalCRFInference::ConvolutionalCRFInference(const ConvolutionalCRFGrid& grid, int channels, int classes,
														 const ConvolutionalCRFSettings& settings,
														 std::vector<float> compatibility)
		: m_grid(grid)
		, m_channels(channels)
		, m_classes(classes)
		, m_settings(settings)
		, m_compatibility(std::move(compatibility))
	{
		const auto& g = m_grid;
		m_spatial.resize(size_t(g.kz) * size_t(g.ky) * size_t(g.kx));
		for (int j = 0; j < g.kz; ++j)
			for (int u = 0; u < g.ky; ++u)
				for (int v = 0; v < g.kx; ++v)
				{
					// The weight falls with the distance itself, not its square, counted in voxels
					// of the coarse grid. With smoothnessSigma 1 and radius 2, offset 0 gives 1
					// and an offset of two voxels gives exp(-0.5 * 2 / 2), about 0.61. The index
					// order (j, u, v) set here is the one weightRow and computePairwiseKernel use.
					const double d = std::sqrt(double((v - g.hx) * (v - g.hx) + (u - g.hy) * (u - g.hy) +
													  (j - g.hz) * (j - g.hz)));
					m_spatial[(size_t(j) * size_t(g.ky) + size_t(u)) * size_t(g.kx) + size_t(v)] =
						float(std::exp(-0.5 * d / (double(m_settings.smoothnessSigma) * g.radius)));
				}
		auto axis = [&](int full, int coarse) {
			AxisWeights a;
			a.lo.resize(size_t(full));
			a.hi.resize(size_t(full));
			a.t.resize(size_t(full));
			for (int i = 0; i < full; ++i)
			{
				// Maps the centre of full voxel i into coarse coordinates. With f = 2, voxel 1
				// gives s = 0.25, so it mixes coarse voxels 0 and 1 with t = 0.25. Voxel 0 gives s
				// = -0.25 and i0 = -1; lo and hi then both clamp to 0, which holds the border
				// value constant whatever t is.
				const double s = (i + 0.5) / g.f - 0.5;
				const int i0 = int(std::floor(s));
				a.t[size_t(i)] = float(s - i0);
				a.lo[size_t(i)] = std::max(i0, 0);
				a.hi[size_t(i)] = std::min(i0 + 1, coarse - 1);
			}
			return a;
		};
		m_ax = axis(g.W, g.Wd);
		m_ay = axis(g.H, g.Hd);
		// The one-entry table for a single slice lets interpolateRow read its z indices before it
		// branches on the depth.
		m_az = g.D >= 2 ? axis(g.D, g.Dd) : AxisWeights{{0}, {0}, {0.0f}};
		// Negative counts are raised to 0 before the cast, since they would otherwise turn into
		// enormous sizes.
		const size_t K = size_t(std::max(classes, 0));
		m_coarseImage.resize(g.coarseVoxels() * size_t(std::max(channels, 0)));
		m_coarseQ.resize(g.coarseVoxels() * K);
		// Each row has Wd + kx - 1 entries, so that Wd values can be read from any window start v
		// between 0 and kx - 1 without leaving the row.
		m_classPlanes.resize(K * size_t(g.Dd) * size_t(g.Hd) * size_t(g.Wd + g.kx - 1));
		m_coarseMessages.resize(g.coarseVoxels() * K);
		// With f = 1 the update copies the coarse messages directly and needs no rows in between.
		if (g.f != 1)
			m_messageRows.resize(size_t(g.Dd) * size_t(g.Hd) * size_t(g.W) * K);
	}

	void ConvolutionalCRFInference::softmax(float* logits, size_t voxels, int classes, float* out)
	{
		if (classes == 2)
			crfSoftmax<2>(logits, voxels, classes, out);
		else
			crfSoftmax<0>(logits, voxels, classes, out);
	}

	void ConvolutionalCRFInference::downsample(const float* source, int channels, float* destination) const
	{
		const auto& g = m_grid;
		const int f = g.f;
		const int fz = g.D >= 2 ? f : 1;
		// Each block divides by its full sample count, even at the border, because the clamped
		// coordinates below repeat the last voxel instead of dropping samples. With W = 10 and f =
		// 4, the third block reads x = 8, 9, 9, 9.
		const float weight = 1.0f / float(f * f * fz);
		const size_t C = size_t(channels);
#pragma omp parallel for collapse(2) schedule(static) if ((long long)g.fullVoxels() * channels > kParallelElements)
		for (int zd = 0; zd < g.Dd; ++zd)
			for (int yd = 0; yd < g.Hd; ++yd)
			{
				// Each (zd, yd) pair writes a row of its own, so the threads share no output.
				float* row = destination + (size_t(zd) * size_t(g.Hd) + size_t(yd)) * size_t(g.Wd) * C;
				// The samples are accumulated into the row, and run passes the same destination in
				// each iteration, so old values must be cleared first.
				std::fill(row, row + size_t(g.Wd) * C, 0.0f);
				for (int i = 0; i < fz; ++i)
				{
					const int z = std::clamp(zd * f + i, 0, g.D - 1);
					for (int j = 0; j < f; ++j)
					{
						const int y = std::clamp(yd * f + j, 0, g.H - 1);
						const float* in = source + (size_t(z) * size_t(g.H) + size_t(y)) * size_t(g.W) * C;
						for (int xd = 0; xd < g.Wd; ++xd)
						{
							float* out = row + size_t(xd) * C;
							for (int k = 0; k < f; ++k)
							{
								const float* value = in + size_t(std::min(xd * f + k, g.W - 1)) * C;
								for (size_t c = 0; c < C; ++c)
									out[c] += weight * value[c];
							}
						}
					}
				}
			}
	}

	// Interpolating along x once per coarse row leaves only whole-row blends for y and z.
	// Neighbouring full-resolution rows reuse the same coarse rows, so the x work is not repeated
	// for each of them.
	void ConvolutionalCRFInference::upsampleRows(const float* source, int channels, float* destination) const
	{
		const auto& g = m_grid;
		const size_t C = size_t(channels);
#pragma omp parallel for collapse(2) schedule(static) if ((long long)g.coarseVoxels() * channels * g.f > kParallelElements)
		for (int zd = 0; zd < g.Dd; ++zd)
			for (int yd = 0; yd < g.Hd; ++yd)
			{
				const float* in = source + (size_t(zd) * size_t(g.Hd) + size_t(yd)) * size_t(g.Wd) * C;
				float* out = destination + (size_t(zd) * size_t(g.Hd) + size_t(yd)) * size_t(g.W) * C;
				for (int x = 0; x < g.W; ++x)
				{
					const float* a = in + size_t(m_ax.lo[size_t(x)]) * C;
					const float* b = in + size_t(m_ax.hi[size_t(x)]) * C;
					const float t = m_ax.t[size_t(x)];
					for (size_t c = 0; c < C; ++c)
						out[size_t(x) * C + c] = crfLerp(a[c], b[c], t);
				}
			}
	}

	void ConvolutionalCRFInference::interpolateRow(const float* rows, int channels, int z, int y, float* out) const
	{
		const auto& g = m_grid;
		const size_t rowSize = size_t(g.W) * size_t(channels);
		auto row = [&](int zd, int yd) { return rows + (size_t(zd) * size_t(g.Hd) + size_t(yd)) * rowSize; };
		// At the borders lo equals hi, so both rows are the same one and the blend returns it
		// unchanged.
		const int z0 = m_az.lo[size_t(z)], z1 = m_az.hi[size_t(z)], y0 = m_ay.lo[size_t(y)], y1 = m_ay.hi[size_t(y)];
		const float tz = m_az.t[size_t(z)], ty = m_ay.t[size_t(y)];
		const float* __restrict r00 = row(z0, y0);
		const float* __restrict r01 = row(z0, y1);
		// A single slice has nothing to blend along z, so the second pair of rows is skipped.
		if (g.D < 2)
		{
			for (size_t i = 0; i < rowSize; ++i)
				out[i] = crfLerp(r00[i], r01[i], ty);
			return;
		}
		const float* __restrict r10 = row(z1, y0);
		const float* __restrict r11 = row(z1, y1);
		for (size_t i = 0; i < rowSize; ++i)
			out[i] = crfLerp(crfLerp(r00[i], r01[i], ty), crfLerp(r10[i], r11[i], ty), tz);
	}

	void ConvolutionalCRFInference::upsample(const float* source, int channels, float* destination) const
	{
		const auto& g = m_grid;
		const size_t C = size_t(channels);
		if (g.f == 1)
		{
			std::copy(source, source + g.fullVoxels() * C, destination);
			return;
		}
		// The rows go into a local buffer rather than m_messageRows, because that member is sized
		// for the number of classes and channels may be a different count.
		std::vector<float> rows(size_t(g.Dd) * size_t(g.Hd) * size_t(g.W) * C);
		upsampleRows(source, channels, rows.data());
#pragma omp parallel for collapse(2) schedule(static) if ((long long)g.fullVoxels() * channels > kParallelElements)
		for (int z = 0; z < g.D; ++z)
			for (int y = 0; y < g.H; ++y)
				interpolateRow(rows.data(), channels, z, y,
							   destination + (size_t(z) * size_t(g.H) + size_t(y)) * size_t(g.W) * C);
	}

	void ConvolutionalCRFInference::prepareWeights(const float* image)
	{
		const auto& g = m_grid;
		downsample(image, m_channels, m_coarseImage.data());
		// Whether the factors can be used depends on this frame's intensity range, so the decision
		// is made anew for each image. While the flag is false, weightRow computes the
		// exponentials directly.
		m_factored = false;
		if (m_channels != 1 || m_coarseImage.empty())
			return;
		// exp(−c·|a − b|) = min(e^(−c·a')·e^(c·b'), e^(c·a')·e^(−c·b')) with a' = a − r, b' = b − r:
		// two products per weight instead of an exponential, while c·|x − r| stays where the
		// factors are far from overflow in float.
		const auto [lo, hi] = std::minmax_element(m_coarseImage.begin(), m_coarseImage.end());
		const double c = 0.5 / double(m_settings.appearanceSigma);
		const double reference = 0.5 * (double(*lo) + double(*hi));
		// Each factor is at most e^40, about 2.4e17, and a product of two at most e^80, about
		// 5.5e34, which still fits in a float. With appearanceSigma 0.25, c is 2 and an intensity
		// range of up to 40 passes. The negated comparison also sends a NaN to the direct path.
		if (!(c * (double(*hi) - reference) <= 40.0))
			return;
		m_factored = true;
		const size_t Wp = size_t(g.Wd + g.kx - 1);
		m_factorPlus.resize(size_t(g.Dd) * size_t(g.Hd) * Wp);
		m_factorMinus.resize(m_factorPlus.size());
#pragma omp parallel for collapse(2) schedule(static) if ((long long)g.coarseVoxels() > kParallelElements)
		for (int z = 0; z < g.Dd; ++z)
			for (int y = 0; y < g.Hd; ++y)
			{
				const float* in = m_coarseImage.data() + (size_t(z) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd);
				const size_t row = (size_t(z) * size_t(g.Hd) + size_t(y)) * Wp;
				// Border voxels are repeated hx times on the left and kx - 1 - hx times on the
				// right, so weightRow can shift a row by v without clamping. With Wd = 5 and kx =
				// 3, x runs from -1 to 5 and fills seven entries.
				for (int x = -g.hx; x < g.Wd + g.kx - 1 - g.hx; ++x)
				{
					const double e = c * (double(in[std::clamp(x, 0, g.Wd - 1)]) - reference);
					m_factorPlus[row + size_t(x + g.hx)] = float(std::exp(e));
					m_factorMinus[row + size_t(x + g.hx)] = float(std::exp(-e));
				}
			}
	}

	// Each weight is adaptiveness * exp(-0.5 * distance / appearanceSigma) plus the spatial part,
	// the distance being Euclidean over the channels. The factored and the direct path compute the
	// same formula up to rounding. scratch must already hold Wd values; only the direct path
	// writes to it.
	void ConvolutionalCRFInference::weightRow(int zd, int j, int u, int v, int y, float* out, Eigen::ArrayXf& scratch) const
	{
		const auto& g = m_grid;
		const size_t offset = (size_t(j) * size_t(g.ky) + size_t(u)) * size_t(g.kx) + size_t(v);
		const float smooth = m_settings.smoothWeight * m_spatial[offset];
		const float adaptiveness = m_settings.adaptiveness;
		// The voxel's own intensity comes from its own slice, so offsets across slices compare
		// the two slices' values.
		const int zs = std::clamp(zd + j - g.hz, 0, g.Dd - 1);
		// Neighbours beyond the grid fall back on the border row or slice. computeMessages clamps
		// in the same way when it picks the probabilities; if the two differed, a weight would be
		// paired with the wrong row.
		const int ny = std::clamp(y + u - g.hy, 0, g.Hd - 1);
		if (m_factored)
		{
			const size_t Wp = size_t(g.Wd + g.kx - 1);
			// own skips the left padding and starts at voxel 0, while other starts at v, so that
			// index x reads coarse voxel x + v - hx.
			const size_t own = (size_t(zd) * size_t(g.Hd) + size_t(y)) * Wp + size_t(g.hx);
			const size_t other = (size_t(zs) * size_t(g.Hd) + size_t(ny)) * Wp + size_t(v);
			const float* __restrict ownPlus = m_factorPlus.data() + own;
			const float* __restrict ownMinus = m_factorMinus.data() + own;
			const float* __restrict otherPlus = m_factorPlus.data() + other;
			const float* __restrict otherMinus = m_factorMinus.data() + other;
			// One product is the wanted exponential and the other its reciprocal, so the minimum
			// picks the right one without comparing intensities. With c = 2 and a - b = 0.5 they
			// are about 0.37 and 2.72, and 0.37 is kept.
			for (int x = 0; x < g.Wd; ++x)
				out[x] = adaptiveness * std::min(ownMinus[x] * otherPlus[x], ownPlus[x] * otherMinus[x]) + smooth;
			return;
		}
		const size_t C = size_t(m_channels);
		const float scale = float(-0.5 / double(m_settings.appearanceSigma));
		const float* ownRow = m_coarseImage.data() + (size_t(zd) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd) * C;
		const float* otherRow = m_coarseImage.data() + (size_t(zs) * size_t(g.Hd) + size_t(ny)) * size_t(g.Wd) * C;
		for (int x = 0; x < g.Wd; ++x)
		{
			const float* a = ownRow + size_t(x) * C;
			const float* b = otherRow + size_t(std::clamp(x + v - g.hx, 0, g.Wd - 1)) * C;
			double d2 = 0.0;
			for (size_t c = 0; c < C; ++c)
			{
				const double d = double(a[c]) - double(b[c]);
				d2 += d * d;
			}
			scratch[x] = float(std::sqrt(d2)) * scale;
		}
		// The exponents of the whole row are collected first so that Eigen can take the
		// exponential in one vectorised pass.
		scratch = scratch.exp();
		for (int x = 0; x < g.Wd; ++x)
			out[x] = adaptiveness * scratch[x] + smooth;
	}

	void ConvolutionalCRFInference::computePairwiseKernel(const float* image)
	{
		const auto& g = m_grid;
		prepareWeights(image);
		// The memory needed is the window size times the coarse grid, which grows quickly with the
		// radius.
		m_kernel.assign(size_t(g.kernelElements()), 0.0f);
		const size_t plane = size_t(g.Hd) * size_t(g.Wd);
		ParallelExceptions exceptions;
#pragma omp parallel if ((long long)m_kernel.size() > kParallelElements)
		{
			Eigen::ArrayXf scratch;
			// An exception must not leave an OpenMP region, so the allocation goes through
			// exceptions.run and rethrow is called after the region.
			exceptions.run([&] { scratch.resize(g.Wd); });
#pragma omp for schedule(static)
			for (int zd = 0; zd < g.Dd; ++zd)
				exceptions.run([&] {
					for (int j = 0; j < g.kz; ++j)
						for (int u = 0; u < g.ky; ++u)
							for (int v = 0; v < g.kx; ++v)
							{
								const size_t offset = (size_t(j) * size_t(g.ky) + size_t(u)) * size_t(g.kx) + size_t(v);
								// m_spatial.size() is the number of window offsets, so each slice
								// owns that many consecutive planes and the threads, split by
								// slice, write to separate ranges.
								float* P = m_kernel.data() + (size_t(zd) * m_spatial.size() + offset) * plane;
								for (int y = 0; y < g.Hd; ++y)
									weightRow(zd, j, u, v, y, P + size_t(y) * size_t(g.Wd), scratch);
							}
				});
		}
		exceptions.rethrow();
	}

	void ConvolutionalCRFInference::padClassPlanes()
	{
		const auto& g = m_grid;
		const int K = m_classes;
		const size_t Wp = size_t(g.Wd + g.kx - 1);
#pragma omp parallel for collapse(2) schedule(static) if ((long long)g.coarseVoxels() * K > kParallelElements)
		for (int z = 0; z < g.Dd; ++z)
			for (int y = 0; y < g.Hd; ++y)
			{
				// The input has the classes innermost, the output has them outermost. Neighbours
				// along x thus become adjacent floats, which the window sums read as plain
				// contiguous rows.
				const float* in = m_coarseQ.data() + (size_t(z) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd) * size_t(K);
				for (int l = 0; l < K; ++l)
				{
					float* out = m_classPlanes.data() + ((size_t(l) * size_t(g.Dd) + size_t(z)) * size_t(g.Hd) + size_t(y)) * Wp;
					for (int x = -g.hx; x < g.Wd + g.kx - 1 - g.hx; ++x)
						out[size_t(x + g.hx)] = in[size_t(std::clamp(x, 0, g.Wd - 1)) * size_t(K) + size_t(l)];
				}
			}
	}

	void ConvolutionalCRFInference::computeMessages()
	{
		const auto& g = m_grid;
		const int K = m_classes;
		const size_t Wp = size_t(g.Wd + g.kx - 1);
		const size_t classPlane = size_t(g.Dd) * size_t(g.Hd) * Wp;
		const size_t Wd = size_t(g.Wd);
		const size_t offsets = m_spatial.size();
		const float* mu = m_compatibility.data();
		// Row by row of the coarse grid: the weights of every window offset are made for the
		// whole row (they stay in cache), then each voxel sums its window in window order.
		// Nothing of the size of the kernel is ever stored.
		ParallelExceptions exceptions;
#pragma omp parallel if ((long long)g.kernelElements() * K > kParallelElements)
		{
			// Each thread has its own buffers and reuses them for all the rows it handles.
			std::vector<float> weights, sums;
			std::vector<const float*> neighbours;
			Eigen::ArrayXf scratch;
			exceptions.run([&] {
				weights.resize(offsets * Wd);
				sums.resize(size_t(K) * Wd);
				neighbours.resize(offsets);
				scratch.resize(g.Wd);
			});
#pragma omp for collapse(2) schedule(dynamic, 4)
			for (int zd = 0; zd < g.Dd; ++zd)
				for (int y = 0; y < g.Hd; ++y)
					exceptions.run([&] {
						size_t t = 0;
						// The window's own centre is not left out, so a voxel's own probabilities
						// contribute to its message too.
						for (int j = 0; j < g.kz; ++j)
						{
							const int zs = std::clamp(zd + j - g.hz, 0, g.Dd - 1);
							for (int u = 0; u < g.ky; ++u)
							{
								const int ny = std::clamp(y + u - g.hy, 0, g.Hd - 1);
								for (int v = 0; v < g.kx; ++v, ++t)
								{
									weightRow(zd, j, u, v, y, weights.data() + t * Wd, scratch);
									// Points into the plane of class 0; the other classes lie
									// classPlane floats apart. Thanks to the padding,
									// neighbours[t][x] is the probability of coarse voxel x + v -
									// hx, the same voxel weightRow used for weight x.
									neighbours[t] = m_classPlanes.data() + (size_t(zs) * size_t(g.Hd) + size_t(ny)) * Wp + size_t(v);
								}
							}
						}
						if (K == 2)
							crfSumTwoClasses(weights.data(), neighbours.data(), offsets, Wd, classPlane, sums.data());
						else
						{
							// The buffer still holds the thread's previous row and this path adds
							// to it, whereas crfSumTwoClasses overwrites it. Both leave class l of
							// voxel x at l * Wd + x.
							std::fill(sums.begin(), sums.end(), 0.0f);
							for (t = 0; t < offsets; ++t)
								for (int l = 0; l < K; ++l)
								{
									float* __restrict m = sums.data() + size_t(l) * Wd;
									const float* __restrict w = weights.data() + t * Wd;
									const float* __restrict q = neighbours[t] + size_t(l) * classPlane;
									for (size_t x = 0; x < Wd; ++x)
										m[x] += w[x] * q[x];
								}
						}
						float* M = m_coarseMessages.data() + (size_t(zd) * size_t(g.Hd) + size_t(y)) * Wd * size_t(K);
						for (size_t x = 0; x < Wd; ++x)
							for (int k = 0; k < K; ++k)
							{
								// Class k is penalised by the neighbourhood's support for each
								// class l, scaled by the compatibility entry (k, l). With 0 on the
								// diagonal and 1 elsewhere, sums of 3 and 1 give messages -1 and
								// -3, which favours class 0.
								float s = 0.0f;
								for (int l = 0; l < K; ++l)
									s += mu[size_t(k) * size_t(K) + size_t(l)] * sums[size_t(l) * Wd + x];
								M[x * size_t(K) + size_t(k)] = -s;
							}
					});
		}
		exceptions.rethrow();
	}

	size_t ConvolutionalCRFInference::update(const float* unary, float* probabilities)
	{
		const auto& g = m_grid;
		const int K = m_classes;
		const size_t rowSize = size_t(g.W) * size_t(K);
		// adaptiveness also scales the appearance weights, so raising it strengthens the
		// neighbourhood and weakens the unaries at the same time.
		const float unaryWeight = 1.0f - m_settings.adaptiveness;
		if (g.f != 1)
			upsampleRows(m_coarseMessages.data(), K, m_messageRows.data());
		size_t changed = 0;
		// Row by row: the upsampled messages of a row never leave the cache before the update reads them.
		ParallelExceptions exceptions;
#pragma omp parallel reduction(+ : changed) if ((long long)g.fullVoxels() * K > kParallelElements)
		{
			Eigen::ArrayXf logits, next, overlap;
			exceptions.run([&] {
				logits.resize(Eigen::Index(rowSize));
				next.resize(Eigen::Index(rowSize));
				overlap.resize(Eigen::Index(rowSize));
			});
#pragma omp for collapse(2) schedule(static)
			for (int z = 0; z < g.D; ++z)
				for (int y = 0; y < g.H; ++y)
					exceptions.run([&] {
						// Updating in place is sound because the messages were finished beforehand
						// and each row reads and writes only its own probabilities.
						const size_t first = (size_t(z) * size_t(g.H) + size_t(y)) * rowSize;
						if (g.f == 1)
							std::copy_n(m_coarseMessages.data() + first, rowSize, logits.data());
						else
							interpolateRow(m_messageRows.data(), K, z, y, logits.data());
						const Eigen::Map<const Eigen::ArrayXf> U(unary + first, Eigen::Index(rowSize));
						Eigen::Map<Eigen::ArrayXf> Q(probabilities + first, Eigen::Index(rowSize));
						logits += unaryWeight * U;
						softmax(logits.data(), size_t(g.W), K, next.data());
						// Bhattacharyya coefficient of the old and new distributions of each voxel.
						overlap = (Q * next).sqrt();
						for (size_t i = 0; i < rowSize; i += size_t(K))
						{
							// The sum is 1 for equal distributions and drops as they part. Going
							// from (0.5, 0.5) to (0.8, 0.2) gives about 0.949 and counts as a
							// change; going to (0.7, 0.3) gives about 0.979 and does not.
							float bc = 0.0f;
							for (int k = 0; k < K; ++k)
								bc += overlap[Eigen::Index(i) + k];
							if (bc < 0.95f)
								++changed;
						}
						// The old probabilities are replaced only now, after the overlap has read
						// them.
						Q = next;
					});
		}
		exceptions.rethrow();
		return changed;
	}

	std::optional<int> ConvolutionalCRFInference::run(const float* image, const float* unary, float* probabilities,
													  Progress* progress, bool logConvergence)
	{
		const auto& g = m_grid;
		const int K = m_classes;
		// The weights and the softmax are one step of the task, each iteration another.
		Progress::Task task(progress, 1 + m_settings.maxNumIter, "Inner Iteration");
		prepareWeights(image);
		const long long n = (long long)g.fullVoxels();
		ParallelExceptions exceptions;
#pragma omp parallel if (n * K > kParallelElements)
		{
			std::vector<float> logits;
#pragma omp for schedule(static)
			for (int z = 0; z < g.D; ++z)
				exceptions.run([&] {
					const size_t first = size_t(z) * size_t(g.H) * size_t(g.W) * size_t(K);
					// softmax shifts its input in place, so it gets a copy and the caller's
					// unaries stay intact for the updates.
					logits.assign(unary + first, unary + first + size_t(g.H) * size_t(g.W) * size_t(K));
					softmax(logits.data(), size_t(g.H) * size_t(g.W), K, probabilities + first);
				});
		}
		exceptions.rethrow();
		task.incrementStep();

		int iterations = 0;
		for (int it = 0; it < m_settings.maxNumIter; ++it)
		{
			// Cancellation is checked between iterations, so probabilities then hold the result of
			// the last finished one, or the initial softmax.
			if (task.wasCanceled())
				return std::nullopt;
			// The order is fixed: each step reads the array the previous one filled, from
			// m_coarseQ through m_classPlanes to m_coarseMessages, and update then rewrites the
			// probabilities.
			downsample(probabilities, K, m_coarseQ.data());
			padClassPlanes();
			computeMessages();
			const size_t changed = update(unary, probabilities);
			iterations = it + 1;
			task.incrementStep();
			// The threshold is a percentage of all voxels and the comparison is strict. A
			// threshold of 1 on 1000 voxels stops once fewer than 10 changed, and a threshold of 0
			// is never met, so all iterations run.
			const double ratio = double(changed) * 100.0 / double(g.fullVoxels());
			if (ratio < m_settings.convergenceThreshold)
			{
				// Converged: the work is done.
				task.setCurrentStep(task.steps());
				if (logConvergence)
					QV_LOG(Log::Info, crfInferenceCategory, "Converged in " + std::to_string(it + 1) + " iterations");
				break;
			}
		}
		// The converging iteration is included in the count. With maxNumIter 0 the result is 0 and
		// probabilities hold the softmax of the unaries.
		return iterations;
	}
}
