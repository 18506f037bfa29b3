/*
 * Picks a reader or writer by the ending of the file name and adds the checks the formats share. A
 * read first refuses paths that inputFileProblem objects to, then calls the format's reader, then
 * tests the placement of the frames, so one unusable frame fails the whole read. A write goes
 * straight to the format's writer; for MetaImage and NIfTI a successful one is followed by a
 * comparison of the frames' poses, which can add a warning but leaves the status as it was.
 */
#include "sdk/lib/io/ImageFileIO.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/HoldPoint.h"
#include "sdk/lib/io/InputFileCheck.h"
#include "sdk/lib/io/MetaImageIO.h"
#include "sdk/lib/io/MetaImageReader.h"
#include "sdk/lib/io/NiftiIO.h"
#include "sdk/lib/io/PlacementBounds.h"
#include "sdk/lib/io/PngIO.h"

#include <fmt/format.h>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view imageFileIOCategory = "ImageFileIO";

		/// A file of frames holds one pose for all of them, the first frame's: a set whose frames
		/// differ in pose is written, and the user told what the file keeps.
		IoStatus warnOfOnePose(IoStatus written, const SharedImageSet& set, const std::filesystem::path& path,
		                       std::string_view format)
		{
			if (!written)
				return written;
			// Frame 0 is the reference, so a set of one frame or none skips the loop. isApprox
			// compares with a relative tolerance, which keeps rounding differences from causing a
			// warning.
			for (int f = 1; f < set.size(); ++f)
				if (!set.matrix(f).isApprox(set.matrix(0)))
				{
					QV_LOG(Log::Warning, imageFileIOCategory,
					       fmt::format("\"{}\" keeps the first frame's pose for all frames: {} cannot store one per frame",
					                   path.string(), format));
					break;
				}
			return written;
		}

		/// What makes a frame's placement unusable: a spacing outside the bounds (or not a number),
		/// voxel positions far out in the world, or matrices that are not finite.
		std::string geometryProblem(const SharedImage& frame)
		{
			using PlacementBounds::maxCoordinate, PlacementBounds::maxSpacing, PlacementBounds::minSpacing;
			const Eigen::Vector3d spacing = frame.spacing();
			// The negated test also catches NaN, for which both comparisons are false.
			for (int axis = 0; axis < 3; ++axis)
				if (!(spacing[axis] >= minSpacing && spacing[axis] <= maxSpacing))
					return fmt::format("the voxel spacing along axis {} is {}, outside {} to {}", axis, spacing[axis],
					                   minSpacing, maxSpacing);
			if (!frame.pixelToWorldMatrix().allFinite() || !frame.worldToPixelMatrix().allFinite())
				return "the placement in the world (origin, spacing, orientation) is not finite";
			const Eigen::Vector3d last = frame.descriptor().dimensions().cast<double>() - Eigen::Vector3d::Ones();
			// An affine mapping takes a box's farthest point to one of its corners, so eight
			// points stand for all voxels. Bits 0, 1 and 2 choose the far end along x, y and z:
			// corner 5 (binary 101) is (last.x, 0, last.z).
			for (int corner = 0; corner < 8; ++corner)
			{
				const Eigen::Vector3d p((corner & 1) ? last.x() : 0.0, (corner & 2) ? last.y() : 0.0,
				                        (corner & 4) ? last.z() : 0.0);
				// The largest absolute coordinate, not the distance: (-300, 20, 5) gives 300.
				const double reach = frame.pixelToWorld(p).cwiseAbs().maxCoeff();
				if (!(reach <= maxCoordinate))
					return fmt::format("the voxels lie up to {} from the world's origin, beyond {}", reach,
					                   maxCoordinate);
			}
			return {};
		}
	}

	ImageFileIO::Format ImageFileIO::formatOf(const std::filesystem::path& path)
	{
		const std::string name = String::toLower(path.filename().string());
		// The name must be longer than the extension, so a file called just ".png" is Unknown.
		// "Scan.NII.GZ" is NIfTI, while "scan.gz" matches nothing.
		const auto endsWith = [&](std::string_view ext) { return name.size() > ext.size() && name.ends_with(ext); };
		if (endsWith(".mha") || endsWith(".mhd"))
			return Format::MetaImage;
		if (endsWith(".nii") || endsWith(".nii.gz"))
			return Format::Nifti;
		if (endsWith(".png"))
			return Format::Png;
		return Format::Unknown;
	}

	std::vector<std::string> ImageFileIO::extensions()
	{
		return {".mha", ".mhd", ".nii", ".nii.gz", ".png"};
	}

	IoResult<std::unique_ptr<SharedImageSet>> ImageFileIO::read(const std::filesystem::path& path)
	{
		using Result = IoResult<std::unique_ptr<SharedImageSet>>;
		// Comes before the path is examined, so the checks below see whatever changed during the
		// stop.
		holdIfAsked("input-read");
		auto read = [&]() -> Result
		{
			// What the path is comes before what its name says: a device or a folder named like
			// an image is refused as what it is.
			if (const std::string problem = inputFileProblem(path); !problem.empty())
				return Result::failure(imageFileIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
			switch (formatOf(path))
			{
			case Format::MetaImage:
				return MetaImageIO::read(path);
			case Format::Nifti:
				return NiftiIO::read(path);
			case Format::Png:
				return PngIO::read(path);
			case Format::Unknown:
				break;
			}
			return Result::failure(
			    imageFileIOCategory,
			    fmt::format("Cannot read \"{}\": unknown image file type (known: .mha, .mhd, .nii, .nii.gz, .png)",
			                path.string()));
		};
		Result result = read();
		if (!result)
			return result;
		// Null frames are skipped. On a failure the set already read is dropped with the local
		// result.
		for (int f = 0; f < result.value()->size(); ++f)
			if (const SharedImage* frame = result.value()->get(f))
				if (const std::string problem = geometryProblem(*frame); !problem.empty())
					return Result::failure(imageFileIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		return result;
	}

	std::vector<std::filesystem::path> ImageFileIO::filesRead(const std::filesystem::path& path)
	{
		// The path itself is listed first, even when its format is unknown; if the data files
		// cannot be determined, it stays the only entry.
		std::vector<std::filesystem::path> files = {path};
		if (formatOf(path) == Format::MetaImage)
			if (auto dataFiles = MetaImageReader::dataFiles(path))
				for (std::filesystem::path& file : dataFiles.value())
					files.push_back(std::move(file));
		return files;
	}

	IoStatus ImageFileIO::write(const SharedImageSet& set, const std::filesystem::path& path)
	{
		switch (formatOf(path))
		{
		case Format::MetaImage:
			return warnOfOnePose(MetaImageIO::write(set, path), set, path, "MetaImage");
		case Format::Nifti:
			return warnOfOnePose(NiftiIO::write(set, path), set, path, "NIfTI");
		case Format::Png:
			return PngIO::write(set, path);
		case Format::Unknown:
			break;
		}
		return IoStatus::failure(
		    imageFileIOCategory,
		    fmt::format("Cannot write \"{}\": unknown image file type (known: .mha, .mhd, .nii, .nii.gz, .png)",
		                path.string()));
	}
} // namespace Quorvane
