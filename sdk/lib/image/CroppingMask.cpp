/*
 * Decides voxel by voxel whether a position lies in a box given by border widths, with optional
 * elliptical corners in x-y. The setters only store numbers; contains derives the box from them at
 * each call, and writeMaskImage asks it for every voxel of the output.
 */
#include "sdk/lib/image/CroppingMask.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	CroppingMask::CroppingMask(const Eigen::Vector3i& dimensions)
		: m_dimensions(dimensions)
	{
	}

	void CroppingMask::setBorder(const Eigen::Vector3i& low, const Eigen::Vector3i& high)
	{
		m_low = low;
		m_high = high;
	}

	void CroppingMask::setRounding(double percent)
	{
		// NaN would pass through std::clamp, so non-finite input becomes 0, meaning square
		// corners.
		m_rounding = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
	}

	bool CroppingMask::isCompatible(const SharedImage& image) const
	{
		return image.descriptor().dimensions() == m_dimensions;
	}

	bool CroppingMask::contains(int x, int y, int z) const
	{
		const Eigen::Vector3i p(x, y, z);
		// Last kept index, inclusive: 10 voxels with a high border of 2 give 7.
		const Eigen::Vector3i hi = m_dimensions - Eigen::Vector3i::Ones() - m_high;
		if ((p.array() < m_low.array()).any() || (p.array() > hi.array()).any())
			return false;
		if (m_rounding <= 0.0)
			return true;
		// Corners: quarter ellipses of radii `rounding` times the half extent, at the box's voxel
		// edges (a box of n voxels spans n voxel widths).
		double t = 0.0;
		for (int a = 0; a < 2; ++a)
		{
			const double half = (hi[a] - m_low[a] + 1) / 2.0;
			const double centre = (hi[a] + m_low[a]) / 2.0;
			const double radius = half * m_rounding / 100.0;
			// For a box 0..9 at 100 %, x = 0 lies 4.5 beyond with radius 5 and adds 0.81; corner
			// (0, 0) sums to 1.62 and is cut.
			const double beyond = std::abs(p[a] - centre) - (half - radius);
			if (beyond > 0.0)
				t += (beyond / radius) * (beyond / radius);
		}
		return t <= 1.0;
	}

	void CroppingMask::writeMaskImage(const SharedImage&, TypedImage<std::uint8_t>& out) const
	{
		const Eigen::Vector3i d = out.dimensions();
		for (int z = 0; z < d.z(); ++z)
			for (int y = 0; y < d.y(); ++y)
				for (int x = 0; x < d.x(); ++x)
					out.at(x, y, z) = contains(x, y, z) ? 1 : 0;
	}
}
