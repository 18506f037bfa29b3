#include "sdk/lib/io/MetaImageHeader.h"

#include "sdk/core/StringUtils.h"

#include <Eigen/Dense>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace Quorvane
{
	namespace
	{
		constexpr std::string_view metaImageHeaderCategory = "MetaImageIO";
		/// A header line longer than this is not a header (guards against scanning binary data).
		constexpr std::size_t maxLineLength = 64 * 1024;
		/// How far a TransformMatrix column's length may differ from 1: text rounding of its values
		/// (five significant digits or more), and across 1000 voxels less than a tenth of a voxel.
		constexpr double maxDirectionLengthError = 1e-4;

		struct TypeEntry
		{
			std::string_view name;
			int glType;
			int size;
		};

		constexpr std::array<TypeEntry, 8> typeTable = {{
		    {"MET_CHAR", 5120, 1},
		    {"MET_UCHAR", 5121, 1},
		    {"MET_SHORT", 5122, 2},
		    {"MET_USHORT", 5123, 2},
		    {"MET_INT", 5124, 4},
		    {"MET_UINT", 5125, 4},
		    {"MET_FLOAT", 5126, 4},
		    {"MET_DOUBLE", 5130, 8},
		}};

		std::string_view trim(std::string_view s)
		{
			const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
			while (!s.empty() && isSpace(s.front()))
				s.remove_prefix(1);
			while (!s.empty() && isSpace(s.back()))
				s.remove_suffix(1);
			return s;
		}

		std::vector<std::string_view> splitWords(std::string_view s)
		{
			std::vector<std::string_view> words;
			std::size_t i = 0;
			while (i < s.size())
			{
				while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
					++i;
				const std::size_t start = i;
				while (i < s.size() && s[i] != ' ' && s[i] != '\t')
					++i;
				if (i > start)
					words.push_back(s.substr(start, i - start));
			}
			return words;
		}

		template <typename T> bool parseNumber(std::string_view word, T& out)
		{
			const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
			if (ec != std::errc() || end != word.data() + word.size())
				return false;
			if constexpr (std::is_floating_point_v<T>)
				return std::isfinite(out);
			return true;
		}

		template <typename T> bool parseNumbers(std::string_view value, std::vector<T>& out)
		{
			out.clear();
			for (std::string_view w : splitWords(value))
			{
				T v{};
				if (!parseNumber(w, v))
					return false;
				out.push_back(v);
			}
			return !out.empty();
		}

		bool parseBool(std::string_view value, bool& out)
		{
			const std::string lower = String::toLower(value);
			if (lower == "true" || lower == "1")
				out = true;
			else if (lower == "false" || lower == "0")
				out = false;
			else
				return false;
			return true;
		}

		bool isPrintableLine(std::string_view line)
		{
			return std::all_of(line.begin(), line.end(),
			                   [](char c)
			                   {
				                   const auto u = static_cast<unsigned char>(c);
				                   return u >= 0x20 || c == '\t' || c == '\r';
			                   });
		}

		/// Finds the next line starting at `pos`; returns false at the end of the content.
		bool nextLine(std::string_view content, std::size_t& pos, std::string_view& line)
		{
			if (pos >= content.size())
				return false;
			const std::size_t limit = std::min(content.size(), pos + maxLineLength);
			std::size_t end = content.find('\n', pos);
			if (end == std::string_view::npos || end > limit)
				end = (limit == content.size()) ? content.size() : limit;
			line = content.substr(pos, end - pos);
			pos = (end < content.size() && content[end] == '\n') ? end + 1 : end;
			return true;
		}

		/// The keys the parser reads, each with the first name of its group: the names of one group
		/// (Offset, Position and Origin, ...) set the same field.
		constexpr std::array<std::pair<std::string_view, std::string_view>, 23> knownKeys = {{
		    {"ObjectType", "ObjectType"},
		    {"NDims", "NDims"},
		    {"DimSize", "DimSize"},
		    {"ElementType", "ElementType"},
		    {"ElementNumberOfChannels", "ElementNumberOfChannels"},
		    {"ElementSpacing", "ElementSpacing"},
		    {"ElementSize", "ElementSize"},
		    {"Offset", "Offset"},
		    {"Position", "Offset"},
		    {"Origin", "Offset"},
		    {"TransformMatrix", "TransformMatrix"},
		    {"Orientation", "TransformMatrix"},
		    {"Rotation", "TransformMatrix"},
		    {"BinaryData", "BinaryData"},
		    {"BinaryDataByteOrderMSB", "BinaryDataByteOrderMSB"},
		    {"ElementByteOrderMSB", "BinaryDataByteOrderMSB"},
		    {"CompressedData", "CompressedData"},
		    {"CompressedDataSize", "CompressedDataSize"},
		    {"HeaderSize", "HeaderSize"},
		    {"ValueShift", "ValueShift"},
		    {"ValueScale", "ValueScale"},
		    {"Modality", "Modality"},
		    {"ElementDataFile", "ElementDataFile"},
		}};

		/// The known key `key` is written as, ignoring case; empty when there is none.
		std::string_view knownKeyIgnoringCase(std::string_view key)
		{
			const std::string lower = String::toLower(key);
			for (const auto& [name, group] : knownKeys)
				if (String::toLower(name) == lower)
					return name;
			return {};
		}

		/// The group of a known key; empty for others.
		std::string_view keyGroup(std::string_view key)
		{
			for (const auto& [name, group] : knownKeys)
				if (name == key)
					return group;
			return {};
		}

		/// Whether two values of a key say the same: the same words, numbers compared as numbers.
		bool sameHeaderValue(std::string_view a, std::string_view b)
		{
			const std::vector<std::string_view> wordsA = splitWords(a), wordsB = splitWords(b);
			if (wordsA.size() != wordsB.size())
				return false;
			for (std::size_t i = 0; i < wordsA.size(); ++i)
			{
				double x = 0.0, y = 0.0;
				if (wordsA[i] != wordsB[i] && !(parseNumber(wordsA[i], x) && parseNumber(wordsB[i], y) && x == y))
					return false;
			}
			return true;
		}

		/// Whether an ElementDataFile value is a file name pattern ("slice%03d.raw 1 40 1"): a name
		/// with a '%' followed by whole numbers.
		bool isDataFilePattern(const std::vector<std::string_view>& words)
		{
			if (words.size() < 2 || words.front().find('%') == std::string_view::npos)
				return false;
			return std::all_of(words.begin() + 1, words.end(),
			                   [](std::string_view w)
			                   {
				                   long long number = 0;
				                   return parseNumber(w, number);
			                   });
		}

		std::string formatNumbers(const std::vector<double>& values)
		{
			std::string s;
			for (std::size_t i = 0; i < values.size(); ++i)
				s += (i ? " " : "") + fmt::format("{}", values[i]);
			return s;
		}
	} // namespace

	int MetaImageHeader::elementTypeFromName(std::string_view name)
	{
		constexpr std::string_view arraySuffix = "_ARRAY";
		if (name.size() > arraySuffix.size() && name.substr(name.size() - arraySuffix.size()) == arraySuffix)
			name.remove_suffix(arraySuffix.size());
		for (const TypeEntry& e : typeTable)
			if (e.name == name)
				return e.glType;
		return 0;
	}

	std::string_view MetaImageHeader::elementTypeName(int glType)
	{
		for (const TypeEntry& e : typeTable)
			if (e.glType == glType)
				return e.name;
		return {};
	}

	int MetaImageHeader::elementTypeSize(int glType)
	{
		for (const TypeEntry& e : typeTable)
			if (e.glType == glType)
				return e.size;
		return 0;
	}

	std::int64_t MetaImageHeader::elementCount() const
	{
		std::int64_t n = 1;
		for (std::int64_t s : size)
			n *= s;
		return n;
	}

	std::int64_t MetaImageHeader::byteSize() const
	{
		return elementCount() * channels * elementSize();
	}

	int MetaImageHeader::elementSize() const
	{
		return elementTypeSize(elementType);
	}

	IoResult<MetaImageHeader> MetaImageHeader::parse(std::string_view content, std::size_t& dataOffset)
	{
		using Result = IoResult<MetaImageHeader>;
		MetaImageHeader h;
		h.dataFile.clear();
		bool haveDims = false, haveSpacing = false;
		std::vector<double> elementSize;
		std::size_t pos = 0;
		std::string_view line;
		int lineNumber = 0;
		/// The value and line each key group was first given in.
		std::vector<std::tuple<std::string_view, std::string_view, int>> given;

		while (nextLine(content, pos, line))
		{
			++lineNumber;
			if (!isPrintableLine(line))
				return Result::failure(metaImageHeaderCategory,
				                       fmt::format("Not a MetaImage header: binary data in line {}", lineNumber));
			const std::string_view trimmed = trim(line);
			if (trimmed.empty())
				continue;
			const std::size_t eq = trimmed.find('=');
			if (eq == std::string_view::npos)
				return Result::failure(metaImageHeaderCategory, fmt::format("Malformed MetaImage header: line {} has no '=': \"{}\"",
				                                             lineNumber, trimmed.substr(0, 80)));
			const std::string_view key = trim(trimmed.substr(0, eq));
			const std::string_view value = trim(trimmed.substr(eq + 1));
			// Keys are matched exactly; one written in another case would be passed over as a field
			// of no meaning, and the image read without it.
			if (const std::string_view known = knownKeyIgnoringCase(key); !known.empty() && known != key)
				return Result::failure(metaImageHeaderCategory,
				                       fmt::format("Malformed MetaImage header: \"{}\" in line {} is not a MetaImage key "
				                                   "(keys are written as \"{}\")",
				                                   key.substr(0, 80), lineNumber, known));
			// A field given twice says two things unless both values agree.
			if (const std::string_view group = keyGroup(key); !group.empty())
			{
				const auto earlier = std::find_if(given.begin(), given.end(),
				                                  [&](const auto& g) { return std::get<0>(g) == group; });
				if (earlier == given.end())
					given.emplace_back(group, value, lineNumber);
				else if (!sameHeaderValue(std::get<1>(*earlier), value))
					return Result::failure(
					    metaImageHeaderCategory,
					    fmt::format("Malformed MetaImage header: {} is given twice with different values (\"{}\" in "
					                "line {}, \"{}\" in line {})",
					                group, std::get<1>(*earlier).substr(0, 80), std::get<2>(*earlier),
					                value.substr(0, 80), lineNumber));
			}
			const auto bad = [&](std::string_view what)
			{
				return Result::failure(metaImageHeaderCategory, fmt::format("Malformed MetaImage header: {} \"{}\" in line {}", what,
				                                             value.substr(0, 80), lineNumber));
			};

			if (key == "ObjectType")
			{
				if (value != "Image")
					return Result::failure(
					    metaImageHeaderCategory, fmt::format("MetaImage object type \"{}\" is not an image", value.substr(0, 80)));
			}
			else if (key == "NDims")
			{
				if (!parseNumber(value, h.dimensions) || h.dimensions < 1 || h.dimensions > 4)
					return Result::failure(
					    metaImageHeaderCategory, fmt::format("MetaImage NDims \"{}\" is not supported (1 to 4)", value.substr(0, 80)));
				haveDims = true;
			}
			else if (key == "DimSize")
			{
				if (!parseNumbers(value, h.size))
					return bad("invalid DimSize");
			}
			else if (key == "ElementType")
			{
				h.elementType = elementTypeFromName(value);
				if (h.elementType == 0)
					return Result::failure(
					    metaImageHeaderCategory, fmt::format("MetaImage element type \"{}\" is not supported", value.substr(0, 80)));
			}
			else if (key == "ElementNumberOfChannels")
			{
				if (!parseNumber(value, h.channels) || h.channels < 1 || h.channels > maxChannels)
					return bad("invalid ElementNumberOfChannels");
			}
			else if (key == "ElementSpacing")
			{
				if (!parseNumbers(value, h.spacing))
					return bad("invalid ElementSpacing");
				haveSpacing = true;
			}
			else if (key == "ElementSize")
			{
				if (!parseNumbers(value, elementSize))
					return bad("invalid ElementSize");
			}
			else if (key == "Offset" || key == "Position" || key == "Origin")
			{
				if (!parseNumbers(value, h.offset))
					return bad("invalid " + std::string(key));
			}
			else if (key == "TransformMatrix" || key == "Orientation" || key == "Rotation")
			{
				if (!parseNumbers(value, h.direction))
					return bad("invalid " + std::string(key));
			}
			else if (key == "BinaryData")
			{
				bool binary = true;
				if (!parseBool(value, binary))
					return bad("invalid BinaryData");
				if (!binary)
					return Result::failure(metaImageHeaderCategory, "MetaImage files with text (non-binary) data are not supported");
			}
			else if (key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB")
			{
				if (!parseBool(value, h.bigEndian))
					return bad("invalid " + std::string(key));
			}
			else if (key == "CompressedData")
			{
				if (!parseBool(value, h.compressed))
					return bad("invalid CompressedData");
			}
			else if (key == "CompressedDataSize")
			{
				if (!parseNumber(value, h.compressedSize) || h.compressedSize < 0)
					return bad("invalid CompressedDataSize");
			}
			else if (key == "HeaderSize")
			{
				if (!parseNumber(value, h.headerSize) || h.headerSize < -1)
					return bad("invalid HeaderSize");
			}
			else if (key == "ValueShift")
			{
				if (!parseNumber(value, h.valueShift))
					return bad("invalid ValueShift");
			}
			else if (key == "ValueScale")
			{
				if (!parseNumber(value, h.valueScale) || h.valueScale == 0.0)
					return bad("invalid ValueScale");
				// True values are stored values divided by the scale: a scale so small that its
				// inverse overflows would make every stored value but 0 infinite.
				if (!std::isfinite(1.0 / h.valueScale))
					return Result::failure(metaImageHeaderCategory,
					                       fmt::format("MetaImage ValueScale {} has no finite inverse: true values "
					                                   "(stored values divided by it) would be infinite",
					                                   h.valueScale));
			}
			else if (key == "Modality")
				h.modality = std::string(value);
			else if (key == "ElementDataFile")
			{
				if (value.empty())
					return bad("empty ElementDataFile");
				const std::vector<std::string_view> words = splitWords(value);
				if (words.front() == "LIST")
				{
					h.dataFile = "LIST";
					if (words.size() > 1)
					{
						std::string_view d = words[1];
						if (!d.empty() && (d.back() == 'D' || d.back() == 'd'))
							d.remove_suffix(1);
						if (!parseNumber(d, h.listFileDimensions) || h.listFileDimensions < 1)
							return bad("invalid LIST dimension");
					}
					while (nextLine(content, pos, line))
					{
						if (!isPrintableLine(line))
							return Result::failure(metaImageHeaderCategory,
							                       "Malformed MetaImage header: binary data in the file list");
						const std::string_view name = trim(line);
						if (!name.empty())
							h.listFiles.emplace_back(name);
					}
					if (h.listFiles.empty())
						return Result::failure(metaImageHeaderCategory, "MetaImage header lists no data files");
				}
				else if (String::toLower(value) == "local")
					h.dataFile = "LOCAL";
				else if (isDataFilePattern(words))
					return Result::failure(
					    metaImageHeaderCategory,
					    fmt::format("MetaImage data file pattern \"{}\" is not read: name the data files after "
					                "\"ElementDataFile = LIST\", one per line",
					                value.substr(0, 80)));
				else
					h.dataFile = std::string(value);
				break;
			}
			// Other fields (CenterOfRotation, AnatomicalOrientation, ElementMin, ...) carry nothing
			// that the image model keeps.
		}

		if (h.dataFile.empty())
			return Result::failure(metaImageHeaderCategory, "Malformed MetaImage header: no ElementDataFile line (truncated file?)");
		if (!haveDims)
			return Result::failure(metaImageHeaderCategory, "Malformed MetaImage header: NDims is missing");
		if (h.elementType == 0)
			return Result::failure(metaImageHeaderCategory, "Malformed MetaImage header: ElementType is missing");
		const auto n = static_cast<std::size_t>(h.dimensions);
		if (h.size.size() != n)
			return Result::failure(
			    metaImageHeaderCategory,
			    fmt::format("Malformed MetaImage header: DimSize has {} values for {} dimensions", h.size.size(), n));

		// Sizes, checked against overflow before anything is multiplied.
		std::int64_t bytes = std::int64_t(h.channels) * h.elementSize();
		for (std::int64_t s : h.size)
		{
			if (s < 1 || s > std::numeric_limits<std::int32_t>::max())
				return Result::failure(metaImageHeaderCategory, fmt::format("MetaImage DimSize {} is out of range", s));
			if (bytes > maxByteSize / s)
				return Result::failure(metaImageHeaderCategory, "MetaImage image is too large (DimSize describes more than 1 TiB)");
			bytes *= s;
		}

		// One value per axis: a value more says something about an axis the image does not have
		// (a header of another NDims), and would be passed over.
		const auto countProblem = [&](std::string_view key, std::size_t count)
		{
			return Result::failure(metaImageHeaderCategory,
			                       fmt::format("Malformed MetaImage header: {} has {} values for {} dimensions", key,
			                                   count, n));
		};
		if (!haveSpacing && !elementSize.empty())
		{
			if (elementSize.size() != n)
				return countProblem("ElementSize", elementSize.size());
			h.spacing = elementSize;
		}
		if (h.spacing.empty())
			h.spacing.assign(n, 1.0);
		if (h.spacing.size() != n)
			return countProblem("ElementSpacing", h.spacing.size());
		if (h.offset.empty())
			h.offset.assign(n, 0.0);
		if (h.offset.size() != n)
			return countProblem("Offset", h.offset.size());

		if (h.direction.empty())
		{
			h.direction.assign(n * n, 0.0);
			for (std::size_t i = 0; i < n; ++i)
				h.direction[i * n + i] = 1.0;
		}
		if (h.direction.size() != n * n)
			return Result::failure(
			    metaImageHeaderCategory, fmt::format("Malformed MetaImage header: TransformMatrix has {} values for {} dimensions",
			                          h.direction.size(), n));
		const Eigen::Map<const Eigen::MatrixXd> dir(h.direction.data(), Eigen::Index(n), Eigen::Index(n));
		// The matrix holds one unit vector per spatial axis, the voxel size is ElementSpacing: a
		// longer or shorter column would step through the world other than the spacing says.
		const auto spatial = Eigen::Index(std::min<std::size_t>(n, 3));
		for (Eigen::Index axis = 0; axis < spatial; ++axis)
		{
			const double length = dir.col(axis).head(spatial).norm();
			if (!(std::abs(length - 1.0) <= maxDirectionLengthError))
				return Result::failure(
				    metaImageHeaderCategory,
				    fmt::format("MetaImage TransformMatrix column {} has length {}, not 1: it must be the unit vector of "
				                "axis {} (the voxel size belongs in ElementSpacing)",
				                axis + 1, length, axis + 1));
		}
		if (!(std::abs(dir.determinant()) > 1e-6))
			return Result::failure(metaImageHeaderCategory, "MetaImage TransformMatrix is singular");
		// The frames of a 4-D image share the placement of the spatial axes.
		if (!(std::abs(dir.topLeftCorner(spatial, spatial).determinant()) > 1e-6))
			return Result::failure(metaImageHeaderCategory, "MetaImage TransformMatrix is singular in its spatial axes");
		// A spatial axis that also steps in the fourth, or a fourth axis that steps in space, would
		// place each frame elsewhere: the frames of a 4-D image share one placement.
		if (n == 4)
			for (Eigen::Index i = 0; i < 3; ++i)
				if (!(std::abs(dir(3, i)) <= maxDirectionLengthError) || !(std::abs(dir(i, 3)) <= maxDirectionLengthError))
					return Result::failure(metaImageHeaderCategory,
					                       "MetaImage TransformMatrix mixes the fourth axis (the frames) with space: "
					                       "the frames of an image share one placement");

		// A negative spacing flips its axis: keep spacing positive and carry the flip in the direction.
		for (std::size_t axis = 0; axis < n; ++axis)
		{
			if (h.spacing[axis] == 0.0)
				return Result::failure(metaImageHeaderCategory, "MetaImage ElementSpacing must not be zero");
			if (h.spacing[axis] < 0.0)
			{
				h.spacing[axis] = -h.spacing[axis];
				for (std::size_t row = 0; row < n; ++row)
					h.direction[axis * n + row] = -h.direction[axis * n + row];
			}
		}

		// Each file of a LIST holds one piece of LIST's dimension (NDims - 1 when not given): a slice
		// of a volume, a volume of a 4-D image. The list names one file per piece.
		if (h.dataFile == "LIST")
		{
			const int pieceDimensions = h.listFileDimensions > 0 ? h.listFileDimensions : h.dimensions - 1;
			if (pieceDimensions > h.dimensions)
				return Result::failure(metaImageHeaderCategory,
				                       fmt::format("MetaImage file list of {}-D pieces for an image of {} dimensions",
				                                   pieceDimensions, h.dimensions));
			std::int64_t pieces = 1;
			for (std::size_t axis = std::size_t(pieceDimensions); axis < n; ++axis)
				pieces *= h.size[axis];
			if (std::int64_t(h.listFiles.size()) != pieces)
				return Result::failure(metaImageHeaderCategory,
				                       fmt::format("MetaImage file list names {} files, but DimSize holds {} pieces of "
				                                   "{} dimensions (one file each)",
				                                   h.listFiles.size(), pieces, pieceDimensions));
		}
		if (h.compressed && h.dataFile == "LIST")
			return Result::failure(metaImageHeaderCategory, "Compressed MetaImage data split over a file list is not supported");
		// HeaderSize skips the header of a separate data file. For data after the text header its
		// meaning differs between readers (bytes after the text, or from the start of the file);
		// -1 (the data end the file) means the same for all.
		if (h.dataFile == "LOCAL" && h.headerSize > 0)
			return Result::failure(metaImageHeaderCategory,
			                       fmt::format("MetaImage HeaderSize {} is given for data that follow the header "
			                                   "(ElementDataFile = LOCAL): only -1 or 0 is read there",
			                                   h.headerSize));
		// Compressed data at the end of a file start CompressedDataSize bytes before it.
		if (h.compressed && h.headerSize == -1 && h.compressedSize < 0)
			return Result::failure(metaImageHeaderCategory,
			                       "MetaImage HeaderSize -1 (data at the end of the file) for compressed data needs "
			                       "CompressedDataSize");

		dataOffset = pos;
		return h;
	}

	std::string MetaImageHeader::format() const
	{
		std::string s = "ObjectType = Image\n";
		s += fmt::format("NDims = {}\n", dimensions);
		s += "BinaryData = True\n";
		s += fmt::format("BinaryDataByteOrderMSB = {}\n", bigEndian ? "True" : "False");
		s += fmt::format("CompressedData = {}\n", compressed ? "True" : "False");
		if (compressed && compressedSize >= 0)
			s += fmt::format("CompressedDataSize = {}\n", compressedSize);
		s += "TransformMatrix = " + formatNumbers(direction) + "\n";
		s += "Offset = " + formatNumbers(offset) + "\n";
		s += "ElementSpacing = " + formatNumbers(spacing) + "\n";
		std::string dims;
		for (std::size_t i = 0; i < size.size(); ++i)
			dims += (i ? " " : "") + std::to_string(size[i]);
		s += "DimSize = " + dims + "\n";
		if (!modality.empty())
			s += "Modality = " + modality + "\n";
		if (valueShift != 0.0 || valueScale != 1.0)
			s += fmt::format("ValueShift = {}\nValueScale = {}\n", valueShift, valueScale);
		if (channels != 1)
			s += fmt::format("ElementNumberOfChannels = {}\n", channels);
		s += fmt::format("ElementType = {}\n", elementTypeName(elementType));
		s += "ElementDataFile = " + dataFile + "\n";
		for (const std::string& f : listFiles)
			s += f + "\n";
		return s;
	}
} // namespace Quorvane
