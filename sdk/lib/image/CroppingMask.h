#pragma once
// A mask that keeps a box of a frame's grid: `setBorder` gives the voxels cut at the low and at
// the high side of each axis. With rounding the box's corners in the x-y plane are rounded; at
// 100 % the mask is the ellipse inscribed in the box (a disc for a square), so a circular field of
// view is described by the square around it.

#include "sdk/lib/image/Mask.h"

#include <Eigen/Core>

namespace Quorvane
{
	class CroppingMask : public Mask
	{
	public:
		/// A mask for frames of `dimensions` that keeps everything until a border is set.
		explicit CroppingMask(const Eigen::Vector3i& dimensions);

		/// Voxels cut at the low and at the high side of each axis. Borders may be negative or
		/// larger than the frame: the box is kept as given (a box outside the frame keeps nothing)
		/// and only the voxels of the frame are decided.
		void setBorder(const Eigen::Vector3i& low, const Eigen::Vector3i& high);
		/// Corner rounding in percent of the box's half extent, clamped to 0 .. 100.
		void setRounding(double percent);

		bool isCompatible(const SharedImage& image) const override;
		/// Whether voxel (x, y, z) is kept.
		bool contains(int x, int y, int z) const;

	protected:
		void writeMaskImage(const SharedImage& image, TypedImage<std::uint8_t>& out) const override;

	private:
		Eigen::Vector3i m_dimensions;
		Eigen::Vector3i m_low = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_high = Eigen::Vector3i::Zero();
		double m_rounding = 0.0;
	};
}
