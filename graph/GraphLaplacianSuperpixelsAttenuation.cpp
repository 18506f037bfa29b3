/*
 * Follows the same order as the base class, but rewrites the superpixel records between computing
 * them and building the matrix: features are normalised and damped, and centres become voxel
 * coordinates. The distance function reads those rewritten records, so that loop must finish
 * before buildLaplacian runs.
 */
#include "graph/GraphLaplacianSuperpixelsAttenuation.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <limits>

namespace Quorvane
{
	GraphLaplacianSuperpixelsAttenuation::GraphLaplacianSuperpixelsAttenuation() = default;

	GraphLaplacianSuperpixelsAttenuation::~GraphLaplacianSuperpixelsAttenuation() = default;

	void GraphLaplacianSuperpixelsAttenuation::generateGraph(SharedImage& image, SharedImage& labels)
	{
		this->image = &image;
		this->labels = &labels;
		if (!computeSuperpixels(image))
			return;
		const ImageDescriptor desc = image.descriptor();
		const int C = desc.channels;
		const double W = desc.width, H = desc.height, D = desc.slices;
		float fmin = std::numeric_limits<float>::max(), fmax = -std::numeric_limits<float>::max();
		for (const Superpixel& s : superpixels)
			for (float f : s.features)
			{
				fmin = std::min(fmin, f);
				fmax = std::max(fmax, f);
			}
		// The lower bound avoids a division by zero when all features are equal.
		const float s = 1.f / std::max(fmax - fmin, 1e-10f);
		const double VP = verticalPenalty.value;
		for (Superpixel& record : superpixels)
		{
			// Centres are measured from the middle of the volume: with width 10, a centre at 0
			// becomes voxel 4.5.
			const Eigen::Vector3d voxel(record.center.x() / desc.spacing.x() - 0.5 + W / 2,
										record.center.y() / desc.spacing.y() - 0.5 + H / 2,
										record.center.z() / desc.spacing.z() - 0.5 + D / 2);
			// In the bottom row e is 1 and the features drop to 0; at y = 0 with height 100 and
			// penalty 2, e is about 0.14, keeping 86 percent.
			const double e = std::exp(-VP * (H - 1 - voxel.y()) / H);
			if (C >= 1)
				for (float& f : record.features)
					f = ((f - fmin) * s) * (1.f - float(e));
			record.center = voxel;
		}

		const double HP = horizontalPenalty.value;
		const Adjacency adjacency = buildAdjacency();
		buildLaplacian(
			adjacency,
			[&](int a, int b)
			{
				const Superpixel& pa = superpixels[size_t(a)];
				const Superpixel& pb = superpixels[size_t(b)];
				const double dc = std::fabs(pa.center.x() - pb.center.x()), dr = std::fabs(pa.center.y() - pb.center.y());
				// With penalty 0.04, centres side by side add 0.04, diagonal ones 0.02 and stacked
				// ones 0; depth is ignored.
				const float denominator = float(dc + dr);
				// Two centres in the same place have no direction; they add no horizontal term.
				float d = denominator > 0.f ? float(HP * dc / double(denominator)) : 0.f;
				for (size_t c = 0; c < std::min(pa.features.size(), pb.features.size()); ++c)
					d += std::fabs(pa.features[c] - pb.features[c]);
				return d;
			},
			true);
		generateSeeds(dynamic_cast<TypedImage<uint8_t>*>(labels.mem()));
	}
}
