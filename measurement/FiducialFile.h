#pragma once
// The fiducial text file: one fiducial per line.
//
// Written lines hold the centre x y z in world millimetres, each number formatted like a standard
// output stream with default settings, right-aligned in the width of the widest of the three,
// separated by one space; no radius, no header.
// Read lines are trimmed; empty lines and lines beginning with "#" are skipped, as are lines whose
// first three numbers cannot be read. An optional fourth number is the radius (the default radius
// when it is missing or unreadable). A line with a centre coordinate that is not finite, or a
// radius that is not finite or not positive, makes the whole file be refused, and so does a file
// of more than MaxFiducials fiducials.

#include "measurement/FiducialExtractionAlgorithm.h"
#include "sdk/lib/io/IoResult.h"

#include <Eigen/Core>

#include <filesystem>
#include <string>
#include <vector>

namespace Quorvane::FiducialFile
{
	/// Far more than any marker list holds; a bound on what a wrongly chosen file costs the panel,
	/// which makes a list entry and a circle overlay of each fiducial.
	constexpr size_t MaxFiducials = 10000;

	/// The text of one written line, "\n" included.
	std::string formatLine(const Eigen::Vector3d& center);

	/// Writes the centres, whole or not at all; failures are logged and returned.
	IoStatus write(const std::filesystem::path& path, const std::vector<Eigen::Vector3d>& centers);

	/// Parses file text; all fiducials of the text or an error naming the offending line.
	IoResult<std::vector<FiducialExtractionAlgorithm::Fiducial>> parse(const std::string& text, double defaultRadius);

	/// Reads and parses a file; only a regular file of bounded size is read (not a folder, a device
	/// or a FIFO).
	IoResult<std::vector<FiducialExtractionAlgorithm::Fiducial>> read(const std::filesystem::path& path,
																	  double defaultRadius);
}
