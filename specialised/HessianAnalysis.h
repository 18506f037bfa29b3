#pragma once
// Per-voxel analysis of the intensity Hessian of a 3D image: central second differences that
// honour the voxel spacing, the eigenvalues of the symmetric 3×3 matrix ordered by ascending
// magnitude, and one value per voxel from `combineEigenvalues`. Border voxels, where the
// differences would reach outside the image, are 0.

#include <memory>

namespace Quorvane
{
	class SharedImage;

	class HessianAnalysis
	{
	public:
		virtual ~HessianAnalysis() = default;

		/// One value from the eigenvalues a, b, c with |a| ≤ |b| ≤ |c|.
		virtual double combineEigenvalues(double a, double b, double c) const = 0;

		/// A new one-channel float image on the input's grid and matrix holding the combined value
		/// of every interior voxel (0 on the border and where the value is not a number). The
		/// differences are taken on the true values of channel 0, clamped to the intensity window
		/// when one is set and then mapped onto 0 … 1. Null without a CPU image or memory.
		std::unique_ptr<SharedImage> compute(const SharedImage& image) const;

		/// Intensity window in true values; applied only when minimum < maximum.
		void setIntensityWindow(double minimum, double maximum)
		{
			m_minIntensity = minimum;
			m_maxIntensity = maximum;
		}
		double minIntensity() const { return m_minIntensity; }
		double maxIntensity() const { return m_maxIntensity; }

		/// Orders three values by ascending magnitude (ties keep their order).
		static void orderByMagnitude(double& a, double& b, double& c);

	private:
		double m_minIntensity = 0.0;
		double m_maxIntensity = 0.0;
	};
}
