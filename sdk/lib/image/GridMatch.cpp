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
		const double tolerance = 0.1 * std::min(reference.spacing().minCoeff(), other.spacing().minCoeff());
		const Eigen::Vector3d last = (size - Eigen::Vector3i::Ones()).cast<double>();
		double worst = 0.0;
		for (int corner = 0; corner < 8; ++corner)
		{
			const Eigen::Vector3d p((corner & 1) ? last.x() : 0.0, (corner & 2) ? last.y() : 0.0,
			                        (corner & 4) ? last.z() : 0.0);
			const double distance = (reference.pixelToWorld(p) - other.pixelToWorld(p)).norm();
			if (std::isnan(distance) || distance > worst)
				worst = distance;
			if (std::isnan(worst))
				break;
		}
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
