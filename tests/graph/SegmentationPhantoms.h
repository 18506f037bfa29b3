#pragma once
// Phantoms with known answers for the graph-based segmentation: a bright disk or ball in noise,
// with seed label maps.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <memory>
#include <random>

namespace Quorvane::Test
{
	struct Phantom
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		/// 1 inside the object, 0 outside.
		std::vector<uint8_t> truth;
		int w = 0, h = 0, d = 0;

		TypedImage<uint8_t>& labelFrame() { return static_cast<TypedImage<uint8_t>&>(*labels->mem(0)); }
		uint8_t& label(int x, int y, int z = 0) { return labelFrame().at(x, y, z); }
	};

	/// A ball (or a disk when d is 1) of `radius` millimetres centred on the frame, value 100 in
	/// 20 outside, with Gaussian noise; object seeds (1) in a small block at the centre and
	/// background seeds (2) on two planes (lines in 2D) near opposite corners.
	inline Phantom makeBallPhantom(int w, int h, int d, const Eigen::Vector3d& spacing, double radius,
								   double noise = 10.0, unsigned seed = 7)
	{
		Phantom ph;
		ph.w = w;
		ph.h = h;
		ph.d = d;
		ImageDescriptor desc(PixelType::Float, w, h, d);
		desc.setSpacing(spacing, true);
		auto image = TypedImage<float>::create(desc);
		ImageDescriptor labelDesc(PixelType::UByte, w, h, d);
		labelDesc.setSpacing(spacing, true);
		auto labels = TypedImage<uint8_t>::zeros(labelDesc);
		std::mt19937 random(seed);
		std::normal_distribution<float> gauss(0.f, float(std::max(noise, 1e-6)));
		ph.truth.assign(size_t(w) * h * d, 0);
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
				{
					const Eigen::Vector3d p((x - (w - 1) / 2.0) * spacing.x(), (y - (h - 1) / 2.0) * spacing.y(),
											(z - (d - 1) / 2.0) * spacing.z());
					const bool inside = p.norm() <= radius;
					ph.truth[image->index(x, y, z)] = inside;
					image->at(x, y, z) = (inside ? 100.f : 20.f) + (noise > 0.0 ? gauss(random) : 0.f);
				}
		for (int z = d / 2 - (d > 1 ? 1 : 0); z <= d / 2 + (d > 1 ? 1 : 0); ++z)
			for (int y = h / 2 - 1; y <= h / 2 + 1; ++y)
				for (int x = w / 2 - 1; x <= w / 2 + 1; ++x)
					labels->at(x, y, z) = 1;
		for (int z = 0; z < d; ++z)
			for (int i = 0; i < std::max(w, h); ++i)
			{
				labels->at(std::min(i, w - 1), 1, z) = 2;
				labels->at(std::min(i, w - 1), h - 2, z) = 2;
			}
		ph.image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		ph.labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		ph.labels->setModality(Data::LABEL);
		return ph;
	}

	/// Dice overlap of the voxels labelled `object` with the phantom's truth.
	inline double dice(const Phantom& ph, const TypedImage<uint8_t>& labels, uint8_t object)
	{
		size_t both = 0, a = 0, b = 0;
		for (size_t k = 0; k < ph.truth.size(); ++k)
		{
			const bool s = labels.pointer()[k] == object;
			a += s;
			b += ph.truth[k];
			both += s && ph.truth[k];
		}
		return 2.0 * double(both) / double(a + b);
	}
}
