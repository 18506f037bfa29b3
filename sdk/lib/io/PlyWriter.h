#pragma once
// Meshes and point clouds as PLY files, binary little-endian or ASCII. The geometry is given as
// plain arrays so that any mesh or point-cloud class can hand its buffers over: positions, and
// optionally one normal and one RGBA colour per vertex and triangles as vertex indices (none for
// a point cloud).

#include "sdk/lib/io/IoResult.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Quorvane
{
	struct PlyGeometry
	{
		std::span<const Eigen::Vector3f> positions;
		/// Empty, or one per position.
		std::span<const Eigen::Vector3f> normals;
		/// Empty, or one RGBA colour per position.
		std::span<const std::array<std::uint8_t, 4>> colours;
		/// Triangles as indices into `positions`.
		std::span<const Eigen::Vector3i> faces;
		/// Comment lines of the header, such as the name of what the geometry shows; line breaks
		/// in them become blanks.
		std::span<const std::string> comments = {};
	};

	class PlyWriter
	{
	public:
		enum class Encoding
		{
			BinaryLittleEndian,
			Ascii
		};

		/// The file content, or an error when the arrays do not fit together.
		static IoResult<std::string> format(const PlyGeometry& geometry, Encoding encoding);
		/// Writes the file; it appears whole or not at all.
		static IoStatus write(const PlyGeometry& geometry, const std::filesystem::path& path,
		                      Encoding encoding = Encoding::BinaryLittleEndian);
	};
} // namespace Quorvane
