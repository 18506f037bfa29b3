#include "specialised/ConvolutionalCRFInference.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		constexpr const char* logCategory = "ConvolutionalCRFAlgorithm";

		int padding(int extent, int f) { return (f - extent % f) % f; }

		// Linear upsampling weights along one axis: full index i reads coarse lo[i] and hi[i].
		struct AxisWeights
		{
			std::vector<int> lo, hi;
			std::vector<float> t;
		};

		AxisWeights axisWeights(int full, int coarse, int f)
		{
			AxisWeights a;
			a.lo.resize(size_t(full));
			a.hi.resize(size_t(full));
			a.t.resize(size_t(full));
			for (int i = 0; i < full; ++i)
			{
				const double s = (i + 0.5) / f - 0.5;
				const int i0 = int(std::floor(s));
				a.t[size_t(i)] = float(s - i0);
				a.lo[size_t(i)] = std::max(i0, 0);
				a.hi[size_t(i)] = std::min(i0 + 1, coarse - 1);
			}
			return a;
		}
	}

	ConvolutionalCRFGrid::ConvolutionalCRFGrid(int width, int height, int slices, int downsampling, int r)
		: W(width)
		, H(height)
		, D(slices)
		, f(std::max(downsampling, 1))
		, radius(r)
	{
		pW = padding(W, f);
		pH = padding(H, f);
		pD = D >= 2 ? padding(D, f) : 0;
		Wd = (W + pW) / f;
		Hd = (H + pH) / f;
		Dd = D >= 2 ? (D + pD) / f : 1;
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
					const double d = std::sqrt(double((v - g.hx) * (v - g.hx) + (u - g.hy) * (u - g.hy) +
													  (j - g.hz) * (j - g.hz)));
					m_spatial[(size_t(j) * size_t(g.ky) + size_t(u)) * size_t(g.kx) + size_t(v)] =
						float(std::exp(-0.5 * d / (double(m_settings.smoothnessSigma) * g.radius)));
				}
		m_coarseImage.resize(g.coarseVoxels() * size_t(std::max(channels, 0)));
		m_coarseQ.resize(g.coarseVoxels() * size_t(classes));
		m_coarseMessages.resize(g.coarseVoxels() * size_t(classes));
		m_fullMessages.resize(g.fullVoxels() * size_t(classes));
	}

	void ConvolutionalCRFInference::softmax(const float* x, int count, float* out)
	{
		float m = -FLT_MAX;
		for (int k = 0; k < count; ++k)
			m = std::max(m, x[k]);
		float s = 0.0f;
		for (int k = 0; k < count; ++k)
		{
			out[k] = std::exp(x[k] - m);
			s += out[k];
		}
		const float inv = 1.0f / std::max(s, 1e-6f);
		for (int k = 0; k < count; ++k)
			out[k] *= inv;
	}

	void ConvolutionalCRFInference::downsample(const float* source, int channels, float* destination) const
	{
		const auto& g = m_grid;
		const int f = g.f;
		const int fz = g.D >= 2 ? f : 1;
		const float weight = 1.0f / float(f * f * fz);
		const size_t C = size_t(channels);
#pragma omp parallel for collapse(2) schedule(static) if (g.coarseVoxels() > 4096)
		for (int zd = 0; zd < g.Dd; ++zd)
			for (int yd = 0; yd < g.Hd; ++yd)
				for (int xd = 0; xd < g.Wd; ++xd)
				{
					float* out = destination + ((size_t(zd) * size_t(g.Hd) + size_t(yd)) * size_t(g.Wd) + size_t(xd)) * C;
					std::fill(out, out + C, 0.0f);
					for (int i = 0; i < fz; ++i)
					{
						const int z = std::clamp(zd * f + i, 0, g.D - 1);
						for (int j = 0; j < f; ++j)
						{
							const int y = std::clamp(yd * f + j, 0, g.H - 1);
							for (int k = 0; k < f; ++k)
							{
								const int x = std::clamp(xd * f + k, 0, g.W - 1);
								const float* in = source + ((size_t(z) * size_t(g.H) + size_t(y)) * size_t(g.W) + size_t(x)) * C;
								for (size_t c = 0; c < C; ++c)
									out[c] += weight * in[c];
							}
						}
					}
				}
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
		const AxisWeights ax = axisWeights(g.W, g.Wd, g.f), ay = axisWeights(g.H, g.Hd, g.f);
		const AxisWeights az = g.D >= 2 ? axisWeights(g.D, g.Dd, g.f) : AxisWeights{{0}, {0}, {0.0f}};
		auto at = [&](int z, int y, int x) {
			return source + ((size_t(z) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd) + size_t(x)) * C;
		};
#pragma omp parallel for collapse(2) schedule(static) if (g.fullVoxels() > 65536)
		for (int z = 0; z < g.D; ++z)
			for (int y = 0; y < g.H; ++y)
			{
				const int z0 = az.lo[size_t(z)], z1 = az.hi[size_t(z)], y0 = ay.lo[size_t(y)], y1 = ay.hi[size_t(y)];
				const float tz = az.t[size_t(z)], ty = ay.t[size_t(y)];
				for (int x = 0; x < g.W; ++x)
				{
					const int x0 = ax.lo[size_t(x)], x1 = ax.hi[size_t(x)];
					const float tx = ax.t[size_t(x)];
					float* out = destination + ((size_t(z) * size_t(g.H) + size_t(y)) * size_t(g.W) + size_t(x)) * C;
					for (size_t c = 0; c < C; ++c)
					{
						auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
						const float a00 = lerp(at(z0, y0, x0)[c], at(z0, y0, x1)[c], tx);
						const float a01 = lerp(at(z0, y1, x0)[c], at(z0, y1, x1)[c], tx);
						const float a0 = lerp(a00, a01, ty);
						if (g.D < 2)
						{
							out[c] = a0;
							continue;
						}
						const float a10 = lerp(at(z1, y0, x0)[c], at(z1, y0, x1)[c], tx);
						const float a11 = lerp(at(z1, y1, x0)[c], at(z1, y1, x1)[c], tx);
						out[c] = lerp(a0, lerp(a10, a11, ty), tz);
					}
				}
			}
	}

	void ConvolutionalCRFInference::computePairwiseKernel(const float* image)
	{
		const auto& g = m_grid;
		downsample(image, m_channels, m_coarseImage.data());
		m_kernel.assign(size_t(g.kernelElements()), 0.0f);
		const size_t C = size_t(m_channels);
		const float* I = m_coarseImage.data();
		const float adaptiveness = m_settings.adaptiveness, smoothWeight = m_settings.smoothWeight;
		const double sigma = m_settings.appearanceSigma;
		auto voxel = [&](int z, int y, int x) { return I + ((size_t(z) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd) + size_t(x)) * C; };
#pragma omp parallel for collapse(2) schedule(static)
		for (int zd = 0; zd < g.Dd; ++zd)
			for (int y = 0; y < g.Hd; ++y)
				for (int j = 0; j < g.kz; ++j)
				{
					const int zs = std::clamp(zd + j - g.hz, 0, g.Dd - 1);
					for (int x = 0; x < g.Wd; ++x)
					{
						// The voxel's own intensity comes from its own slice, so offsets across
						// slices compare the two slices' values.
						const float* own = voxel(zd, y, x);
						float* P = m_kernel.data() +
								   ((((size_t(zd) * size_t(g.kz) + size_t(j)) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd) +
									 size_t(x)) *
									size_t(g.ky) * size_t(g.kx));
						for (int u = 0; u < g.ky; ++u)
						{
							const int ny = std::clamp(y + u - g.hy, 0, g.Hd - 1);
							for (int v = 0; v < g.kx; ++v)
							{
								const int nx = std::clamp(x + v - g.hx, 0, g.Wd - 1);
								const float* other = voxel(zs, ny, nx);
								double d2 = 0.0;
								for (size_t c = 0; c < C; ++c)
								{
									const double d = double(own[c]) - double(other[c]);
									d2 += d * d;
								}
								const double appearance = std::exp(-0.5 * std::sqrt(d2) / sigma);
								P[size_t(u) * size_t(g.kx) + size_t(v)] =
									float(adaptiveness * appearance) +
									smoothWeight * m_spatial[(size_t(j) * size_t(g.ky) + size_t(u)) * size_t(g.kx) + size_t(v)];
							}
						}
					}
				}
	}

	void ConvolutionalCRFInference::computeMessages()
	{
		const auto& g = m_grid;
		const int K = m_classes;
		const float* Qd = m_coarseQ.data();
		const float* mu = m_compatibility.data();
		const size_t windowPlane = size_t(g.ky) * size_t(g.kx);
#pragma omp parallel
		{
			std::vector<float> m(static_cast<size_t>(K));
#pragma omp for collapse(2) schedule(static)
			for (int zd = 0; zd < g.Dd; ++zd)
				for (int y = 0; y < g.Hd; ++y)
					for (int x = 0; x < g.Wd; ++x)
					{
						std::fill(m.begin(), m.end(), 0.0f);
						for (int j = 0; j < g.kz; ++j)
						{
							const int zs = std::clamp(zd + j - g.hz, 0, g.Dd - 1);
							const float* P = m_kernel.data() +
											 ((((size_t(zd) * size_t(g.kz) + size_t(j)) * size_t(g.Hd) + size_t(y)) *
												   size_t(g.Wd) +
											   size_t(x)) *
											  windowPlane);
							for (int u = 0; u < g.ky; ++u)
							{
								const int ny = std::clamp(y + u - g.hy, 0, g.Hd - 1);
								const float* row = Qd + (size_t(zs) * size_t(g.Hd) + size_t(ny)) * size_t(g.Wd) * size_t(K);
								const float* w = P + size_t(u) * size_t(g.kx);
								for (int v = 0; v < g.kx; ++v)
								{
									const int nx = std::clamp(x + v - g.hx, 0, g.Wd - 1);
									const float* q = row + size_t(nx) * size_t(K);
									for (int l = 0; l < K; ++l)
										m[size_t(l)] += w[v] * q[l];
								}
							}
						}
						float* M = m_coarseMessages.data() +
								   ((size_t(zd) * size_t(g.Hd) + size_t(y)) * size_t(g.Wd) + size_t(x)) * size_t(K);
						for (int k = 0; k < K; ++k)
						{
							float s = 0.0f;
							for (int l = 0; l < K; ++l)
								s += mu[size_t(k) * size_t(K) + size_t(l)] * m[size_t(l)];
							M[k] = -s;
						}
					}
		}
	}

	size_t ConvolutionalCRFInference::update(const float* unary, float* probabilities)
	{
		const int K = m_classes;
		const long long n = (long long)m_grid.fullVoxels();
		const float unaryWeight = 1.0f - m_settings.adaptiveness;
		size_t changed = 0;
#pragma omp parallel reduction(+ : changed)
		{
			std::vector<float> next(static_cast<size_t>(K));
#pragma omp for schedule(static)
			for (long long i = 0; i < n; ++i)
			{
				float* logit = m_fullMessages.data() + size_t(i) * size_t(K);
				const float* U = unary + size_t(i) * size_t(K);
				float* Q = probabilities + size_t(i) * size_t(K);
				for (int k = 0; k < K; ++k)
					logit[k] += unaryWeight * U[k];
				softmax(logit, K, next.data());
				float bc = 0.0f;
				for (int k = 0; k < K; ++k)
				{
					bc += std::sqrt(Q[k] * next[size_t(k)]);
					Q[k] = next[size_t(k)];
				}
				if (bc < 0.95f)
					++changed;
			}
		}
		return changed;
	}

	std::optional<int> ConvolutionalCRFInference::run(const float* image, const float* unary, float* probabilities,
													  Progress* progress, bool logConvergence)
	{
		const auto& g = m_grid;
		const int K = m_classes;
		computePairwiseKernel(image);
		const long long n = (long long)g.fullVoxels();
#pragma omp parallel for schedule(static) if (n > 65536)
		for (long long i = 0; i < n; ++i)
			softmax(unary + size_t(i) * size_t(K), K, probabilities + size_t(i) * size_t(K));

		int iterations = 0;
		{
			Progress::Task task(progress, m_settings.maxNumIter, "Inner Iteration");
			for (int it = 0; it < m_settings.maxNumIter; ++it)
			{
				task.setCurrentStep(it);
				if (task.wasCanceled())
				{
					m_kernel = {};
					return std::nullopt;
				}
				downsample(probabilities, K, m_coarseQ.data());
				computeMessages();
				upsample(m_coarseMessages.data(), K, m_fullMessages.data());
				const size_t changed = update(unary, probabilities);
				iterations = it + 1;
				const double ratio = double(changed) * 100.0 / double(g.fullVoxels());
				if (ratio < m_settings.convergenceThreshold)
				{
					if (logConvergence)
						QV_LOG(Log::Info, logCategory, "Converged in " + std::to_string(it + 1) + " iterations");
					break;
				}
			}
		}
		m_kernel = {};
		return iterations;
	}
}
