/*
 * Converts between MetaImage files and image sets in both directions. Reading takes a header and
 * its data from MetaImageReader and copies each step of the fourth axis into a frame of its own.
 * Writing goes the other way: it checks that one header can describe the frames, fills that
 * header, gathers the pixels into one buffer and hands text and data to the atomic save functions.
 * The order there matters: bytes are swapped before they are compressed, and the header text is
 * formatted last, because it needs the compressed size and the data file's name.
 */
#include "sdk/lib/io/MetaImageIO.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/AtomicFile.h"

#include "sdk/lib/image/GridGeometry.h"

#include <fmt/format.h>
#include <zlib.h>

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view metaImageIOCategory = "MetaImageIO";

		// Searched by name when reading and by modality when writing. A modality without an entry
		// leaves the header's field empty, and format() then omits the Modality line.
		constexpr std::array<std::pair<Data::Modality, std::string_view>, 4> modalityNames = {{
		    {Data::CT, "MET_MOD_CT"},
		    {Data::MR, "MET_MOD_MR"},
		    {Data::ULTRASOUND, "MET_MOD_US"},
		    {Data::NM, "MET_MOD_NM"},
		}};

		/// Why a header's ElementDataFile line cannot name `name` so that a reader finds that file
		/// again; empty when it can. The line is read up to its end with spaces around it dropped,
		/// and a first word LIST starts a file list. (LOCAL and file name patterns need names that
		/// no data file of the writer has: it ends in .raw or .zraw.)
		std::string dataFileNameProblem(const std::string& name)
		{
			const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
			// The empty test comes first because front() and back() need at least one character.
			if (name.empty() || isSpace(name.front()) || isSpace(name.back()))
				return "starts or ends with a space, which the header's line drops";
			if (std::any_of(name.begin(), name.end(),
			                [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }))
				return "holds a control character, which a header line cannot";
			// Only LIST as a whole word counts: "LIST a.raw" is refused, "LISTA.raw" passes. For a
			// name of just these four letters, index 4 is the string's terminating null, so the
			// access stays in range.
			if (name.starts_with("LIST") && isSpace(name[4]))
				return "would read as a file list (LIST)";
			return {};
		}
	} // namespace

	IoResult<std::unique_ptr<SharedImageSet>> MetaImageIO::read(const std::filesystem::path& path)
	{
		auto content = MetaImageReader::readFile(path);
		// The error is carried over with failureFrom, so it is not logged again here.
		if (!content)
			return IoResult<std::unique_ptr<SharedImageSet>>::failureFrom(content);
		auto set = toImageSet(content.take());
		if (set)
			set.value()->setName(path.stem().string());
		return set;
	}

	IoResult<std::unique_ptr<SharedImageSet>> MetaImageIO::toImageSet(MetaImageContent content)
	{
		using Result = IoResult<std::unique_ptr<SharedImageSet>>;
		const MetaImageHeader& h = content.header;
		const int n = h.dimensions;
		// Axes the header lacks count as one step: a 2-D image of 512 x 512 becomes one slice and
		// one frame. The cast to int fits sizes that parse() accepted, which end at the 32-bit
		// maximum.
		const auto dim = [&](int i) { return i < n ? int(h.size[std::size_t(i)]) : 1; };
		ImageDescriptor desc(PixelType(h.elementType), dim(0), dim(1), dim(2), h.channels);
		Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
		GridGeometry geometry;
		const int m = std::min(n, 3);
		for (int axis = 0; axis < m; ++axis)
		{
			spacing[axis] = h.spacing[std::size_t(axis)];
			geometry.origin[axis] = h.offset[std::size_t(axis)];
			// The stride is n, not m, since the stored matrix keeps its fourth row: in a 4-D
			// header, row 2 of axis 1 is at index 1 * 4 + 2 = 6.
			for (int row = 0; row < m; ++row)
				geometry.direction(row, axis) = h.direction[std::size_t(axis * n + row)];
		}
		// Written as a negated comparison so that a NaN determinant is refused too.
		if (!(std::abs(geometry.direction.determinant()) > 1e-6))
			return Result::failure(metaImageIOCategory, "MetaImage TransformMatrix is singular in its spatial axes");
		desc.setSpacing(spacing, true);
		desc.shift = h.valueShift;
		desc.scale = h.valueScale;
		const int frames = dim(3);
		const std::size_t frameBytes = desc.byteSize();
		// Keeps the copies below inside the buffer: 10 frames of 1000 bytes need exactly 10000
		// bytes of data.
		if (frameBytes == 0 || frameBytes * std::size_t(frames) != content.data.size())
			return Result::failure(metaImageIOCategory, "MetaImage data does not match its header");

		const Eigen::Matrix4d matrix = geometry.frameMatrix(desc);
		auto set = std::make_unique<SharedImageSet>();
		for (int f = 0; f < frames; ++f)
		{
			auto mem = MemImage::create(desc);
			if (!mem)
				return Result::failure(metaImageIOCategory, fmt::format("Not enough memory for a {}-byte image", frameBytes));
			// The bytes are copied as they are and the header's bigEndian is not consulted, so the
			// content must arrive uncompressed and in the machine's byte order.
			std::memcpy(mem->pointer(), content.data.data() + std::size_t(f) * frameBytes, frameBytes);
			set->add(std::make_shared<SharedImage>(std::move(mem)), matrix);
		}
		for (const auto& [modality, name] : modalityNames)
			if (h.modality == name)
				set->setModality(modality);
		return Result(std::move(set));
	}

	IoStatus MetaImageIO::write(const SharedImageSet& set, const std::filesystem::path& path, WriteOptions options)
	{
		if (set.empty())
			return IoStatus::failure(metaImageIOCategory,
			                         fmt::format("Cannot write \"{}\": the image set has no frames", path.string()));
		const SharedImage* first = set.get(0);
		const ImageDescriptor desc = first->descriptor();
		const std::string_view typeName = MetaImageHeader::elementTypeName(int(desc.pixelType));
		if (typeName.empty() || !desc.isValid())
			return IoStatus::failure(metaImageIOCategory, fmt::format("Cannot write \"{}\": MetaImage has no element type for {}",
			                                               path.string(), Utils::pixelTypeName(desc.pixelType)));
		// A single header describes all frames, so each must match the descriptor of the first.
		for (int f = 1; f < set.size(); ++f)
		{
			if (set.get(f)->descriptor() != desc)
				return IoStatus::failure(
				    metaImageIOCategory, fmt::format("Cannot write \"{}\": the frames differ in size or type", path.string()));
		}

		const GridGeometry geometry = GridGeometry::fromFrameMatrix(set.matrix(0), desc);
		MetaImageHeader h;
		// A 2-D header holds no third axis: a single slice keeps a 3-D header where its pose or its
		// thickness (the spacing across it) would be lost.
		const bool flat = desc.slices == 1 && geometry.isPlanar() && desc.spacing.z() == 1.0;
		// Several frames need the fourth axis even if each is a flat slice: 5 frames of 512 x 512
		// give DimSize 512 512 1 5.
		h.dimensions = set.size() > 1 ? 4 : flat ? 2 : 3;
		const std::array<std::int64_t, 4> size = {desc.width, desc.height, desc.slices, set.size()};
		const int n = h.dimensions;
		h.size.assign(size.begin(), size.begin() + n);
		h.elementType = int(desc.pixelType);
		h.channels = desc.channels;
		h.spacing.assign(std::size_t(n), 1.0);
		h.offset.assign(std::size_t(n), 0.0);
		h.direction.assign(std::size_t(n * n), 0.0);
		for (int axis = 0; axis < n; ++axis)
		{
			if (axis < 3)
			{
				h.spacing[std::size_t(axis)] = desc.spacing[axis];
				h.offset[std::size_t(axis)] = geometry.origin[axis];
			}
			// The fourth axis gets a unit vector of its own and no share in space, as parse()
			// demands of a 4-D matrix.
			for (int row = 0; row < n; ++row)
				h.direction[std::size_t(axis * n + row)] =
				    (axis < 3 && row < 3) ? geometry.direction(row, axis) : (axis == row ? 1.0 : 0.0);
		}
		h.valueShift = desc.shift;
		h.valueScale = desc.scale;
		h.bigEndian = options.bigEndian;
		h.compressed = options.compress;
		for (const auto& [modality, name] : modalityNames)
			if (set.modality() == modality)
				h.modality = name;

		// Element data of all frames, in the file's byte order.
		const std::size_t frameBytes = desc.byteSize();
		std::vector<char> data(frameBytes * std::size_t(set.size()));
		for (int f = 0; f < set.size(); ++f)
		{
			const MemImage* mem = set.mem(f);
			if (!mem)
				return IoStatus::failure(
				    metaImageIOCategory, fmt::format("Cannot write \"{}\": frame {} has no image data", path.string(), f));
			std::memcpy(data.data() + std::size_t(f) * frameBytes, mem->pointer(), frameBytes);
		}
		const std::size_t typeSize = desc.typeSize();
		// Swaps only if the requested order differs from the machine's; single-byte types have no
		// order. Each element is reversed by itself, so a 16-bit value stored as 34 12 becomes 12
		// 34.
		if (options.bigEndian != (std::endian::native == std::endian::big) && typeSize > 1)
			for (std::size_t i = 0; i < data.size(); i += typeSize)
				std::reverse(data.begin() + std::ptrdiff_t(i), data.begin() + std::ptrdiff_t(i + typeSize));
		if (options.compress)
		{
			// packedSize goes into compress2 as the buffer's capacity and comes back as the length
			// used, hence the resize afterwards.
			uLongf packedSize = compressBound(uLong(data.size()));
			std::vector<char> packed(packedSize);
			if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
			              reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
			              Z_DEFAULT_COMPRESSION) != Z_OK)
				return IoStatus::failure(metaImageIOCategory, fmt::format("Cannot compress the data of \"{}\"", path.string()));
			packed.resize(packedSize);
			data = std::move(packed);
			h.compressedSize = std::int64_t(packedSize);
		}

		const std::string extension = String::toLower(path.extension().string());
		if (extension == ".mhd")
		{
			std::filesystem::path dataPath = path;
			dataPath.replace_extension(options.compress ? ".zraw" : ".raw");
			// The header names the file without its folder, because readers look for it relative
			// to the header.
			h.dataFile = dataPath.filename().string();
			if (const std::string problem = dataFileNameProblem(h.dataFile); !problem.empty())
				return IoStatus::failure(metaImageIOCategory,
				                         fmt::format("Cannot write \"{}\": its data file name \"{}\" {}", path.string(),
				                                     h.dataFile, problem));
			const std::string text = h.format();
			// The data file and its header replace earlier ones together or not at all: a header
			// that fails after its data file would leave another header's data in its place.
			const AtomicFileContent pair[] = {{dataPath, {std::span<const char>(data)}},
			                                  {path, {std::span<const char>(text)}}};
			return saveFilesAtomically(pair, metaImageIOCategory);
		}
		h.dataFile = "LOCAL";
		const std::string text = h.format();
		// The text ends with the newline of the ElementDataFile line, so the data start at the
		// offset that parse() reports.
		return saveFileAtomically(path, {text, data}, metaImageIOCategory);
	}
} // namespace Quorvane
