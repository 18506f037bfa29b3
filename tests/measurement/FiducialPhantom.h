/*
 * The volume is made in two passes: the first stores for each voxel the fraction covered by a
 * marker, the second turns the fractions into intensities and adds the noise. The result keeps the
 * image set, a plain pointer to its first image and the true markers, against which tests compare
 * what an algorithm finds.
 */
#pragma once
// A 16-bit volume with bright spherical markers of known centres and radii: partial volume by
// supersampling the voxels at the marker surfaces, seeded Gaussian noise on every voxel.

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace Quorvane::Testing
{
	struct Marker
	{
		Eigen::Vector3d center; // world mm
		double radius;          // mm
	};

	struct FiducialPhantom
	{
		std::unique_ptr<SharedImageSet> set;
		// Not owned: it belongs to set and must not be used after set is gone. Moving the phantom
		// keeps it valid.
		SharedImage* image = nullptr;
		std::vector<Marker> markers;
	};

	inline FiducialPhantom makeFiducialPhantom(const Eigen::Vector3i& size, const Eigen::Vector3d& spacing,
											   const std::vector<Marker>& markers, double noiseSigma,
											   unsigned seed = 3, double background = 200.0, double foreground = 1200.0)
	{
		auto mem = std::make_shared<TypedImage<unsigned short>>(size);
		mem->setSpacing(spacing, true);
		FiducialPhantom phantom;
		phantom.set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(mem));
		phantom.image = phantom.set->get(0);
		phantom.markers = markers;
		std::vector<float> coverage(size_t(size.prod()), 0.0f);
		constexpr int Sub = 5;
		for (const Marker& m : markers)
		{
			const Eigen::Vector3d c = phantom.image->worldToPixel(m.center);
			// The radius in voxels plus one voxel of margin: 3 mm at a spacing of 0.75 mm gives 5.
			const Eigen::Vector3d reach = (Eigen::Vector3d::Constant(m.radius).cwiseQuotient(spacing)).array() + 1.0;
			// Clamping to the volume cuts off markers at the border; for one wholly outside, lo
			// exceeds hi and the loops do nothing.
			const Eigen::Vector3i lo = (c - reach).array().floor().cast<int>().max(0);
			const Eigen::Vector3i hi = (c + reach).array().ceil().cast<int>().min(size.array() - 1);
			for (int z = lo.z(); z <= hi.z(); ++z)
				for (int y = lo.y(); y <= hi.y(); ++y)
					for (int x = lo.x(); x <= hi.x(); ++x)
					{
						const Eigen::Vector3d centreMm = (Eigen::Vector3d(x, y, z) - c).cwiseProduct(spacing);
						const double distance = centreMm.norm();
						// No point of a voxel is farther than this from its centre, so the first
						// two branches settle a voxel without sampling.
						const double halfDiagonal = 0.5 * spacing.norm();
						float inside;
						if (distance + halfDiagonal <= m.radius)
							inside = 1.0f;
						else if (distance - halfDiagonal >= m.radius)
							inside = 0.0f;
						else
						{
							int count = 0;
							for (int k = 0; k < Sub * Sub * Sub; ++k)
							{
								// k counts through a 5 × 5 × 5 grid with x fastest; each offset is
								// one of -0.4, -0.2, 0, 0.2 and 0.4 voxels. k = 7 gives (0, -0.2,
								// -0.4).
								const Eigen::Vector3d offset((k % Sub + 0.5) / Sub - 0.5, ((k / Sub) % Sub + 0.5) / Sub - 0.5,
															 (k / (Sub * Sub) + 0.5) / Sub - 0.5);
								count += (centreMm + offset.cwiseProduct(spacing)).norm() <= m.radius ? 1 : 0;
							}
							inside = float(count) / float(Sub * Sub * Sub);
						}
						float& v = coverage[(size_t(z) * size_t(size.y()) + size_t(y)) * size_t(size.x()) + size_t(x)];
						// Where markers overlap the larger fraction wins, so coverage never
						// exceeds 1.
						v = std::max(v, inside);
					}
		}
		std::mt19937 generator(seed);
		std::normal_distribution<double> noise(0.0, noiseSigma);
		for (size_t i = 0; i < coverage.size(); ++i)
		{
			const double value = background + (foreground - background) * coverage[i] + noise(generator);
			// Clamped before the cast, because noise can push a value out of range and an unsigned
			// short would wrap around.
			mem->pointer()[i] = static_cast<unsigned short>(std::clamp(std::lround(value), 0L, 65535L));
		}
		return phantom;
	}
}
