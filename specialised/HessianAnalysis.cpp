#include "specialised/HessianAnalysis.h"

#include "sdk/lib/image/PixelType.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/StoredThreshold.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace Quorvane
{
	namespace
	{
		/// Eigenvalues of the symmetric matrix [[a00 a01 a02] [a01 a11 a12] [a02 a12 a22]] in closed
		/// form: the matrix is scaled by its largest entry and shifted by a third of its trace, so
		/// that the characteristic cubic of B = (A − m I) / p reads λ³ − 3λ − det B = 0, whose roots
		/// are 2 cos(φ + 2πk/3) with φ = acos(det B / 2) / 3. The middle one follows from the trace.
		void hessianSymmetricEigenvalues(double a00, double a11, double a22, double a01, double a02, double a12,
										 double& e0, double& e1, double& e2)
		{
			const double largest = std::max({std::abs(a00), std::abs(a11), std::abs(a22), std::abs(a01), std::abs(a02),
											 std::abs(a12)});
			if (!(largest > 0.0))
			{
				e0 = e1 = e2 = 0.0;
				return;
			}
			const double inv = 1.0 / largest;
			a00 *= inv, a11 *= inv, a22 *= inv, a01 *= inv, a02 *= inv, a12 *= inv;
			const double m = (a00 + a11 + a22) / 3.0;
			const double b00 = a00 - m, b11 = a11 - m, b22 = a22 - m;
			const double offDiagonal = a01 * a01 + a02 * a02 + a12 * a12;
			const double p2 = (b00 * b00 + b11 * b11 + b22 * b22 + 2.0 * offDiagonal) / 6.0;
			if (!(p2 > 0.0))
			{
				e0 = e1 = e2 = m * largest;
				return;
			}
			const double p = std::sqrt(p2);
			const double det = b00 * (b11 * b22 - a12 * a12) - a01 * (a01 * b22 - a12 * a02) + a02 * (a01 * a12 - b11 * a02);
			const double r = std::clamp(det / (2.0 * p2 * p), -1.0, 1.0);
			// φ lies in 0 … π/3, so sin φ ≥ 0 and cos(φ + 2π/3) = −(cos φ + √3 sin φ) / 2.
			const double c = std::cos(std::acos(r) / 3.0);
			const double s = std::sqrt(std::max(0.0, 1.0 - c * c));
			const double high = m + 2.0 * p * c;
			const double low = m - p * (c + std::sqrt(3.0) * s);
			e0 = low * largest;
			e2 = high * largest;
			e1 = (3.0 * m - high - low) * largest;
		}
	}

	void HessianAnalysis::orderByMagnitude(double& a, double& b, double& c)
	{
		if (std::abs(b) < std::abs(a))
			std::swap(a, b);
		if (std::abs(c) < std::abs(b))
			std::swap(b, c);
		if (std::abs(b) < std::abs(a))
			std::swap(a, b);
	}

	std::unique_ptr<SharedImage> HessianAnalysis::compute(const SharedImage& image) const
	{
		const MemImage* input = image.mem();
		if (!input)
			return nullptr;
		const ImageDescriptor inputDesc = input->descriptor();
		ImageDescriptor outDesc(PixelType::Float, inputDesc.dimensions(), 1);
		outDesc.setSpacing(inputDesc.spacing, inputDesc.isMetric);
		// Every voxel is written below (the border with 0), by the thread that owns its slice.
		auto output = TypedImage<float>::create(outDesc);
		if (!output)
			return nullptr;

		// The stored values are clamped to the window (in stored units) and mapped onto 0 … 1 of
		// their true values. The mapping is affine, so it only scales the Hessian: it is applied to
		// the differences of the clamped stored values instead of to a copy of the image.
		double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
		if (m_minIntensity < m_maxIntensity)
			std::tie(lo, hi) = storedRange(inputDesc, m_minIntensity, m_maxIntensity);
		const auto clamped = [lo, hi](double v) {
			v = v < lo ? lo : v;
			return v > hi ? hi : v;
		};
		// An infinite voxel has no place on the unit scale: the finite values span it, and the
		// differences that reach such a voxel are not finite and leave their voxel 0. Clamping
		// is monotone: the clamped values span the clamped range.
		const Eigen::Vector2d finite = ImageProcessing::finiteValueRange(*input);
		const double range = clamped(finite[1]) - clamped(finite[0]);
		const double unit = range > 0.0 && std::isfinite(range) ? (inputDesc.scale < 0.0 ? -1.0 : 1.0) / range : 0.0;

		const long long W = inputDesc.width, H = inputDesc.height, D = inputDesc.slices, C = inputDesc.channels;
		float* out = output->pointer();
		// Central differences: f'' ≈ (f₊ − 2f + f₋) / h², ∂²f/∂x∂y ≈ (f₊₊ + f₋₋ − f₊₋ − f₋₊) / (4 hx hy).
		const Eigen::Vector3d sp = inputDesc.spacing;
		const double kxx = unit / (sp.x() * sp.x()), kyy = unit / (sp.y() * sp.y()), kzz = unit / (sp.z() * sp.z());
		const double kxy = unit / (4.0 * sp.x() * sp.y()), kxz = unit / (4.0 * sp.x() * sp.z()),
					 kyz = unit / (4.0 * sp.y() * sp.z());
		const long long sx = C, sy = W * C, sz = W * H * C;
		const bool interior = W >= 3 && H >= 3 && D >= 3;
		const bool windowed = m_minIntensity < m_maxIntensity;

		Utils::typeSwitch(inputDesc.pixelType, [&]<typename T>() {
			const T* f = static_cast<const TypedImage<T>*>(input)->pointer();
			const auto row = [&](long long z, long long y, auto load) {
				float* o = out + (z * H + y) * W;
				if (!interior || z == 0 || z == D - 1 || y == 0 || y == H - 1)
				{
					std::fill(o, o + W, 0.0f);
					return;
				}
				o[0] = o[W - 1] = 0.0f;
				const T* p = f + (z * sz + y * sy + sx);
				for (long long x = 1; x < W - 1; ++x, p += sx)
				{
					const double centre = 2.0 * load(p[0]);
					const double hxx = (load(p[sx]) - centre + load(p[-sx])) * kxx;
					const double hyy = (load(p[sy]) - centre + load(p[-sy])) * kyy;
					const double hzz = (load(p[sz]) - centre + load(p[-sz])) * kzz;
					const double hxy = (load(p[sx + sy]) + load(p[-sx - sy]) - load(p[sx - sy]) - load(p[-sx + sy])) * kxy;
					const double hxz = (load(p[sx + sz]) + load(p[-sx - sz]) - load(p[sx - sz]) - load(p[-sx + sz])) * kxz;
					const double hyz = (load(p[sy + sz]) + load(p[-sy - sz]) - load(p[sy - sz]) - load(p[-sy + sz])) * kyz;
					if (!std::isfinite(hxx + hyy + hzz + hxy + hxz + hyz))
					{
						o[x] = 0.0f;
						continue;
					}
					double a, b, c;
					hessianSymmetricEigenvalues(hxx, hyy, hzz, hxy, hxz, hyz, a, b, c);
					orderByMagnitude(a, b, c);
					const double value = combineEigenvalues(a, b, c);
					o[x] = std::isfinite(value) ? float(value) : 0.0f;
				}
			};
			// Slices are handed out one at a time, so that a busy core does not hold up the rest.
#pragma omp parallel for schedule(dynamic, 1) if (W * H * D > 32768)
			for (long long z = 0; z < D; ++z)
				for (long long y = 0; y < H; ++y)
				{
					if (windowed)
						row(z, y, [&](T v) { return clamped(double(v)); });
					else
						row(z, y, [](T v) { return double(v); });
				}
		});
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(output)));
		result->setMatrix(image.matrix());
		result->setDirtyMem();
		return result;
	}
}
