/*
 * Turns vertex and triangle arrays into PLY text or bytes, and saves them. The formatter checks
 * that the arrays fit together before it builds anything, then appends header, vertices and faces
 * to one string. The header fixes the order and type of the values, so the loops below must append
 * exactly what it declares, in that order. Saving formats everything in memory first, so a refused
 * geometry never reaches the disk.
 */
#include "sdk/lib/io/PlyWriter.h"

#include "sdk/lib/io/AtomicFile.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view plyWriterCategory = "PlyWriter";

		template <typename T> void appendLittleEndian(std::string& out, T value)
		{
			char bytes[sizeof(T)];
			std::memcpy(bytes, &value, sizeof(T));
			// The lowest byte must come first on any host: 1.0f, 0x3f800000, is stored as 00 00 80
			// 3f.
			if constexpr (std::endian::native == std::endian::big)
				std::reverse(bytes, bytes + sizeof(T));
			out.append(bytes, sizeof(T));
		}
	} // namespace

	IoResult<std::string> PlyWriter::format(const PlyGeometry& g, Encoding encoding)
	{
		using Result = IoResult<std::string>;
		const std::size_t n = g.positions.size();
		if (!g.normals.empty() && g.normals.size() != n)
			return Result::failure(plyWriterCategory, fmt::format("PLY: {} normals for {} vertices", g.normals.size(), n));
		if (!g.colours.empty() && g.colours.size() != n)
			return Result::failure(plyWriterCategory, fmt::format("PLY: {} colours for {} vertices", g.colours.size(), n));
		// Valid indices are 0 to n − 1, so without vertices any face is refused.
		for (std::size_t f = 0; f < g.faces.size(); ++f)
			for (int k = 0; k < 3; ++k)
				if (g.faces[f][k] < 0 || std::size_t(g.faces[f][k]) >= n)
					return Result::failure(plyWriterCategory,
					                       fmt::format("PLY: face {} refers to vertex {} of {}", f, g.faces[f][k], n));
		const bool binary = encoding == Encoding::BinaryLittleEndian;
		const bool withNormals = !g.normals.empty(), withColours = !g.colours.empty();

		std::string out = "ply\n";
		out += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
		for (std::string comment : g.comments)
		{
			// A line break would end the comment, and its remainder would be read as a header line
			// of its own.
			std::replace_if(comment.begin(), comment.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
			out += "comment " + comment + "\n";
		}
		out += fmt::format("element vertex {}\nproperty float x\nproperty float y\nproperty float z\n", n);
		if (withNormals)
			out += "property float nx\nproperty float ny\nproperty float nz\n";
		if (withColours)
			out += "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n";
		if (!g.faces.empty())
			out += fmt::format("element face {}\nproperty list uchar int vertex_indices\n", g.faces.size());
		out += "end_header\n";

		for (std::size_t i = 0; i < n; ++i)
		{
			if (binary)
			{
				// Binary vertices follow each other without separators: 12 bytes of position, 12
				// of normal and 4 of colour make 28 with everything present.
				for (int k = 0; k < 3; ++k)
					appendLittleEndian(out, g.positions[i][k]);
				if (withNormals)
					for (int k = 0; k < 3; ++k)
						appendLittleEndian(out, g.normals[i][k]);
				if (withColours)
					out.append(reinterpret_cast<const char*>(g.colours[i].data()), 4);
			}
			else
			{
				const Eigen::Vector3f& p = g.positions[i];
				out += fmt::format("{} {} {}", p.x(), p.y(), p.z());
				if (withNormals)
					out += fmt::format(" {} {} {}", g.normals[i].x(), g.normals[i].y(), g.normals[i].z());
				if (withColours)
					out +=
					    fmt::format(" {} {} {} {}", g.colours[i][0], g.colours[i][1], g.colours[i][2], g.colours[i][3]);
				out += '\n';
			}
		}
		for (const Eigen::Vector3i& f : g.faces)
		{
			if (binary)
			{
				// The list's length comes first, as the single uchar declared in the header; with
				// three 4-byte indices a face takes 13 bytes.
				out += char(3);
				for (int k = 0; k < 3; ++k)
					appendLittleEndian(out, std::int32_t(f[k]));
			}
			else
				out += fmt::format("3 {} {} {}\n", f[0], f[1], f[2]);
		}
		return out;
	}

	IoStatus PlyWriter::write(const PlyGeometry& geometry, const std::filesystem::path& path, Encoding encoding)
	{
		auto content = format(geometry, encoding);
		if (!content)
			return IoStatus::failureFrom(content);
		// The span passed on only points into this string, so `content` has to live until saving
		// returns.
		const std::string& text = content.value();
		return saveFileAtomically(path, {std::span<const char>(text.data(), text.size())}, plyWriterCategory);
	}
} // namespace Quorvane
