#pragma once
// A frame mask for tests: inside are the voxels whose x lies below a bound, on frames of one size.

#include "sdk/lib/image/Mask.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cstdint>

namespace TestSupport
{
	class LowerXMask : public Quorvane::Mask
	{
	public:
		LowerXMask(const Eigen::Vector3i& dimensions, int xEnd) : m_dimensions(dimensions), m_xEnd(xEnd) {}
		bool isCompatible(const Quorvane::SharedImage& image) const override
		{
			return image.descriptor().dimensions() == m_dimensions;
		}

	protected:
		void writeMaskImage(const Quorvane::SharedImage&, Quorvane::TypedImage<std::uint8_t>& out) const override
		{
			for (int z = 0; z < out.slices(); ++z)
				for (int y = 0; y < out.height(); ++y)
					for (int x = 0; x < m_xEnd; ++x)
						out.at(x, y, z) = 1;
		}

	private:
		Eigen::Vector3i m_dimensions;
		int m_xEnd;
	};
}
