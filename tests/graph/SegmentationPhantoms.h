#pragma once
// Phantoms with known answers for the graph-based segmentation: a bright disk, ball or ring in
// noise, with seed label maps.

#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <cmath>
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

	/// A non-convex object on an n x n slice: a ring (centre left of the middle, radius 0.22 n,
	/// half-width 0.08 n) joined by a bar to a disk (radius 0.1 n), value 100 in 20 outside, with
	/// Gaussian noise; seeds are thin strokes as a person scribbles them: object arcs along three
	/// sides of the ring and a line along the bar, background arcs in the hole, around the ring
	/// and around the disk. No stroke touches the frame's edges.
	inline Phantom makeRingPhantom(int n, double noise, unsigned seed = 7)
	{
		Phantom ph;
		ph.w = ph.h = n;
		ph.d = 1;
		auto image = TypedImage<float>::create(Eigen::Vector3i(n, n, 1));
		auto labels = TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, n, n, 1));
		const double c = (n - 1) / 2.0, cx = c - 0.1 * n, R = 0.22 * n, r = 0.08 * n;
		const double bx = cx + R + 0.2 * n, br = 0.1 * n;
		std::mt19937 random(seed);
		std::normal_distribution<float> gauss(0.f, float(noise));
		ph.truth.assign(size_t(n) * n, 0);
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const bool ring = std::abs(std::hypot(x - cx, y - c) - R) < r;
				const bool disk = std::hypot(x - bx, y - c) < br;
				const bool bar = std::abs(y - c) < 0.035 * n && x > cx + R && x < bx;
				const bool inside = ring || disk || bar;
				ph.truth[image->index(x, y, 0)] = inside;
				image->at(x, y, 0) = (inside ? 100.f : 20.f) + gauss(random);
			}
		auto arc = [&](uint8_t value, double radius, double first, double last, double ax)
		{
			for (int k = 0; k < 200; ++k)
			{
				const double t = (first + (last - first) * k / 199.0) * 3.141592653589793 / 180.0;
				const int x = int(std::lround(ax + radius * std::cos(t))), y = int(std::lround(c + radius * std::sin(t)));
				labels->at(x, y, 0) = value;
			}
		};
		for (double first : {30.0, 140.0, 250.0})
			arc(1, R, first, first + 70.0, cx);
		for (int x = int(cx + R + r); x < int(bx); ++x)
			labels->at(x, int(std::lround(c)), 0) = 1;
		arc(2, 0.4 * R, 0.0, 300.0, cx);
		arc(2, R + 2.2 * r, 40.0, 320.0, cx);
		arc(2, 1.7 * br, -100.0, 100.0, bx);
		for (size_t k = 0; k < ph.truth.size(); ++k)
		{
			uint8_t& v = labels->pointer()[k];
			if ((v == 1 && !ph.truth[k]) || (v == 2 && ph.truth[k]))
				v = 0;
		}
		ph.image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		ph.labels = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		ph.labels->setModality(Data::LABEL);
		return ph;
	}

	/// A box of value 100 over the voxels `lower` … `upper` (inclusive) in 20, without noise, on a
	/// frame of `size` voxels of unit spacing, with an empty label map.
	inline Phantom makeBoxPhantom(const Eigen::Vector3i& size, const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		Phantom ph;
		ph.w = size.x();
		ph.h = size.y();
		ph.d = size.z();
		auto image = TypedImage<float>::create(size);
		ph.truth.assign(size_t(size.prod()), 0);
		for (int z = 0; z < ph.d; ++z)
			for (int y = 0; y < ph.h; ++y)
				for (int x = 0; x < ph.w; ++x)
				{
					const Eigen::Vector3i v(x, y, z);
					const bool inside = (v.array() >= lower.array()).all() && (v.array() <= upper.array()).all();
					ph.truth[image->index(x, y, z)] = inside;
					image->at(x, y, z) = inside ? 100.f : 20.f;
				}
		ph.image = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		ph.labels = std::make_unique<SharedImageSet>(
			std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, ph.w, ph.h, ph.d))));
		ph.labels->setModality(Data::LABEL);
		return ph;
	}

	/// Paints `label` on the voxels `from` … `to` (inclusive) of the phantom's label map.
	inline void paintSeedBox(Phantom& ph, const Eigen::Vector3i& from, const Eigen::Vector3i& to, uint8_t label)
	{
		for (int z = from.z(); z <= to.z(); ++z)
			for (int y = from.y(); y <= to.y(); ++y)
				for (int x = from.x(); x <= to.x(); ++x)
					ph.label(x, y, z) = label;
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
