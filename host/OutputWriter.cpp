#include "host/OutputWriter.h"

#include "host/OutputTarget.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/lib/image/MemImage.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/io/PlyWriter.h"
#include "sdk/lib/io/CsvWriter.h"
#include "sdk/lib/data/Tensor.h"
#include "sdk/core/PropertiesDetail.h"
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
		if (dynamic_cast<const Tensor<1>*>(&item))
			return ".csv";
		return {};
	}

	std::string outputStem(const std::string& prefix, const Data& item)
	{
		std::string name = item.name();
		if (name.empty())
			return prefix;
		for (char& c : name)
			if (!String::isAlnum(c) && c != '-' && c != '_' && c != '.')
				c = '_';
		return prefix + "-" + name;
	}

	namespace
	{
		IoStatus writeInFormat(const Data& item, const std::filesystem::path& path)
		{
			if (const auto* set = dynamic_cast<const SharedImageSet*>(&item))
				return ImageFileIO::write(*set, path);
			if (const auto* tensor = dynamic_cast<const Tensor<1>*>(&item))
			{
				// One row per element: its index and its value (the shortest text that reads back exactly).
				const Tensor<1>::ConstAccess access(tensor);
				CsvWriter::Rows rows = {{"index", "value"}};
				for (size_t i = 0; i < access.size(); ++i)
					rows.push_back({std::to_string(i), PropertiesDetail::toText(access[i])});
				return CsvWriter::write(rows, path);
			}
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
	}

	IoStatus writeData(const Data& item, const std::filesystem::path& path)
	{
		// The output folder may be gone by now: another run that had created it removes it while
		// it is empty when that run fails. It is made again, and again should it go during the
		// write; folders made here and left empty by a failed write are removed.
		const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
		constexpr int attempts = 3;
		for (int attempt = 1;; ++attempt)
		{
			OutputTarget::CreatedFolders recreated;
			if (const std::error_code error = recreated.createMissing(folder))
				return IoStatus::failure("Host", "cannot create output folder '" + folder.string() + "': " + error.message());
			IoStatus status = writeInFormat(item, path);
			std::error_code ec;
			if (status || attempt == attempts || std::filesystem::is_directory(folder, ec))
				return status;
		}
	}

	uint64_t contentChecksum(const SharedImageSet& set)
	{
		// FNV-1a over the modality, then each frame's element type, dimensions, spacing, value
		// mapping, placement and bytes: an algorithm may change any of them in place.
		uint64_t hash = 1469598103934665603ull;
		auto add = [&hash](const void* data, size_t n)
		{
			const auto* bytes = static_cast<const unsigned char*>(data);
			for (size_t k = 0; k < n; ++k)
				hash = (hash ^ bytes[k]) * 1099511628211ull;
		};
		const int modality = int(set.modality());
		add(&modality, sizeof modality);
		for (int i = 0; i < set.size(); ++i)
		{
			if (const SharedImage* frame = set.get(i))
			{
				const ImageDescriptor desc = frame->descriptor();
				const int fields[] = {int(desc.pixelType), desc.width, desc.height, desc.slices, desc.channels};
				const double values[] = {desc.spacing.x(), desc.spacing.y(), desc.spacing.z(), desc.shift, desc.scale};
				add(fields, sizeof fields);
				add(values, sizeof values);
				add(frame->matrix().data(), sizeof(double) * 16);
			}
			if (const MemImage* mem = set.mem(i))
				add(mem->pointer(), mem->descriptor().byteSize());
		}
		return hash;
	}
}
