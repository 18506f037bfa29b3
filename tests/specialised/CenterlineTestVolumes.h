#pragma once
// A synthetic vessel for the centerline tests: a tube of Gaussian profile along a circular arc in
// the plane z = 0 (world millimetres; the volume is centred on the origin), with noise.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <memory>
#include <random>

namespace Quorvane::Testing
{
	struct CenterlineArc
	{
		Eigen::Vector3d centre{-6.0, -4.0, 0.0};
		double radius = 13.0;
		Eigen::Vector3d at(double angle) const
		{
			return centre + radius * Eigen::Vector3d(std::cos(angle), std::sin(angle), 0.0);
		}
		/// Distance of a world point from the arc's circle (the arc's full circle).
		double distance(const Eigen::Vector3d& p) const
		{
			const Eigen::Vector3d r = p - centre;
			return std::hypot(std::hypot(r.x(), r.y()) - radius, r.z());
		}
	};

	/// Short volume of the given spacing and size: background 100, tube peak 1000 (inverted for a
	/// dark vessel: background 1000, tube 100), Gaussian profile of 1.2 mm, noise of 15.
	inline std::unique_ptr<SharedImageSet> centerlineVolume(const CenterlineArc& arc, const Eigen::Vector3d& spacing,
															 bool dark = false, double noise = 15.0,
															 const Eigen::Vector3i& dims = Eigen::Vector3i(48, 40, 20))
	{
		auto image = TypedImage<short>::create(dims, 1);
		std::mt19937 random(7);
		std::normal_distribution<double> gauss(0.0, noise);
		for (int z = 0; z < dims.z(); ++z)
			for (int y = 0; y < dims.y(); ++y)
				for (int x = 0; x < dims.x(); ++x)
				{
					const Eigen::Vector3d p =
						(Eigen::Vector3d(x, y, z) - (dims.cast<double>() - Eigen::Vector3d::Ones()) / 2.0).cwiseProduct(spacing);
					const double profile = std::exp(-std::pow(arc.distance(p), 2) / (2.0 * 1.2 * 1.2));
					const double v = 100.0 + 900.0 * profile;
					image->setValue((dark ? 1100.0 - v : v) + gauss(random), x, y, z);
				}
		image->setSpacing(spacing, true);
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
	}
}
