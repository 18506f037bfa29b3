#include "sdk/lib/io/NiftiIO.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/AtomicFile.h"
#include "sdk/lib/io/InputFileCheck.h"

#include "sdk/lib/image/GridGeometry.h"
#include "sdk/lib/io/GzipDamage.h"
#include "sdk/lib/io/GzipTrailingBytes.h"
#include "sdk/lib/io/MetaImageHeader.h"
#include "sdk/lib/io/NiftiHeaderCheck.h"
#include "sdk/lib/io/PlacementBounds.h"

#include <fmt/format.h>
#include <nifti2_io.h>
#include <zlib.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view niftiIOCategory = "NiftiIO";
		/// Deflate cannot expand data by more than this factor.
		constexpr std::int64_t maxNiftiInflateRatio = 1032;

		struct NiftiTypeEntry
		{
			int niftiType;
			PixelType pixelType;
			int channels;
		};
		constexpr std::array<NiftiTypeEntry, 10> niftiTypeTable = {{
		    {DT_INT8, PixelType::Byte, 1},
		    {DT_UINT8, PixelType::UByte, 1},
		    {DT_INT16, PixelType::Short, 1},
		    {DT_UINT16, PixelType::UShort, 1},
		    {DT_INT32, PixelType::Int, 1},
		    {DT_UINT32, PixelType::UInt, 1},
		    {DT_FLOAT32, PixelType::Float, 1},
		    {DT_FLOAT64, PixelType::Double, 1},
		    {DT_RGB24, PixelType::UByte, 3},
		    {DT_RGBA32, PixelType::UByte, 4},
		}};

		struct NiftiDeleter
		{
			void operator()(nifti_image* nim) const { nifti_image_free(nim); }
		};
		using NiftiPtr = std::unique_ptr<nifti_image, NiftiDeleter>;

		void quietLibrary()
		{
			static const bool once = []
			{
				nifti_set_debug_level(0);
				return true;
			}();
			(void)once;
		}

		/// The file name in lower case: extensions are recognised in any spelling.
		std::string lowerCaseName(const std::filesystem::path& path)
		{
			return String::toLower(path.filename().string());
		}

		/// Whether the name says gzip data (".gz" in any case).
		bool isGzipName(const std::filesystem::path& path)
		{
			return lowerCaseName(path).ends_with(".gz");
		}

		/// The file name the library's image record carries: the library never opens it, and it
		/// warns about names whose extension is not all lower or all upper case.
		constexpr const char* niftiRecordName = "image.nii";

		/// The header of a single-file NIfTI-1 or NIfTI-2 image as the library's image record (no
		/// data yet), and whether the file holds gzip data. The file is opened here, not by the
		/// library, which finds files by the spelling of their extension only.
		NiftiPtr readNiftiHeader(const std::filesystem::path& path, bool& compressed)
		{
			gzFile file = gzopen(path.c_str(), "rb");
			if (!file)
				return nullptr;
			std::array<char, sizeof(nifti_2_header)> bytes{};
			const int got = gzread(file, bytes.data(), unsigned(bytes.size()));
			compressed = gzdirect(file) == 0;
			gzclose(file);
			std::int32_t size = 0;
			if (got < int(sizeof size))
				return nullptr;
			std::memcpy(&size, bytes.data(), sizeof size);
			const bool swapped = size != sizeof(nifti_1_header) && size != sizeof(nifti_2_header);
			if (swapped)
				nifti_swap_4bytes(1, &size);
			if (size == sizeof(nifti_1_header) && got >= size)
			{
				nifti_1_header header;
				std::memcpy(&header, bytes.data(), sizeof header);
				if (header.magic[1] == '+')
					return NiftiPtr(nifti_convert_n1hdr2nim(header, niftiRecordName));
			}
			if (size == sizeof(nifti_2_header) && got >= size)
			{
				nifti_2_header header;
				std::memcpy(&header, bytes.data(), sizeof header);
				if (header.magic[1] == '+')
					return NiftiPtr(nifti_convert_n2hdr2nim(header, niftiRecordName));
			}
			return nullptr;
		}

		/// Reads the `bytes` bytes of voxel data from the image record's data offset on, in the
		/// machine's byte order, into the record. Empty when done, else why not.
		std::string readNiftiData(const std::filesystem::path& path, nifti_image& nim, std::int64_t bytes)
		{
			gzFile file = gzopen(path.c_str(), "rb");
			if (!file)
				return "the file cannot be opened again";
			nim.data = std::malloc(std::size_t(bytes));
			if (!nim.data)
			{
				gzclose(file);
				return "not enough memory for its data";
			}
			bool complete = gzseek(file, z_off_t(nim.iname_offset), SEEK_SET) == z_off_t(nim.iname_offset);
			constexpr std::int64_t chunk = std::int64_t(1) << 30;
			for (std::int64_t done = 0; complete && done < bytes; done += chunk)
			{
				const auto n = unsigned(std::min(chunk, bytes - done));
				complete = gzread(file, static_cast<char*>(nim.data) + done, n) == int(n);
			}
			const std::string damage = complete ? gzipTrailerDamage(file) : gzipDamage(file);
			const bool compressed = gzdirect(file) == 0;
			// After the drain to the end: all the bytes the gzip members hold.
			const auto uncompressed = std::int64_t(gztell(file));
			gzclose(file);
			if (!damage.empty())
				return damage;
			if (!complete)
				return "the image data is missing or truncated";
			// zlib drops bytes after the last gzip member that start no other one: say so, as for
			// bytes after the data a MetaImage header describes.
			if (compressed)
			{
				const std::optional<std::int64_t> after = gzipTrailingBytes(path, uncompressed);
				if (!after)
					return "the file cannot be read again";
				if (*after > 0)
					QV_LOG(Log::Warning, niftiIOCategory,
					       fmt::format("\"{}\" has {} bytes after its gzip data that are no gzip data; they are ignored",
					                   path.string(), *after));
			}
			if (nim.swapsize > 1 && nim.byteorder != nifti_short_order())
				nifti_swap_Nbytes(bytes / nim.swapsize, nim.swapsize, nim.data);
			return {};
		}

		/// The parts as one gzip stream (what readers of ".nii.gz" expect).
		bool gzipBytes(std::initializer_list<std::span<const char>> parts, std::string& packed)
		{
			z_stream stream{};
			// 15 window bits plus 16: a gzip header and trailer instead of zlib's.
			if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
				return false;
			std::size_t total = 0;
			for (std::span<const char> part : parts)
				total += part.size();
			packed.resize(deflateBound(&stream, uLong(total)) + 64);
			stream.next_out = reinterpret_cast<Bytef*>(packed.data());
			stream.avail_out = uInt(packed.size());
			bool ok = true;
			for (auto part = parts.begin(); ok && part != parts.end(); ++part)
			{
				stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part->data()));
				stream.avail_in = uInt(part->size());
				const int flush = std::next(part) == parts.end() ? Z_FINISH : Z_NO_FLUSH;
				const int result = deflate(&stream, flush);
				ok = flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
			}
			packed.resize(stream.total_out);
			deflateEnd(&stream);
			return ok;
		}

		/// Right-anterior-superior to left-posterior-superior and back: x and y change sign.
		const Eigen::Matrix4d rasToLps = Eigen::Vector4d(-1, -1, 1, 1).asDiagonal();

		Eigen::Matrix4d toEigen(const nifti_dmat44& m)
		{
			Eigen::Matrix4d r;
			for (int i = 0; i < 4; ++i)
				for (int j = 0; j < 4; ++j)
					r(i, j) = m.m[i][j];
			return r;
		}

		double unitToMillimetres(int units)
		{
			switch (units)
			{
			case NIFTI_UNITS_METER:
				return 1000.0;
			case NIFTI_UNITS_MICRON:
				return 0.001;
			default:
				return 1.0;
			}
		}

		/// Copies one frame between NIfTI's planar channel layout (channel c after channel c − 1,
		/// each a whole volume, consecutive volumes `channelStride` elements apart) and the
		/// interleaved layout of MemImage.
		void copyChannels(std::byte* interleaved, std::byte* planar, std::size_t voxels, int channels,
		                  std::size_t channelStride, std::size_t elementSize, bool toInterleaved)
		{
			for (int c = 0; c < channels; ++c)
				for (std::size_t v = 0; v < voxels; ++v)
				{
					std::byte* a = interleaved + (v * std::size_t(channels) + std::size_t(c)) * elementSize;
					std::byte* b = planar + (std::size_t(c) * channelStride + v) * elementSize;
					if (toInterleaved)
						std::memcpy(a, b, elementSize);
					else
						std::memcpy(b, a, elementSize);
				}
		}
	} // namespace

	IoResult<std::unique_ptr<SharedImageSet>> NiftiIO::read(const std::filesystem::path& path)
	{
		using Result = IoResult<std::unique_ptr<SharedImageSet>>;
		quietLibrary();
		std::error_code ec;
		if (const std::string problem = inputFileProblem(path); !problem.empty())
			return Result::failure(niftiIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));
		const auto fileSize = std::int64_t(std::filesystem::file_size(path, ec));
		// The library repairs some broken headers silently (data offset, dimension count,
		// transforms); such files are refused instead of being read at a guessed place.
		if (const std::string problem = NiftiHeaderCheck::problem(path); !problem.empty())
			return Result::failure(niftiIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));

		bool compressed = false;
		NiftiPtr nim = readNiftiHeader(path, compressed);
		if (!nim)
			return Result::failure(niftiIOCategory, fmt::format("Cannot read \"{}\": not a valid NIfTI file", path.string()));

		const NiftiTypeEntry* type = nullptr;
		for (const NiftiTypeEntry& e : niftiTypeTable)
			if (e.niftiType == nim->datatype)
				type = &e;
		if (!type)
			return Result::failure(niftiIOCategory,
			                       fmt::format("Cannot read \"{}\": NIfTI data type {} ({}) is not supported",
			                                   path.string(), nim->datatype, nifti_datatype_string(nim->datatype)));
		// Dimensions past dim[0] count as 1.
		std::array<std::int64_t, 8> dim{};
		for (int i = 1; i <= 7; ++i)
		{
			dim[std::size_t(i)] = i <= nim->ndim ? nim->dim[i] : 1;
			if (dim[std::size_t(i)] < 1 || dim[std::size_t(i)] > std::numeric_limits<std::int32_t>::max())
				return Result::failure(niftiIOCategory, fmt::format("Cannot read \"{}\": NIfTI dimension {} is {}",
				                                             path.string(), i, dim[std::size_t(i)]));
		}
		if (dim[6] > 1 || dim[7] > 1)
			return Result::failure(
			    niftiIOCategory, fmt::format("Cannot read \"{}\": NIfTI data of more than 5 dimensions is not supported",
			                          path.string()));
		const int channels = int(dim[5]) * type->channels;
		if (channels > MetaImageHeader::maxChannels)
			return Result::failure(
			    niftiIOCategory, fmt::format("Cannot read \"{}\": {} channels are too many", path.string(), channels));
		// Refuse sizes that overflow or that the file cannot hold before the library allocates them.
		std::int64_t bytes = nim->nbyper;
		for (int i = 1; i <= 5; ++i)
		{
			if (bytes > MetaImageHeader::maxByteSize / dim[std::size_t(i)])
				return Result::failure(niftiIOCategory,
				                       fmt::format("Cannot read \"{}\": the image is too large", path.string()));
			bytes *= dim[std::size_t(i)];
		}
		const std::int64_t available = compressed ? fileSize * maxNiftiInflateRatio : fileSize - nim->iname_offset;
		if (bytes > available)
			return Result::failure(niftiIOCategory, fmt::format("Cannot read \"{}\": the header claims {} bytes of data, the "
			                                             "file holds fewer (truncated?)",
			                                             path.string(), bytes));
		if (const std::string problem = readNiftiData(path, *nim, bytes); !problem.empty())
			return Result::failure(niftiIOCategory, fmt::format("Cannot read \"{}\": {}", path.string(), problem));

		// Placement: sform, qform or plain voxel size, in millimetres, turned into LPS.
		Eigen::Matrix4d voxelToWorld = Eigen::Matrix4d::Identity();
		if (nim->sform_code > 0)
			voxelToWorld = toEigen(nim->sto_xyz);
		else if (nim->qform_code > 0)
			voxelToWorld = toEigen(nim->qto_xyz);
		else
			for (int i = 0; i < 3; ++i)
				voxelToWorld(i, i) = nim->pixdim[i + 1] != 0.0 ? std::abs(nim->pixdim[i + 1]) : 1.0;
		// A NIfTI-1 header holds floats: a size it gives is named as the float it stands for.
		const auto headerPrecision = [&](double value)
		{ return nim->nifti_type == NIFTI_FTYPE_NIFTI1_1 ? String::number(float(value)) : String::number(value); };
		const double unit = unitToMillimetres(nim->xyz_units);
		voxelToWorld.topRows<3>() *= unit;
		voxelToWorld = rasToLps * voxelToWorld;

		ImageDescriptor desc(type->pixelType, int(dim[1]), int(dim[2]), int(dim[3]), channels);
		GridGeometry geometry;
		geometry.origin = voxelToWorld.topRightCorner<3, 1>();
		Eigen::Vector3d spacing;
		for (int axis = 0; axis < 3; ++axis)
		{
			const Eigen::Vector3d column = voxelToWorld.block<3, 1>(0, axis);
			spacing[axis] = column.norm();
			if (!(spacing[axis] >= PlacementBounds::minSpacing && spacing[axis] <= PlacementBounds::maxSpacing))
				return Result::failure(
				    niftiIOCategory,
				    fmt::format("Cannot read \"{}\": the voxel size along axis {} is {} mm, outside {} to {} mm",
				                path.string(), axis, headerPrecision(spacing[axis]),
				                String::number(PlacementBounds::minSpacing),
				                String::number(PlacementBounds::maxSpacing)));
			geometry.direction.col(axis) = column / spacing[axis];
		}
		if (!(std::abs(geometry.direction.determinant()) > 1e-6) || !geometry.origin.allFinite())
			return Result::failure(niftiIOCategory,
			                       fmt::format("Cannot read \"{}\": the NIfTI transform is singular or not finite",
			                                   path.string()));
		for (int corner = 0; corner < 8; ++corner)
		{
			const Eigen::Vector4d p((corner & 1) ? double(dim[1] - 1) : 0.0, (corner & 2) ? double(dim[2] - 1) : 0.0,
			                        (corner & 4) ? double(dim[3] - 1) : 0.0, 1.0);
			const double reach = (voxelToWorld * p).head<3>().cwiseAbs().maxCoeff();
			if (!(reach <= PlacementBounds::maxCoordinate))
				return Result::failure(
				    niftiIOCategory,
				    fmt::format("Cannot read \"{}\": the voxels lie up to {} mm from the world's origin, "
				                "beyond {} mm",
				                path.string(), headerPrecision(reach), String::number(PlacementBounds::maxCoordinate)));
		}
		desc.setSpacing(spacing, true);
		const bool scaled = nim->scl_slope != 0.0 && std::isfinite(nim->scl_slope) && std::isfinite(nim->scl_inter) &&
		                    type->channels == 1;
		if (scaled)
		{
			desc.scale = 1.0 / nim->scl_slope;
			desc.shift = -nim->scl_inter;
		}

		const Eigen::Matrix4d matrix = geometry.frameMatrix(desc);
		const std::size_t voxels = std::size_t(dim[1] * dim[2] * dim[3]);
		const std::size_t frameElements = voxels * std::size_t(dim[5]);
		const std::size_t elementSize = desc.typeSize() * std::size_t(type->channels);
		const std::size_t channelStride = voxels * std::size_t(dim[4]);
		auto* data = static_cast<std::byte*>(nim->data);
		auto set = std::make_unique<SharedImageSet>();
		for (std::int64_t t = 0; t < dim[4]; ++t)
		{
			auto mem = MemImage::create(desc);
			if (!mem)
				return Result::failure(niftiIOCategory, fmt::format("Not enough memory to read \"{}\"", path.string()));
			std::byte* frame = data + std::size_t(t) * voxels * elementSize;
			if (dim[5] == 1)
				std::memcpy(mem->pointer(), frame, frameElements * elementSize);
			else
				copyChannels(static_cast<std::byte*>(mem->pointer()), frame, voxels, int(dim[5]), channelStride,
				             elementSize, true);
			set->add(std::make_shared<SharedImage>(std::move(mem)), matrix);
		}
		std::string name = path.filename().string();
		for (const char* ext : {".gz", ".nii"})
			if (name.size() > std::strlen(ext) && lowerCaseName(name).ends_with(ext))
				name.resize(name.size() - std::strlen(ext));
		set->setName(name);
		return Result(std::move(set));
	}

	IoStatus NiftiIO::write(const SharedImageSet& set, const std::filesystem::path& path)
	{
		quietLibrary();
		const std::string file = path.string();
		if (set.empty())
			return IoStatus::failure(niftiIOCategory, fmt::format("Cannot write \"{}\": the image set has no frames", file));
		const ImageDescriptor desc = set.get(0)->descriptor();
		for (int f = 1; f < set.size(); ++f)
			if (set.get(f)->descriptor() != desc)
				return IoStatus::failure(niftiIOCategory,
				                         fmt::format("Cannot write \"{}\": the frames differ in size or type", file));
		int datatype = 0;
		for (const NiftiTypeEntry& e : niftiTypeTable)
			if (e.pixelType == desc.pixelType && e.channels == 1)
				datatype = e.niftiType;
		if (datatype == 0 || !desc.isValid())
			return IoStatus::failure(niftiIOCategory, fmt::format("Cannot write \"{}\": NIfTI has no data type for {}", file,
			                                               Utils::pixelTypeName(desc.pixelType)));

		const int frames = set.size();
		const std::int64_t dims[8] = {desc.channels > 1 ? 5
		                              : frames > 1      ? 4
		                              : desc.slices > 1 ? 3
		                                                : 2,
		                              desc.width,
		                              desc.height,
		                              desc.slices,
		                              frames,
		                              desc.channels,
		                              1,
		                              1};
		NiftiPtr nim(nifti_make_new_nim(dims, datatype, 0));
		if (!nim)
			return IoStatus::failure(niftiIOCategory,
			                         fmt::format("Cannot write \"{}\": no NIfTI header for this image", file));
		// NIfTI-1 keeps the value scaling in floats: a slope or intercept beyond their range (or
		// so small that a float holds it with fewer digits) would become 0, infinite or another
		// number, so such a scaling is written in NIfTI-2's doubles.
		const auto floatHolds = [](double v)
		{ return v == 0.0 || (std::abs(v) <= double(std::numeric_limits<float>::max()) &&
		                      std::abs(v) >= double(std::numeric_limits<float>::min())); };
		const bool scaled = desc.scale != 1.0 || desc.shift != 0.0;
		if (scaled && !(std::isfinite(1.0 / desc.scale) && std::isfinite(desc.shift)))
			return IoStatus::failure(niftiIOCategory,
			                         fmt::format("Cannot write \"{}\": the value scaling (scale {}, shift {}) has no finite "
			                                     "NIfTI slope and intercept",
			                                     file, desc.scale, desc.shift));
		const bool scalingNeedsDoubles = scaled && (!floatHolds(1.0 / desc.scale) || !floatHolds(desc.shift));
		const bool needsVersion2 = desc.width > 32767 || desc.height > 32767 || desc.slices > 32767 || frames > 32767 ||
		                           scalingNeedsDoubles;
		nim->nifti_type = needsVersion2 ? NIFTI_FTYPE_NIFTI2_1 : NIFTI_FTYPE_NIFTI1_1;
		if (desc.channels > 1)
			nim->intent_code = NIFTI_INTENT_VECTOR;

		// Pixels: frames after one another, channels as separate volumes after all frames.
		const std::size_t voxels = desc.size();
		const std::size_t elementSize = desc.typeSize();
		const std::size_t frameBytes = desc.byteSize();
		nim->data = std::calloc(frameBytes * std::size_t(frames), 1);
		if (!nim->data)
			return IoStatus::failure(niftiIOCategory, fmt::format("Not enough memory to write \"{}\"", file));
		for (int f = 0; f < frames; ++f)
		{
			const MemImage* mem = set.mem(f);
			if (!mem)
				return IoStatus::failure(niftiIOCategory,
				                         fmt::format("Cannot write \"{}\": frame {} has no image data", file, f));
			auto* target = static_cast<std::byte*>(nim->data) + std::size_t(f) * voxels * elementSize;
			auto* source = const_cast<std::byte*>(static_cast<const std::byte*>(mem->pointer()));
			if (desc.channels == 1)
				std::memcpy(target, source, frameBytes);
			else
				copyChannels(source, target, voxels, desc.channels, voxels * std::size_t(frames), elementSize, false);
		}

		// Placement, back from LPS to RAS; the qform carries the rotation, the sform the full matrix.
		const GridGeometry geometry = GridGeometry::fromFrameMatrix(set.matrix(0), desc);
		Eigen::Matrix4d voxelToWorld = Eigen::Matrix4d::Identity();
		voxelToWorld.topLeftCorner<3, 3>() = geometry.direction * desc.spacing.asDiagonal();
		voxelToWorld.topRightCorner<3, 1>() = geometry.origin;
		voxelToWorld = rasToLps * voxelToWorld;
		nifti_dmat44 sform;
		for (int i = 0; i < 4; ++i)
			for (int j = 0; j < 4; ++j)
				sform.m[i][j] = voxelToWorld(i, j);
		nim->sto_xyz = sform;
		nim->sto_ijk = nifti_dmat44_inverse(sform);
		nim->sform_code = NIFTI_XFORM_SCANNER_ANAT;
		nim->qform_code = NIFTI_XFORM_SCANNER_ANAT;
		double dx = 0, dy = 0, dz = 0;
		nifti_dmat44_to_quatern(sform, &nim->quatern_b, &nim->quatern_c, &nim->quatern_d, &nim->qoffset_x,
		                        &nim->qoffset_y, &nim->qoffset_z, &dx, &dy, &dz, &nim->qfac);
		nim->qto_xyz =
		    nifti_quatern_to_dmat44(nim->quatern_b, nim->quatern_c, nim->quatern_d, nim->qoffset_x, nim->qoffset_y,
		                            nim->qoffset_z, desc.spacing.x(), desc.spacing.y(), desc.spacing.z(), nim->qfac);
		nim->qto_ijk = nifti_dmat44_inverse(nim->qto_xyz);
		nim->dx = nim->pixdim[1] = desc.spacing.x();
		nim->dy = nim->pixdim[2] = desc.spacing.y();
		nim->dz = nim->pixdim[3] = desc.spacing.z();
		nim->xyz_units = NIFTI_UNITS_MM;
		if (scaled)
		{
			nim->scl_slope = 1.0 / desc.scale;
			nim->scl_inter = -desc.shift;
		}

		// One file: the header, the four bytes that say no extensions follow, then the voxels; built
		// in memory and written through the checked path of every other writer.
		const int version = needsVersion2 ? 2 : 1;
		// The header, the four bytes of the extension flag, then the voxels (the library's own
		// nifti_set_iname_offset gives 0 for a NIfTI-2 file, which would leave the header out).
		nim->iname_offset = version == 2 ? std::int64_t(sizeof(nifti_2_header)) + 4 : std::int64_t(sizeof(nifti_1_header)) + 4;
		std::string bytes;
		if (version == 2)
		{
			nifti_2_header header;
			if (nifti_convert_nim2n2hdr(nim.get(), &header) != 0)
				return IoStatus::failure(niftiIOCategory, fmt::format("Cannot write \"{}\": no NIfTI header for this image", file));
			bytes.assign(reinterpret_cast<const char*>(&header), sizeof header);
		}
		else
		{
			nifti_1_header header;
			if (nifti_convert_nim2n1hdr(nim.get(), &header) != 0)
				return IoStatus::failure(niftiIOCategory, fmt::format("Cannot write \"{}\": no NIfTI header for this image", file));
			bytes.assign(reinterpret_cast<const char*>(&header), sizeof header);
		}
		bytes.resize(std::size_t(nim->iname_offset), '\0');
		const std::span<const char> voxelBytes(static_cast<const char*>(nim->data), frameBytes * std::size_t(frames));
		if (!isGzipName(path))
			return saveFileAtomically(path, {bytes, voxelBytes}, niftiIOCategory);
		std::string packed;
		if (!gzipBytes({bytes, voxelBytes}, packed))
			return IoStatus::failure(niftiIOCategory, fmt::format("Cannot write \"{}\": cannot compress the data", file));
		return saveFileAtomically(path, {packed}, niftiIOCategory);
	}
} // namespace Quorvane
