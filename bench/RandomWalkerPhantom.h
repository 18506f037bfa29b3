#pragma once
// Synthetic phantom for the random-walker benchmarks: a binary sphere (disk in 2D) of radius
// 0.3 * size with impulse noise (every voxel flipped with probability `flip`), an object seed
// ball of a quarter of the radius at its centre and background seeds on the outer faces. The same
// phantom as bench/random_walker_compare.py, drawn from another random generator.

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <memory>
#include <random>

namespace Quorvane::Bench
{
	struct Phantom
	{
		std::unique_ptr<SharedImage> image;
		std::unique_ptr<SharedImage> labels;
	};

	inline Phantom makePhantom(int size, int slices, double flip = 0.1)
	{
		const Eigen::Vector3i dims(size, size, slices);
		auto image = TypedImage<float>::create(dims);
		auto labels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, dims));
		std::mt19937 rng(42);
		std::bernoulli_distribution flipped(flip);
		const double c = (size - 1) / 2.0, cz = (slices - 1) / 2.0, radius = 0.3 * size;
		for (int z = 0; z < slices; ++z)
			for (int y = 0; y < size; ++y)
				for (int x = 0; x < size; ++x)
				{
					const double dz = slices > 1 ? z - cz : 0.0;
					const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + dz * dz);
					image->at(x, y, z) = (r < radius) != flipped(rng) ? 1.f : 0.f;
					const bool face = x == 0 || y == 0 || x == size - 1 || y == size - 1 ||
									  (slices > 1 && (z == 0 || z == slices - 1));
					labels->at(x, y, z) = r < 0.25 * radius ? 1 : face ? 2 : 0;
				}
		return {std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(image))),
				std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(labels)))};
	}
}
