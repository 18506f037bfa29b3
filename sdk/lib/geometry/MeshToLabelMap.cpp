#include "sdk/lib/geometry/MeshToLabelMap.h"

#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Quorvane::MeshToLabelMap
{
	std::unique_ptr<SharedImage> rasterize(const Mesh& mesh, double spacing, int margin, uint8_t inside, uint8_t outside)
	{
		if (mesh.empty() || !(spacing > 0.0) || !std::isfinite(spacing))
			return nullptr;
		margin = std::max(0, margin);
		const Eigen::AlignedBox3d bounds = mesh.boundingBox();
		const Eigen::Vector3d extent = bounds.max() - bounds.min();
		Eigen::Vector3i dims;
		for (int a = 0; a < 3; ++a)
		{
			const double n = std::ceil(extent[a] / spacing) + 1.0 + 2.0 * margin;
			if (!(n < 65536.0))
				return nullptr;
			dims[a] = int(n);
		}
		// The grid is centred on the mesh's bounds, so that a mesh symmetric about its centre
		// gets a raster symmetric alike; starting it at the lower bound would shift every voxel
		// by up to one towards the upper side.
		const Eigen::Vector3d centre = bounds.center();
		const Eigen::Vector3d origin = centre - (dims.cast<double>() - Eigen::Vector3d::Ones()) * spacing / 2.0;
		std::unique_ptr<TypedImage<uint8_t>> image = TypedImage<uint8_t>::create(dims);
		if (!image)
			return nullptr;
		image->setSpacing(Eigen::Vector3d::Constant(spacing), true);

		// Crossings of every x ray (one per y, z voxel row) with the surface. A ray is moved off
		// the grid by a tiny irrational offset so that it passes exactly through no vertex and no
		// edge shared by two triangles, which would count a crossing twice.
		const int W = dims.x(), H = dims.y(), D = dims.z();
		auto crossingsOf = [&](double jitterY, double jitterZ)
		{
			std::vector<std::vector<double>> crossings(size_t(H) * size_t(D));
			for (int f = 0; f < mesh.numberOfFaces(); ++f)
			{
				const Eigen::Vector3i& face = mesh.face(f);
				Eigen::Vector3d v[3];
				for (int i = 0; i < 3; ++i)
					v[i] = (mesh.vertex(face[i]).cast<double>() - origin) / spacing;
				const double ylo = std::min({v[0].y(), v[1].y(), v[2].y()}), yhi = std::max({v[0].y(), v[1].y(), v[2].y()});
				const double zlo = std::min({v[0].z(), v[1].z(), v[2].z()}), zhi = std::max({v[0].z(), v[1].z(), v[2].z()});
				const double det = (v[1].y() - v[0].y()) * (v[2].z() - v[0].z()) - (v[2].y() - v[0].y()) * (v[1].z() - v[0].z());
				if (det == 0.0)
					continue;
				for (int z = std::max(0, int(std::ceil(zlo - jitterZ))); z <= std::min(D - 1, int(std::floor(zhi - jitterZ))); ++z)
					for (int y = std::max(0, int(std::ceil(ylo - jitterY))); y <= std::min(H - 1, int(std::floor(yhi - jitterY))); ++y)
					{
						const double py = y + jitterY, pz = z + jitterZ;
						const double b1 = ((py - v[0].y()) * (v[2].z() - v[0].z()) - (v[2].y() - v[0].y()) * (pz - v[0].z())) / det;
						const double b2 = ((v[1].y() - v[0].y()) * (pz - v[0].z()) - (py - v[0].y()) * (v[1].z() - v[0].z())) / det;
						if (b1 < 0.0 || b2 < 0.0 || b1 + b2 > 1.0)
							continue;
						const double x = v[0].x() + b1 * (v[1].x() - v[0].x()) + b2 * (v[2].x() - v[0].x());
						crossings[size_t(y) + size_t(H) * size_t(z)].push_back(x);
					}
			}
			for (std::vector<double>& xs : crossings)
				std::sort(xs.begin(), xs.end());
			return crossings;
		};
		// A voxel centre on the surface itself (a vertex, an edge or a face through it) is
		// outside, whichever side of it the ray passes: it is taken inside only when the rays
		// moved to all four sides find it strictly inside, so that a mesh symmetric about a
		// plane of voxel centres is rasterised symmetrically.
		const double jitterY = 1e-7 * 0.5772156649, jitterZ = 1e-7 * 0.3183098862, onSurface = 1e-9;
		const std::array<std::vector<std::vector<double>>, 4> rays = {crossingsOf(jitterY, jitterZ), crossingsOf(-jitterY, jitterZ),
																		crossingsOf(jitterY, -jitterZ), crossingsOf(-jitterY, -jitterZ)};
#pragma omp parallel for schedule(static) if (D > 8)
		for (int z = 0; z < D; ++z)
			for (int y = 0; y < H; ++y)
			{
				for (int x = 0; x < W; ++x)
					image->at(x, y, z) = inside;
				for (const std::vector<std::vector<double>>& ray : rays)
				{
					const std::vector<double>& xs = ray[size_t(y) + size_t(H) * size_t(z)];
					size_t next = 0;
					for (int x = 0; x < W; ++x)
					{
						while (next < xs.size() && xs[next] < x - onSurface)
							++next;
						const bool strictlyInside = next % 2 == 1 && !(next < xs.size() && xs[next] <= x + onSurface);
						if (!strictlyInside)
							image->at(x, y, z) = outside;
					}
				}
			}

		auto frame = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
		// Image coordinates are centred on the grid: world = centre + image.
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		matrix.topRightCorner<3, 1>() = -centre;
		frame->setMatrix(matrix);
		return frame;
	}
}
