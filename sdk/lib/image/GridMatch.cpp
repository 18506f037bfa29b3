#include "sdk/lib/image/GridMatch.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/image/SharedImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		std::string sizeText(const Eigen::Vector3i& size) { return fmt::format("{} x {} x {}", size.x(), size.y(), size.z()); }

		std::string spacingText(const Eigen::Vector3d& spacing)
		{
			return String::number(spacing.x()) + " x " + String::number(spacing.y()) + " x " + String::number(spacing.z());
		}

		/// The decimal place to which distances among world positions up to `magnitude` are
		/// rounded: ten digits below the magnitude's leading one. That is far coarser than the
		/// round-off of the products and inverses that place the voxels (a few units in the last of
		/// a double's 16 digits) and far finer than any difference that matters, so a distance reads
		/// as the decimal numbers of the files give it: 0.3 mm off reads 0.3, a tenth of 0.7 reads
		/// 0.07.
		int gridMatchDecimalExponent(double magnitude)
		{
			if (!(magnitude > 0.0) || !std::isfinite(magnitude))
				return -10;
			return std::clamp(int(std::floor(std::log10(magnitude))) - 10, -22, 22);
		}

		/// `value` rounded to a whole multiple of 10^exponent: the double nearest that decimal.
		double gridMatchRounded(double value, int exponent)
		{
			if (!std::isfinite(value))
				return value;
			// Powers of ten up to 10^22 are exact doubles, and a whole number times or divided by
			// one is the double nearest the decimal.
			if (exponent >= 0)
			{
				const double unit = std::pow(10.0, exponent);
				return std::round(value / unit) * unit;
			}
			const double perUnit = std::pow(10.0, -exponent);
			return std::round(value * perUnit) / perUnit;
		}
	}

	std::string gridMismatch(const SharedImage& reference, const SharedImage& other)
	{
		const Eigen::Vector3i size = reference.descriptor().dimensions();
		if (other.descriptor().dimensions() != size)
			return fmt::format("it has {} voxels, the image {}", sizeText(other.descriptor().dimensions()),
			                   sizeText(size));
		if (!other.spacing().isApprox(reference.spacing(), 1e-4))
			return fmt::format("its voxel spacing is {}, the image's {}", spacingText(other.spacing()),
			                   spacingText(reference.spacing()));
		const Eigen::Vector3d last = (size - Eigen::Vector3i::Ones()).cast<double>();
		double worst = 0.0;
		double magnitude = std::max(reference.spacing().maxCoeff(), other.spacing().maxCoeff());
		for (int corner = 0; corner < 8; ++corner)
		{
			const Eigen::Vector3d p((corner & 1) ? last.x() : 0.0, (corner & 2) ? last.y() : 0.0,
			                        (corner & 4) ? last.z() : 0.0);
			const Eigen::Vector3d a = reference.pixelToWorld(p), b = other.pixelToWorld(p);
			const double distance = (a - b).norm();
			magnitude = std::max({magnitude, a.cwiseAbs().maxCoeff(), b.cwiseAbs().maxCoeff()});
			if (std::isnan(distance) || distance > worst)
				worst = distance;
			if (std::isnan(worst))
				break;
		}
		// Distance and tolerance compared as the decimals they stand for, so that a shift of
		// exactly a tenth of a voxel is within it, whatever the round-off of either.
		const int exponent = gridMatchDecimalExponent(magnitude);
		worst = gridMatchRounded(worst, exponent);
		const double tolerance =
		    gridMatchRounded(0.1 * std::min(reference.spacing().minCoeff(), other.spacing().minCoeff()), exponent);
		if (!(worst <= tolerance))
			return fmt::format("its voxels lie up to {} away from the image's in the world, more than the {} allowed "
			                   "(different origin or orientation)",
			                   String::number(worst), String::number(tolerance));
		return {};
	}

	bool sameWorldGrid(const SharedImage* reference, const SharedImage* other)
	{
		return reference && other && gridMismatch(*reference, *other).empty();
	}
}
