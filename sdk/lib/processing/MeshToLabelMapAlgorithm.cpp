/*
 * Rasterises a closed mesh by following one row of voxels along x for each (y, z) and toggling
 * between outside and inside at every surface crossing. The static fill does the work without
 * object state: it moves the vertices into pixel coordinates, gathers crossings face by face, then
 * sorts and walks them row by row. compute takes the grid from the reference frame and keeps the
 * result in m_output until takeOutput moves it out.
 */
#include "sdk/lib/processing/MeshToLabelMapAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane
{
	MeshToLabelMapAlgorithm::MeshToLabelMapAlgorithm(const Mesh* mesh, const SharedImageSet* reference)
		: m_mesh(mesh)
		, m_reference(reference)
	{
	}

	MeshToLabelMapAlgorithm::~MeshToLabelMapAlgorithm() = default;

	bool MeshToLabelMapAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 2)
			return false;
		const auto* mesh = dynamic_cast<const Mesh*>(data.getFirst(Data::MESH));
		const SharedImageSet* reference = data.getImage();
		if (!mesh || !reference)
			return false;
		if (algorithm)
			*algorithm = new MeshToLabelMapAlgorithm(mesh, reference);
		return true;
	}

	std::unique_ptr<SharedImage> MeshToLabelMapAlgorithm::fill(const Mesh& mesh, const SharedImage& frame,
															   std::uint8_t inside, std::uint8_t outside)
	{
		ImageDescriptor desc = frame.descriptor();
		// The copied descriptor keeps the grid of the frame. A single byte channel makes W the row
		// length in values, which the output offsets below rely on.
		desc.pixelType = PixelType::UByte;
		desc.channels = 1;
		desc.shift = 0.0;
		desc.scale = 1.0;
		auto labels = TypedImage<std::uint8_t>::create(desc);
		if (!labels)
			return nullptr;
		const int W = desc.width, H = desc.height, D = desc.slices;
		std::vector<Eigen::Vector3d> pixels;
		pixels.reserve(mesh.vertices().size());
		for (const Eigen::Vector3f& v : mesh.vertices())
			pixels.push_back(frame.worldToPixel(v.cast<double>()));

		// The x positions where each row (y, z) of voxel centres crosses the surface.
		std::vector<std::vector<double>> crossings(size_t(H) * size_t(D));
		for (const Eigen::Vector3i& f : mesh.faces())
		{
			const Eigen::Vector3d& a = pixels[size_t(f[0])];
			const Eigen::Vector3d& b = pixels[size_t(f[1])];
			const Eigen::Vector3d& c = pixels[size_t(f[2])];
			const int y0 = std::max(0, int(std::ceil(std::min({a.y(), b.y(), c.y()}) - 1e-7)));
			const int y1 = std::min(H - 1, int(std::floor(std::max({a.y(), b.y(), c.y()}) - 1e-7)));
			const int z0 = std::max(0, int(std::ceil(std::min({a.z(), b.z(), c.z()}) - 1.3e-7)));
			const int z1 = std::min(D - 1, int(std::floor(std::max({a.z(), b.z(), c.z()}) - 1.3e-7)));
			// Barycentric coordinates in the (y, z) projection; half-open edge rules make a row
			// through a shared edge or vertex count once.
			const double det = (b.y() - a.y()) * (c.z() - a.z()) - (c.y() - a.y()) * (b.z() - a.z());
			// det is twice the signed area of the face seen along x. At zero the face is edge-on
			// to the rows and has no single crossing; otherwise dividing by det cancels its sign,
			// so the winding of a face does not matter.
			if (det == 0.0)
				continue;
			for (int z = z0; z <= z1; ++z)
				for (int y = y0; y <= y1; ++y)
				{
					// Rows are nudged off the lattice so that they never pass exactly through an edge.
					const double py = y + 1e-7, pz = z + 1.3e-7;
					// u and v weigh b and c. With (y, z) of a, b, c at (0, 0), (4, 0), (0, 4), det
					// is 16 and row (1, 1) gives u = v = 0.25 apart from the nudge; x positions 2,
					// 6, 2 then cross at 3.
					const double u = ((py - a.y()) * (c.z() - a.z()) - (c.y() - a.y()) * (pz - a.z())) / det;
					const double v = ((b.y() - a.y()) * (pz - a.z()) - (py - a.y()) * (b.z() - a.z())) / det;
					if (u < 0.0 || v < 0.0 || u + v > 1.0)
						continue;
					crossings[size_t(z) * size_t(H) + size_t(y)].push_back(a.x() + u * (b.x() - a.x()) + v * (c.x() - a.x()));
				}
		}

		std::uint8_t* out = labels->pointer();
		for (int z = 0; z < D; ++z)
			for (int y = 0; y < H; ++y)
			{
				std::vector<double>& xs = crossings[size_t(z) * size_t(H) + size_t(y)];
				// Crossings were appended in face order, but the walk below needs them ascending.
				std::sort(xs.begin(), xs.end());
				std::uint8_t* row = out + (size_t(z) * size_t(H) + size_t(y)) * size_t(W);
				size_t next = 0;
				bool in = false;
				for (int x = 0; x < W; ++x)
				{
					// Crossings at 1.5 and 4.2 make x = 2, 3 and 4 inside. The strict comparison
					// leaves a crossing exactly at x to the next voxel.
					while (next < xs.size() && xs[next] < x)
					{
						in = !in;
						++next;
					}
					row[x] = in ? inside : outside;
				}
			}
		auto result = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(labels)));
		result->setMatrix(frame.matrix());
		return result;
	}

	void MeshToLabelMapAlgorithm::compute()
	{
		const SharedImage* frame = m_reference ? m_reference->get(-1) : nullptr;
		if (!m_mesh || !frame)
		{
			QV_LOG(Log::Error, "", "Filling a mesh needs the mesh and a reference image");
			setStatus(IncompleteInput);
			return;
		}
		std::unique_ptr<SharedImage> labels = fill(*m_mesh, *frame, m_inside, m_outside);
		if (!labels)
		{
			setStatus(Error);
			return;
		}
		m_output = std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(labels)));
		m_output->setModality(Data::LABEL);
		setStatus(Success);
	}

	OwningDataList MeshToLabelMapAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (m_output)
			list.add(std::move(m_output));
		return list;
	}
}
