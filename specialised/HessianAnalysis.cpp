#include "specialised/HessianAnalysis.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ImageProcessing.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <utility>

namespace Quorvane
{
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
		auto stored = ImageProcessing::createFloat(*input, ImageProcessing::KeepStoredValues);
		if (!stored)
			return nullptr;
		const ImageDescriptor inputDesc = input->descriptor();
		if (m_minIntensity < m_maxIntensity)
		{
			const float lo = float(inputDesc.originalToStorage(m_minIntensity));
			const float hi = float(inputDesc.originalToStorage(m_maxIntensity));
			float* v = stored->pointer();
			for (size_t i = 0, n = stored->elementCount(); i < n; ++i)
			{
				if (v[i] < lo)
					v[i] = lo;
				if (v[i] > hi)
					v[i] = hi;
			}
		}
		const auto unit = ImageProcessing::createFloat(*stored, ImageProcessing::UnitRange);
		ImageDescriptor outDesc(PixelType::Float, inputDesc.dimensions(), 1);
		outDesc.setSpacing(inputDesc.spacing, inputDesc.isMetric);
		auto output = TypedImage<float>::zeros(outDesc);
		if (!unit || !output)
			return nullptr;

		const long long W = inputDesc.width, H = inputDesc.height, D = inputDesc.slices, C = inputDesc.channels;
		const float* f = unit->pointer();
		float* out = output->pointer();
		// Central differences: f'' ≈ (f₊ − 2f + f₋) / h², ∂²f/∂x∂y ≈ (f₊₊ + f₋₋ − f₊₋ − f₋₊) / (4 hx hy).
		const Eigen::Vector3d s = inputDesc.spacing;
		const double kxx = 1.0 / (s.x() * s.x()), kyy = 1.0 / (s.y() * s.y()), kzz = 1.0 / (s.z() * s.z());
		const double kxy = 1.0 / (4.0 * s.x() * s.y()), kxz = 1.0 / (4.0 * s.x() * s.z()), kyz = 1.0 / (4.0 * s.y() * s.z());
		const long long sx = C, sy = W * C, sz = W * H * C;
		if (W >= 3 && H >= 3 && D >= 3)
		{
#pragma omp parallel for schedule(static) if (W * H * D > 32768)
			for (long long z = 1; z < D - 1; ++z)
				for (long long y = 1; y < H - 1; ++y)
					for (long long x = 1; x < W - 1; ++x)
					{
						const float* p = f + (z * sz + y * sy + x * sx);
						const double centre = 2.0 * double(p[0]);
						Eigen::Matrix3d h;
						h(0, 0) = (double(p[sx]) - centre + double(p[-sx])) * kxx;
						h(1, 1) = (double(p[sy]) - centre + double(p[-sy])) * kyy;
						h(2, 2) = (double(p[sz]) - centre + double(p[-sz])) * kzz;
						h(0, 1) = h(1, 0) = (double(p[sx + sy]) + double(p[-sx - sy]) - double(p[sx - sy]) - double(p[-sx + sy])) * kxy;
						h(0, 2) = h(2, 0) = (double(p[sx + sz]) + double(p[-sx - sz]) - double(p[sx - sz]) - double(p[-sx + sz])) * kxz;
						h(1, 2) = h(2, 1) = (double(p[sy + sz]) + double(p[-sy - sz]) - double(p[sy - sz]) - double(p[-sy + sz])) * kyz;
						if (!h.allFinite())
							continue;
						// The matrix is symmetric: the closed-form solver gives its real eigenvalues.
						Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
						solver.computeDirect(h, Eigen::EigenvaluesOnly);
						double a = solver.eigenvalues()[0], b = solver.eigenvalues()[1], c = solver.eigenvalues()[2];
						orderByMagnitude(a, b, c);
						const double value = combineEigenvalues(a, b, c);
						out[(z * H + y) * W + x] = std::isfinite(value) ? float(value) : 0.0f;
					}
		}
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(output)));
		result->setMatrix(image.matrix());
		result->setDirtyMem();
		return result;
	}
}
