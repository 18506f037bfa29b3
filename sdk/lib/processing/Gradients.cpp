#include "sdk/lib/processing/Gradients.h"

#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include <omp.h>

namespace Quorvane::ImageProcessing
{
	namespace
	{
		bool sameSize(const Image& a, const Image& b)
		{
			return a.width() == b.width() && a.height() == b.height() && a.slices() == b.slices();
		}

		// Reads the first channel of pixel (x, y, z) with the coordinates clamped to the image.
		template <typename T>
		struct ClampedReader
		{
			const T* data;
			int w, h, d, channels;
			float operator()(int x, int y, int z) const
			{
				return raw(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1), std::clamp(z, 0, d - 1));
			}
			/// The pixel itself, for coordinates known to lie inside the image.
			float raw(int x, int y, int z) const
			{
				return float(data[((size_t(z) * size_t(h) + size_t(y)) * size_t(w) + size_t(x)) * size_t(channels)]);
			}
		};

		template <typename T>
		void gradient2D(const TypedImage<T>& image, float* gx, float* gy, WorkShare* work)
		{
			const int w = image.width(), h = image.height();
			const ClampedReader<T> at{image.pointer(), w, h, 1, image.channels()};
			auto sobel = [&](int x, int y, const auto& read) {
				const float dx = (read(x + 1, y - 1) - read(x - 1, y - 1)) + 2.0f * (read(x + 1, y) - read(x - 1, y)) +
								 (read(x + 1, y + 1) - read(x - 1, y + 1));
				const float dy = (read(x - 1, y + 1) - read(x - 1, y - 1)) + 2.0f * (read(x, y + 1) - read(x, y - 1)) +
								 (read(x + 1, y + 1) - read(x + 1, y - 1));
				const size_t i = size_t(y) * size_t(w) + size_t(x);
				gx[i] = dx / 8.0f;
				gy[i] = dy / 8.0f;
			};
			const auto clamped = [&at](int x, int y) { return at(x, y, 0); };
			// Inside the border every neighbour exists: read it directly instead of clamping.
			const auto direct = [&at](int x, int y) { return at.raw(x, y, 0); };
#pragma omp parallel for schedule(static) if ((long long)w * h > kParallelElements)
			for (int y = 0; y < h; ++y)
			{
				if (y == 0 || y == h - 1 || w < 3)
				{
					for (int x = 0; x < w; ++x)
						sobel(x, y, clamped);
					if (work)
						work->add(GradientReads2D * w);
					continue;
				}
				sobel(0, y, clamped);
				for (int x = 1; x < w - 1; ++x)
					sobel(x, y, direct);
				sobel(w - 1, y, clamped);
				if (work)
					work->add(GradientReads2D * w);
			}
		}

		template <typename T>
		void gradient3D(const TypedImage<T>& image, float* gx, float* gy, float* gz, WorkShare* work)
		{
			const int w = image.width(), h = image.height(), d = image.slices();
			const ClampedReader<T> at{image.pointer(), w, h, d, image.channels()};
			static constexpr float weight[3] = {1.0f, 2.0f, 1.0f};
#pragma omp parallel for schedule(static) if ((long long)w * h * d > kParallelElements)
			for (int z = 0; z < d; ++z)
			{
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						float dx = 0.0f, dy = 0.0f, dz = 0.0f;
						for (int a = -1; a <= 1; ++a)
							for (int b = -1; b <= 1; ++b)
							{
								const float wab = weight[a + 1] * weight[b + 1];
								dx += wab * (at(x + 1, y + a, z + b) - at(x - 1, y + a, z + b));
								dy += wab * (at(x + a, y + 1, z + b) - at(x + a, y - 1, z + b));
								dz += wab * (at(x + a, y + b, z + 1) - at(x + a, y + b, z - 1));
							}
						const size_t i = (size_t(z) * size_t(h) + size_t(y)) * size_t(w) + size_t(x);
						gx[i] = dx / 32.0f;
						gy[i] = dy / 32.0f;
						gz[i] = dz / 32.0f;
					}
				if (work)
					work->add(GradientReads3D * w * h);
			}
		}

		template <typename F>
		bool dispatch(const MemImage& image, F&& f)
		{
			switch (image.descriptor().pixelType)
			{
			case PixelType::Byte: f(static_cast<const TypedImage<int8_t>&>(image)); return true;
			case PixelType::UByte: f(static_cast<const TypedImage<uint8_t>&>(image)); return true;
			case PixelType::Short: f(static_cast<const TypedImage<int16_t>&>(image)); return true;
			case PixelType::UShort: f(static_cast<const TypedImage<uint16_t>&>(image)); return true;
			case PixelType::Int: f(static_cast<const TypedImage<int32_t>&>(image)); return true;
			case PixelType::UInt: f(static_cast<const TypedImage<uint32_t>&>(image)); return true;
			case PixelType::Float:
			case PixelType::HFloat: f(static_cast<const TypedImage<float>&>(image)); return true;
			case PixelType::Double: f(static_cast<const TypedImage<double>&>(image)); return true;
			default: return false;
			}
		}

		// Bilinear or trilinear magnitude at a continuous position inside a w × h × d image read
		// through m(x, y, z); NaN at a position that is not finite, which names no voxel.
		template <typename M>
		float interpolate(const M& m, int w, int h, int d, double x, double y, double z)
		{
			if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
				return std::numeric_limits<float>::quiet_NaN();
			x = std::clamp(x, 0.0, double(w - 1));
			y = std::clamp(y, 0.0, double(h - 1));
			z = std::clamp(z, 0.0, double(d - 1));
			const int x0 = std::min(int(x), std::max(w - 2, 0)), y0 = std::min(int(y), std::max(h - 2, 0));
			const int z0 = std::min(int(z), std::max(d - 2, 0));
			const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1), z1 = std::min(z0 + 1, d - 1);
			const double fx = x - x0, fy = y - y0, fz = z - z0;
			auto v = [&](int xi, int yi, int zi) { return double(m(xi, yi, zi)); };
			const double c00 = v(x0, y0, z0) * (1 - fx) + v(x1, y0, z0) * fx;
			const double c10 = v(x0, y1, z0) * (1 - fx) + v(x1, y1, z0) * fx;
			const double c01 = v(x0, y0, z1) * (1 - fx) + v(x1, y0, z1) * fx;
			const double c11 = v(x0, y1, z1) * (1 - fx) + v(x1, y1, z1) * fx;
			return float((c00 * (1 - fy) + c10 * fy) * (1 - fz) + (c01 * (1 - fy) + c11 * fy) * fz);
		}

		// The voxel size of a gradient field in millimetres; unit voxels where it holds none.
		Eigen::Vector3d fieldSpacing(const Image& field)
		{
			const Eigen::Vector3d spacing = field.descriptor().spacing;
			return (spacing.array() > 0.0).all() && spacing.allFinite() ? spacing : Eigen::Vector3d::Ones();
		}

		// Offset of the parabola peak through (−1, a), (0, b), (1, c), in [−0.5, 0.5]; 0 when flat.
		double peakOffset(double a, double b, double c)
		{
			const double denominator = a - 2.0 * b + c;
			if (denominator >= 0.0)
				return 0.0;
			return std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
		}

		// The blur (variance along the unit edge normal n, in voxels²) that the detection adds to
		// the image's own: each Sobel component, weighted by its share n_i² of the magnitude,
		// blurs by 1/3 along its central difference and by 1/2 across its 1 2 1 smoothing, and
		// the linearly interpolated side magnitudes by |n_i|(1 − |n_i|) along each axis.
		template <int D>
		double detectorBlur(const Eigen::Matrix<double, D, 1>& n)
		{
			double variance = 0.0;
			for (int i = 0; i < D; ++i)
			{
				const double a = std::abs(n[i]), a2 = a * a;
				variance += a2 * (a2 / 3.0 + (1.0 - a2) / 2.0 + a * (1.0 - a));
			}
			return variance;
		}

		// The maximum of a blurred curved edge's gradient lies off the edge, towards its centre of
		// curvature, by half the trace of the blur's covariance times the surface's curvature (the
		// Jacobian of the unit normal): ½ Σ_k σ_k² ∂N_k/∂x_k in millimetres, σ_k² the blur along
		// axis k. The detector's own share of that shift is taken back here, so that the points of
		// a small sphere or circle do not shrink with the voxel size; only the image's own blur
		// remains. The detector blurs by about the same number of voxels² along every axis, so in
		// millimetres by that times s_k² at spacing s: on anisotropic voxels it smooths most along
		// the coarse axis, and the curvature is taken where it is smooth, in millimetres, from
		// central differences of the unit normals (gradients per millimetre) of the voxel's
		// neighbours. The shift holds for surfaces curved over more than the blur: where the
		// normal turns by more than (D − 1) / 2 radians over one voxel step summed over the axes
		// (a radius of curvature below two voxels: corners, noise) the point is left as found.
		template <int D, typename G>
		Eigen::Matrix<double, D, 1> curvatureCorrection(const G& gradient, const Eigen::Matrix<int, D, 1>& voxel,
														const Eigen::Matrix<double, D, 1>& n,
														const Eigen::Matrix<double, D, 1>& spacing)
		{
			using Vector = Eigen::Matrix<double, D, 1>;
			// The unit normal in millimetres from a gradient per voxel.
			const auto unitNormal = [&](const Vector& perVoxel, Vector& normal) {
				normal = perVoxel.cwiseQuotient(spacing);
				const double length = normal.norm();
				if (!(length > 0.0) || !std::isfinite(length))
					return false;
				normal /= length;
				return true;
			};
			Vector centre;
			if (!unitNormal(gradient(voxel), centre))
				return Vector::Zero();
			double weightedCurvature = 0.0, turn = 0.0;
			for (int k = 0; k < D; ++k)
			{
				Eigen::Matrix<int, D, 1> step = Eigen::Matrix<int, D, 1>::Zero();
				step[k] = 1;
				Vector after, before;
				if (!unitNormal(gradient(voxel + step), after) || !unitNormal(gradient(voxel - step), before))
					return Vector::Zero();
				const double derivative = (after[k] - before[k]) / (2.0 * spacing[k]);
				weightedCurvature += spacing[k] * spacing[k] * derivative;
				turn += std::abs(derivative) * spacing[k];
			}
			constexpr double minRadius = 2.0;
			if (!(turn * minRadius <= double(D - 1)))
				return Vector::Zero();
			const double shift = 0.5 * detectorBlur<D>(n) * weightedCurvature;
			return (shift * centre).cwiseQuotient(spacing);
		}

		// Appends the edge point of voxel (x, y, z) of a w × h × d gradient field, magnitudes read
		// through m(x, y, z) and gradients through gradient(voxel), when the voxel is one. Every
		// neighbour of the voxel lies inside the field.
		template <typename M, typename G>
		void appendEdge3D(const M& magnitude, const G& gradient, bool correctCurvature, const Eigen::Vector3d& spacing,
						  int w, int h, int d, int x, int y, int z, const Eigen::Vector3d& g, float threshold,
						  std::vector<EdgePoint3D>& edges)
		{
			// A voxel next to a value that is not finite has no finite gradient direction: no edge.
			const double m = magnitude(x, y, z);
			if (!isEdgeCandidate(m, threshold))
				return;
			const Eigen::Vector3d n = g / m;
			if (!n.allFinite())
				return;
			const double before = interpolate(magnitude, w, h, d, x - n.x(), y - n.y(), z - n.z());
			const double after = interpolate(magnitude, w, h, d, x + n.x(), y + n.y(), z + n.z());
			// Strict on one side so that a plateau of two equal voxels gives one edge point.
			if (!(m > before && m >= after))
				return;
			const double t = peakOffset(before, m, after);
			const Eigen::Vector3d unit = n.normalized();
			Eigen::Vector3d position = Eigen::Vector3d(x, y, z) + t * n;
			if (correctCurvature)
				position += curvatureCorrection<3>(gradient, Eigen::Vector3i(x, y, z), unit, spacing);
			edges.emplace_back(position, unit);
		}

		// Gradients, magnitudes and edge points of the first channel of `image` padded by `pad` ≥ 1
		// voxels of stored 0 and mapped to its unit range, for a slab of padded slices. Slices go
		// through rings of three planes: the values (with a margin of one voxel holding what the
		// clamped reads of the full gradient see there, the padding's value), and the gradient with
		// its magnitude, computed only where the 3 × 3 × 3 neighbourhood is not uniform (elsewhere
		// every difference, hence the gradient, is 0).
		template <typename T>
		class PaddedSurfaceSlab
		{
		public:
			PaddedSurfaceSlab(const TypedImage<T>& image, const std::vector<unsigned char>& zeroRows, int pad,
							  double factor, double offset)
				: m_data(image.pointer()), m_zeroRows(zeroRows), m_w(image.width()), m_h(image.height()),
				  m_d(image.slices()), m_channels(size_t(image.channels())), m_pad(pad), m_factor(factor),
				  m_offset(offset), m_W(m_w + 2 * pad), m_H(m_h + 2 * pad), m_D(m_d + 2 * pad), m_PW(m_W + 2),
				  m_outside(float(double(T(0)) * factor + offset))
			{
				const size_t plane = size_t(m_W) * size_t(m_H), margined = size_t(m_PW) * size_t(m_H + 2);
				for (auto& ring : m_gradient)
					for (auto& component : ring)
						component.assign(plane, 0.0f);
				for (auto& values : m_values)
					values.assign(margined, m_outside);
				for (auto& written : m_written)
					written.assign(size_t(m_H), 0);
				m_low.resize(margined);
				m_high.resize(margined);
				m_rowLow.resize(size_t(m_PW));
				m_rowHigh.resize(size_t(m_PW));
			}

			/// Appends the edge points of the padded slices [first, last), 1 ≤ first, last ≤ depth − 1.
			void run(int first, int last, float threshold, std::vector<EdgePoint3D>& edges)
			{
				loadValues(first - 2);
				loadValues(first - 1);
				for (int s = first - 1; s <= last; ++s)
				{
					loadValues(s + 1);
					computeGradient(s);
					const int z = s - 1;
					if (z < first)
						continue;
					const auto magnitude = [&](int x, int y, int zi)
					{ return m_gradient[size_t(zi % 3)][3][size_t(y) * size_t(m_W) + size_t(x)]; };
					const auto gradient = [&](const Eigen::Vector3i& v)
					{
						const auto& c = m_gradient[size_t(v.z() % 3)];
						const size_t i = size_t(v.y()) * size_t(m_W) + size_t(v.x());
						return Eigen::Vector3d(c[0][i], c[1][i], c[2][i]);
					};
					const auto& g = m_gradient[size_t(z % 3)];
					for (int y = 1; y + 1 < m_H; ++y)
						for (int x = 1; x + 1 < m_W; ++x)
						{
							const size_t i = size_t(y) * size_t(m_W) + size_t(x);
							if (g[3][i] > 0.0f)
								appendEdge3D(magnitude, gradient, false, Eigen::Vector3d::Ones(), m_W, m_H, m_D, x, y, z,
											 Eigen::Vector3d(g[0][i], g[1][i], g[2][i]), threshold, edges);
						}
				}
			}

		private:
			static size_t slot(int s) { return size_t((s % 3 + 3) % 3); }

			bool zeroRow(int y, int z) const
			{
				y = std::clamp(y, 0, m_H - 1) - m_pad;
				z = std::clamp(z, 0, m_D - 1) - m_pad;
				return y < 0 || z < 0 || y >= m_h || z >= m_d || m_zeroRows[size_t(z) * size_t(m_h) + size_t(y)];
			}

			// The values of padded slice s (clamped into the image) into its ring slot.
			void loadValues(int s)
			{
				// Only the image's rectangle ever changes; the rest holds the padding's value.
				std::vector<float>& values = m_values[slot(s)];
				const int z = std::clamp(s, 0, m_D - 1) - m_pad;
				const bool wasEmpty = m_empty[slot(s)];
				m_empty[slot(s)] = z < 0 || z >= m_d;
				if (m_empty[slot(s)])
				{
					if (!wasEmpty)
						for (int y = 0; y < m_h; ++y)
							std::fill_n(values.begin() + (y + m_pad + 1) * m_PW + m_pad + 1, m_w, m_outside);
					return;
				}
				for (int y = 0; y < m_h; ++y)
				{
					const T* row = m_data + (size_t(z) * size_t(m_h) + size_t(y)) * size_t(m_w) * m_channels;
					float* out = values.data() + size_t(y + m_pad + 1) * size_t(m_PW) + size_t(m_pad + 1);
					for (int x = 0; x < m_w; ++x)
						out[x] = float(double(row[size_t(x) * m_channels]) * m_factor + m_offset);
				}
			}

			void computeGradient(int s)
			{
				auto& g = m_gradient[slot(s)];
				std::vector<unsigned char>& written = m_written[slot(s)];
				for (int y = 0; y < m_H; ++y)
					if (written[size_t(y)])
					{
						for (auto& component : g)
							std::fill_n(component.begin() + y * m_W, m_W, 0.0f);
						written[size_t(y)] = 0;
					}
				if (m_empty[slot(s - 1)] && m_empty[slot(s)] && m_empty[slot(s + 1)])
					return;
				const float* planes[3] = {m_values[slot(s - 1)].data(), m_values[slot(s)].data(),
										  m_values[slot(s + 1)].data()};
				const size_t margined = m_low.size();
				for (size_t i = 0; i < margined; ++i)
				{
					m_low[i] = std::min(std::min(planes[0][i], planes[1][i]), planes[2][i]);
					m_high[i] = std::max(std::max(planes[0][i], planes[1][i]), planes[2][i]);
				}
				static constexpr float weight[3] = {1.0f, 2.0f, 1.0f};
				const long long PW = m_PW;
				for (int y = 0; y < m_H; ++y)
				{
					bool allZero = true;
					for (int b = -1; b <= 1 && allZero; ++b)
						for (int a = -1; a <= 1 && allZero; ++a)
							allZero = zeroRow(y + a, s + b);
					if (allZero)
						continue;
					written[size_t(y)] = 1;
					const size_t row = size_t(y + 1) * size_t(PW);
					for (long long x = 0; x < PW; ++x)
					{
						const size_t i = row + size_t(x);
						m_rowLow[size_t(x)] = std::min(std::min(m_low[i - size_t(PW)], m_low[i]), m_low[i + size_t(PW)]);
						m_rowHigh[size_t(x)] = std::max(std::max(m_high[i - size_t(PW)], m_high[i]), m_high[i + size_t(PW)]);
					}
					for (int x = 0; x < m_W; ++x)
					{
						const size_t c = size_t(x) + 1;
						const float lo = std::min(std::min(m_rowLow[c - 1], m_rowLow[c]), m_rowLow[c + 1]);
						const float hi = std::max(std::max(m_rowHigh[c - 1], m_rowHigh[c]), m_rowHigh[c + 1]);
						if (lo == hi)
							continue;
						// The same sums in the same order as the full gradient.
						const size_t centre = row + c;
						const auto at = [&](int ox, int oy, int oz)
						{ return planes[oz + 1][size_t((long long)centre + oy * PW + ox)]; };
						float dx = 0.0f, dy = 0.0f, dz = 0.0f;
						for (int a = -1; a <= 1; ++a)
							for (int b = -1; b <= 1; ++b)
							{
								const float wab = weight[a + 1] * weight[b + 1];
								dx += wab * (at(1, a, b) - at(-1, a, b));
								dy += wab * (at(a, 1, b) - at(a, -1, b));
								dz += wab * (at(a, b, 1) - at(a, b, -1));
							}
						const size_t i = size_t(y) * size_t(m_W) + size_t(x);
						const float gx = dx / 32.0f, gy = dy / 32.0f, gz = dz / 32.0f;
						g[0][i] = gx;
						g[1][i] = gy;
						g[2][i] = gz;
						g[3][i] = std::sqrt(gx * gx + gy * gy + gz * gz);
					}
				}
			}

			const T* m_data;
			const std::vector<unsigned char>& m_zeroRows;
			int m_w, m_h, m_d;
			size_t m_channels;
			int m_pad;
			double m_factor, m_offset;
			int m_W, m_H, m_D, m_PW;
			float m_outside;
			/// Values of padded slice s with a one-voxel margin at m_values[s mod 3]; m_empty marks
			/// slices outside the image, which hold the padding's value only.
			std::array<std::vector<float>, 3> m_values;
			std::array<bool, 3> m_empty{true, true, true};
			/// gx, gy, gz and magnitude of padded slice s at m_gradient[s mod 3]; m_written marks
			/// the rows that may hold values other than 0.
			std::array<std::array<std::vector<float>, 4>, 3> m_gradient;
			std::array<std::vector<unsigned char>, 3> m_written;
			std::vector<float> m_low, m_high, m_rowLow, m_rowHigh;
		};
	}

	namespace
	{
		// Stored differences become differences of true values (stored / scale − shift): the
		// shift cancels, the scale divides, and a negative scale turns every gradient round.
		void toTrueValueGradients(const MemImage& image, std::initializer_list<TypedImage<float>*> components)
		{
			const double scale = image.scale();
			if (scale == 1.0)
				return;
			for (TypedImage<float>* component : components)
			{
				float* g = component->pointer();
				const long long n = (long long)component->elementCount();
#pragma omp parallel for schedule(static) if (n > kParallelElements)
				for (long long i = 0; i < n; ++i)
					g[i] = float(double(g[i]) / scale);
			}
		}
	}

	bool computeGradient2D(const MemImage& image, TypedImage<float>& gx, TypedImage<float>& gy, WorkShare* work)
	{
		if (image.slices() != 1 || !sameSize(image, gx) || !sameSize(image, gy))
			return false;
		if (!dispatch(image, [&](const auto& typed) { gradient2D(typed, gx.pointer(), gy.pointer(), work); }))
			return false;
		toTrueValueGradients(image, {&gx, &gy});
		return true;
	}

	bool computeGradient3D(const MemImage& image, TypedImage<float>& gx, TypedImage<float>& gy, TypedImage<float>& gz,
						   WorkShare* work)
	{
		if (!sameSize(image, gx) || !sameSize(image, gy) || !sameSize(image, gz))
			return false;
		if (!dispatch(image,
					  [&](const auto& typed) { gradient3D(typed, gx.pointer(), gy.pointer(), gz.pointer(), work); }))
			return false;
		toTrueValueGradients(image, {&gx, &gy, &gz});
		return true;
	}

	void computeSubpixelEdgeLocationAndOrientation2D(const TypedImage<float>& magnitude, const TypedImage<float>& gx,
													 const TypedImage<float>& gy, float threshold,
													 std::vector<EdgePoint2D>& edges, bool correctCurvature,
													 WorkShare* work)
	{
		if (!sameSize(magnitude, gx) || !sameSize(magnitude, gy))
			return;
		const int w = magnitude.width(), h = magnitude.height();
		const Eigen::Vector2d spacing = fieldSpacing(magnitude).head<2>();
		const auto at = [&](int x, int y, int z) { return magnitude.at(x, y, z); };
		const auto gradient = [&](const Eigen::Vector2i& v) { return Eigen::Vector2d(gx.at(v.x(), v.y()), gy.at(v.x(), v.y())); };
		for (int y = 1; y + 1 < h; ++y)
		{
			double candidates = 0.0;
			for (int x = 1; x + 1 < w; ++x)
			{
				const double m = magnitude.at(x, y);
				if (!isEdgeCandidate(m, threshold))
					continue;
				++candidates;
				const Eigen::Vector2d n = Eigen::Vector2d(gx.at(x, y), gy.at(x, y)) / m;
				if (!n.allFinite())
					continue;
				const double before = interpolate(at, w, h, 1, x - n.x(), y - n.y(), 0.0);
				const double after = interpolate(at, w, h, 1, x + n.x(), y + n.y(), 0.0);
				// Strict on one side so that a plateau of two equal voxels gives one edge point.
				if (!(m > before && m >= after))
					continue;
				const double t = peakOffset(before, m, after);
				const Eigen::Vector2d unit = n.normalized();
				Eigen::Vector2d position = Eigen::Vector2d(x, y) + t * n;
				if (correctCurvature)
					position += curvatureCorrection<2>(gradient, Eigen::Vector2i(x, y), unit, spacing);
				edges.emplace_back(position, unit);
			}
			if (work)
				work->add(EdgeTestReads * std::max(w - 2, 0) + EdgeCandidateReads2D * candidates);
		}
	}

	void computeSubpixelEdgeLocationAndOrientation3D(const TypedImage<float>& magnitude, const TypedImage<float>& gx,
													 const TypedImage<float>& gy, const TypedImage<float>& gz,
													 float threshold, std::vector<EdgePoint3D>& edges,
													 bool correctCurvature, WorkShare* work)
	{
		if (!sameSize(magnitude, gx) || !sameSize(magnitude, gy) || !sameSize(magnitude, gz))
			return;
		const int w = magnitude.width(), h = magnitude.height(), d = magnitude.slices();
		const Eigen::Vector3d spacing = fieldSpacing(magnitude);
		const auto at = [&](int x, int y, int z) { return magnitude.at(x, y, z); };
		const auto gradient = [&](const Eigen::Vector3i& v)
		{ return Eigen::Vector3d(gx.at(v.x(), v.y(), v.z()), gy.at(v.x(), v.y(), v.z()), gz.at(v.x(), v.y(), v.z())); };
		for (int z = 1; z + 1 < d; ++z)
		{
			double candidates = 0.0;
			for (int y = 1; y + 1 < h; ++y)
				for (int x = 1; x + 1 < w; ++x)
				{
					candidates += isEdgeCandidate(magnitude.at(x, y, z), threshold) ? 1.0 : 0.0;
					appendEdge3D(at, gradient, correctCurvature, spacing, w, h, d, x, y, z,
								 Eigen::Vector3d(gx.at(x, y, z), gy.at(x, y, z), gz.at(x, y, z)), threshold, edges);
				}
			if (work)
				work->add(EdgeTestReads * std::max(w - 2, 0) * std::max(h - 2, 0) + EdgeCandidateReads3D * candidates);
		}
	}
}

namespace Quorvane::ImageProcessing
{
	bool computeSubpixelSurfacePoints3D(const MemImage& image, int padding, float threshold,
										std::vector<EdgePoint3D>& edges)
	{
		if (padding < 1 || image.elementCount() == 0)
			return false;
		// The unit range of the padded image, whose padding adds the stored value 0.
		double lo = 0.0, hi = 0.0;
		image.getRange(lo, hi);
		lo = std::min(lo, 0.0);
		hi = std::max(hi, 0.0);
		double offset = -image.shift(), factor = 1.0 / image.scale();
		const double a = lo * factor + offset, b = hi * factor + offset;
		const double range = std::abs(b - a);
		offset = range > 0 ? (offset - std::min(a, b)) / range : 0.0;
		factor = range > 0 ? factor / range : 0.0;
		return dispatch(image,
						[&]<typename T>(const TypedImage<T>& typed)
						{
							const int w = typed.width(), h = typed.height(), d = typed.slices();
							const size_t channels = size_t(typed.channels());
							// Rows whose first channel is 0 throughout.
							std::vector<unsigned char> zeroRows(size_t(h) * size_t(d));
							const T* data = typed.pointer();
#pragma omp parallel for schedule(static) if ((long long)typed.elementCount() >= kParallelElements)
							for (long long r = 0; r < (long long)zeroRows.size(); ++r)
							{
								const T* row = data + size_t(r) * size_t(w) * channels;
								bool zero = true;
								for (int x = 0; x < w && zero; ++x)
									zero = row[size_t(x) * channels] == T(0);
								zeroRows[size_t(r)] = zero;
							}
							// Slabs of slices in parallel, their points joined in slice order.
							const int D = d + 2 * padding;
							const int slices = D - 2;
							const bool parallel = (long long)typed.elementCount() >= kParallelElements;
							const int slabCount = parallel ? std::min(slices, omp_get_max_threads()) : 1;
							// The first slab appends to `edges` itself; the others are joined after it.
							std::vector<std::vector<EdgePoint3D>> slabEdges(size_t(std::max(slabCount - 1, 0)));
							ParallelExceptions exceptions;
#pragma omp parallel for schedule(dynamic) if (parallel)
							for (int k = 0; k < slabCount; ++k)
								exceptions.run([&] {
									PaddedSurfaceSlab<T> slab(typed, zeroRows, padding, factor, offset);
									slab.run(1 + int((long long)slices * k / slabCount),
											 1 + int((long long)slices * (k + 1) / slabCount), threshold,
											 k == 0 ? edges : slabEdges[size_t(k - 1)]);
								});
							exceptions.rethrow();
							size_t total = edges.size();
							for (const auto& part : slabEdges)
								total += part.size();
							edges.reserve(total);
							for (auto& part : slabEdges)
								edges.insert(edges.end(), part.begin(), part.end());
						});
	}
}
