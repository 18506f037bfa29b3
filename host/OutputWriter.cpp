#include "host/OutputWriter.h"

#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/io/PlyWriter.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <cctype>

namespace Quorvane::Host
{
	std::string extensionFor(const Data& item)
	{
		if (dynamic_cast<const SharedImageSet*>(&item))
			return ".mha";
		if (dynamic_cast<const Mesh*>(&item) || dynamic_cast<const PointCloud*>(&item))
			return ".ply";
		return {};
	}

	std::string outputStem(const std::string& prefix, const Data& item)
	{
		std::string name = item.name();
		if (name.empty())
			return prefix;
		for (char& c : name)
			if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
				c = '_';
		return prefix + "-" + name;
	}

	IoStatus writeData(const Data& item, const std::filesystem::path& path)
	{
		if (const auto* set = dynamic_cast<const SharedImageSet*>(&item))
			return ImageFileIO::write(*set, path);
		PlyGeometry geometry;
		std::vector<Eigen::Vector3f> points;
		if (const auto* mesh = dynamic_cast<const Mesh*>(&item))
		{
			geometry.positions = mesh->vertices();
			if (mesh->hasNormals())
				geometry.normals = mesh->normals();
			geometry.faces = mesh->faces();
		}
		else if (const auto* cloud = dynamic_cast<const PointCloud*>(&item))
		{
			for (const Eigen::Vector3d& p : cloud->worldPoints())
				points.push_back(p.cast<float>());
			geometry.positions = points;
		}
		else
			return IoStatus::failure("Host", "cannot write '" + item.name() + "': no file format for this kind of data");
		const std::string comments[] = {"name " + item.name()};
		if (!item.name().empty())
			geometry.comments = comments;
		return PlyWriter::write(geometry, path);
	}

	uint64_t contentChecksum(const SharedImageSet& set)
	{
		// FNV-1a over the bytes of every frame.
		uint64_t hash = 1469598103934665603ull;
		for (int i = 0; i < set.size(); ++i)
		{
			const MemImage* mem = set.mem(i);
			if (!mem)
				continue;
			const auto* bytes = static_cast<const unsigned char*>(mem->pointer());
			const size_t n = mem->descriptor().byteSize();
			for (size_t k = 0; k < n; ++k)
				hash = (hash ^ bytes[k]) * 1099511628211ull;
		}
		return hash;
	}
}
