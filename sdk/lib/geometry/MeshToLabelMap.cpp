#include "sdk/lib/geometry/MeshToLabelMap.h"

#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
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
		const Eigen::Vector3d origin = bounds.min() - Eigen::Vector3d::Constant(margin * spacing);
		const Eigen::Vector3d extent = bounds.max() - bounds.min();
		Eigen::Vector3i dims;
		for (int a = 0; a < 3; ++a)
		{
			const double n = std::ceil(extent[a] / spacing) + 1.0 + 2.0 * margin;
			if (!(n < 65536.0))
				return nullptr;
			dims[a] = int(n);
		}
		std::unique_ptr<TypedImage<uint8_t>> image = TypedImage<uint8_t>::create(dims);
		if (!image)
			return nullptr;
		image->setSpacing(Eigen::Vector3d::Constant(spacing), true);

		// Crossings of every x ray (one per y, z voxel row) with the surface. The rays are moved
		// off the grid by a tiny irrational offset so that none passes exactly through a vertex
		// or an edge shared by two triangles, which would count a crossing twice.
		const int W = dims.x(), H = dims.y(), D = dims.z();
		const double jitterY = 1e-7 * 0.5772156649, jitterZ = 1e-7 * 0.3183098862;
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
#pragma omp parallel for schedule(static) if (D > 8)
		for (int z = 0; z < D; ++z)
			for (int y = 0; y < H; ++y)
			{
				std::vector<double>& xs = crossings[size_t(y) + size_t(H) * size_t(z)];
				std::sort(xs.begin(), xs.end());
				size_t next = 0;
				bool in = false;
				for (int x = 0; x < W; ++x)
				{
					while (next < xs.size() && xs[next] <= x)
					{
						in = !in;
						++next;
					}
					image->at(x, y, z) = in ? inside : outside;
				}
			}

		auto frame = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
		// Image coordinates are centred on the grid: world = centre + image.
		const Eigen::Vector3d centre = origin + (dims.cast<double>() - Eigen::Vector3d::Ones()) * spacing / 2.0;
		Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
		matrix.topRightCorner<3, 1>() = -centre;
		frame->setMatrix(matrix);
		return frame;
	}
}
