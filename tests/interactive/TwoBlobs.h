#pragma once
// A synthetic volume for the interactive segmentation tests: two bright balls on a dark
// background with Gaussian noise, and an empty label map on its grid.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <memory>
#include <random>

namespace Quorvane::TwoBlobs
{
	struct Volume
	{
		std::unique_ptr<SharedImageSet> image;
		std::unique_ptr<SharedImageSet> labels;
		Eigen::Vector3i size;
		Eigen::Vector3d centreA, centreB;
		double radius = 0.0;

		TypedImage<uint8_t>& labelFrame() const { return static_cast<TypedImage<uint8_t>&>(*labels->mem(0)); }
		/// Whether voxel (x, y, z) lies in ball A (1), ball B (2) or neither (0).
		int truth(int x, int y, int z) const
		{
			const Eigen::Vector3d p(x, y, z);
			if ((p - centreA).norm() < radius)
				return 1;
			if ((p - centreB).norm() < radius)
				return 2;
			return 0;
		}
	};

	/// Balls of radius 0.22·w along x in a w × h × d volume (d = 1: disks), intensity 100 on 20,
	/// noise of standard deviation `noise`, spacing `spacing`.
	inline Volume make(int w, int h, int d, double noise = 8.0, const Eigen::Vector3d& spacing = Eigen::Vector3d::Ones())
	{
		Volume v;
		v.size = Eigen::Vector3i(w, h, d);
		v.radius = 0.18 * w;
		v.centreA = Eigen::Vector3d(0.28 * w, (h - 1) / 2.0, (d - 1) / 2.0);
		v.centreB = Eigen::Vector3d(0.72 * w, (h - 1) / 2.0, (d - 1) / 2.0);
		auto image = TypedImage<float>::create(v.size);
		std::mt19937 rng(11);
		std::normal_distribution<float> n(0.f, float(noise));
		for (int z = 0; z < d; ++z)
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					image->at(x, y, z) = (v.truth(x, y, z) ? 100.f : 20.f) + n(rng);
		image->setSpacing(spacing, true);
		auto labels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, v.size));
		labels->setSpacing(spacing, true);
		v.image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		v.labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		v.labels->setModality(Data::LABEL);
		return v;
	}

	/// Object seeds `object`: a small ball in the middle of ball A; background seeds object + 1:
	/// a shell around ball A and a small ball in the middle of ball B (the other object).
	inline void paintSeeds(Volume& v, uint8_t object)
	{
		TypedImage<uint8_t>& labels = v.labelFrame();
		for (int z = 0; z < v.size.z(); ++z)
			for (int y = 0; y < v.size.y(); ++y)
				for (int x = 0; x < v.size.x(); ++x)
				{
					const Eigen::Vector3d p(x, y, z);
					const double a = (p - v.centreA).norm(), b = (p - v.centreB).norm();
					if (a < 0.3 * v.radius || b < 0.3 * v.radius)
						labels.at(x, y, z) = a < b ? object : uint8_t(object + 1);
					else if (a > 1.45 * v.radius && a < 1.6 * v.radius && b > v.radius)
						labels.at(x, y, z) = uint8_t(object + 1);
				}
	}

	/// Dice overlap of the voxels of `value` in `labels` with ball `ball` (1 or 2).
	inline double dice(const Volume& v, const TypedImage<uint8_t>& labels, uint8_t value, int ball)
	{
		size_t a = 0, b = 0, both = 0;
		for (int z = 0; z < v.size.z(); ++z)
			for (int y = 0; y < v.size.y(); ++y)
				for (int x = 0; x < v.size.x(); ++x)
				{
					const bool in = labels.at(x, y, z) == value, truth = v.truth(x, y, z) == ball;
					a += in;
					b += truth;
					both += in && truth;
				}
		return a + b ? 2.0 * double(both) / double(a + b) : 1.0;
	}
}
