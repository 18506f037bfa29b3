#include "sdk/lib/io/NiftiHeaderCheck.h"

#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/GzipDamage.h"

#include <Eigen/Dense>
#include <fmt/format.h>
#include <nifti2_io.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

namespace Quorvane
{
	namespace
	{
		constexpr int version1HeaderSize = 348;
		constexpr int version2HeaderSize = 540;
		/// Header plus the four bytes of the extension flag: the first byte data may start at.
		constexpr std::int64_t version1DataStart = 352;
		constexpr std::int64_t version2DataStart = 544;
		/// The magic of a single file (header and image together) and of the header of a
		/// header/image pair, for either version.
		constexpr std::string_view version1SingleMagic{"n+1\0", 4};
		constexpr std::string_view version1PairMagic{"ni1\0", 4};
		constexpr std::string_view version2SingleMagic{"n+2\0", 4};
		constexpr std::string_view version2PairMagic{"ni2\0", 4};
		/// The four bytes after a NIfTI-2 magic, which a line-end conversion would change; the
		/// widespread library (and so many files) leaves them zero.
		constexpr std::string_view version2LineEnds{"\r\n\032\n", 4};
		constexpr std::string_view version2NoLineEnds{"\0\0\0\0", 4};
		/// The transform codes the format defines: unknown, scanner, aligned, Talairach, MNI 152 and
		/// another template.
		constexpr int highestTransformCode = 5;
		/// The spatial unit codes the format defines: unknown, metre, millimetre, micron.
		constexpr int highestSpaceUnitCode = 3;
		/// How far b*b + c*c + d*d of a qform may exceed 1: three times the rounding of a float, as
		/// b, c and d stored as floats (each within half a float step) can give for a unit quaternion.
		constexpr double quaternionExcess = 3.0 * double(std::numeric_limits<float>::epsilon());

		/// Reads fields of a header stored in either byte order.
		class RawHeader
		{
		public:
			RawHeader(std::span<const unsigned char> bytes, bool swapped) : m_bytes(bytes), m_swapped(swapped) {}

			template <typename T> T at(std::size_t offset) const
			{
				std::array<unsigned char, sizeof(T)> raw{};
				std::memcpy(raw.data(), m_bytes.data() + offset, sizeof(T));
				if (m_swapped)
					std::reverse(raw.begin(), raw.end());
				return std::bit_cast<T>(raw);
			}

			/// `length` bytes from `offset` on, as stored (byte order does not apply to text).
			std::string_view text(std::size_t offset, std::size_t length) const
			{
				return {reinterpret_cast<const char*>(m_bytes.data() + offset), length};
			}

		private:
			std::span<const unsigned char> m_bytes;
			bool m_swapped;
		};

		/// The fields the checks need, the same for both versions.
		struct Fields
		{
			std::int64_t headerBytes = 0;
			std::int64_t dataStart = 0;
			std::int64_t dims = 0;
			std::array<std::int64_t, 8> dim{};
			int datatype = 0;
			int bitpix = 0;
			double voxOffset = 0.0;
			double sclSlope = 0.0, sclInter = 0.0;
			std::array<double, 4> pixdim{};
			int qformCode = 0, sformCode = 0;
			/// The unit code of the spatial axes (the low three bits of xyzt_units).
			int spaceUnits = 0;
			std::array<double, 6> quaternion{}; // b, c, d and the offset x, y, z
			Eigen::Matrix<double, 3, 4> sform = Eigen::Matrix<double, 3, 4>::Zero();
			int version = 1;
			std::string_view magic, singleMagic, pairMagic;
			/// NIfTI-2 only: the line-end check after the magic.
			std::string_view lineEnds;

			/// A real field for a message, as the header stores it: NIfTI-1 holds floats, NIfTI-2
			/// doubles.
			std::string text(double field) const
			{
				return version == 1 ? String::number(float(field)) : String::number(field);
			}
		};

		Fields version1(const RawHeader& h)
		{
			Fields f;
			f.headerBytes = version1HeaderSize;
			f.dataStart = version1DataStart;
			f.dims = h.at<std::int16_t>(40);
			for (std::size_t i = 0; i < 8; ++i)
				f.dim[i] = h.at<std::int16_t>(40 + 2 * i);
			f.datatype = h.at<std::int16_t>(70);
			f.bitpix = h.at<std::int16_t>(72);
			f.sclSlope = h.at<float>(112);
			f.sclInter = h.at<float>(116);
			for (int i = 0; i < 4; ++i)
				f.pixdim[std::size_t(i)] = h.at<float>(76 + 4 * std::size_t(i));
			f.voxOffset = h.at<float>(108);
			f.qformCode = h.at<std::int16_t>(252);
			f.sformCode = h.at<std::int16_t>(254);
			f.spaceUnits = h.at<std::uint8_t>(123) & 0x07;
			for (int i = 0; i < 6; ++i)
				f.quaternion[std::size_t(i)] = h.at<float>(256 + 4 * std::size_t(i));
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 4; ++c)
					f.sform(r, c) = h.at<float>(280 + 16 * std::size_t(r) + 4 * std::size_t(c));
			f.magic = h.text(344, version1SingleMagic.size());
			f.singleMagic = version1SingleMagic;
			f.pairMagic = version1PairMagic;
			return f;
		}

		Fields version2(const RawHeader& h)
		{
			Fields f;
			f.headerBytes = version2HeaderSize;
			f.dataStart = version2DataStart;
			f.version = 2;
			f.magic = h.text(4, version2SingleMagic.size());
			f.lineEnds = h.text(8, version2LineEnds.size());
			f.singleMagic = version2SingleMagic;
			f.pairMagic = version2PairMagic;
			f.dims = h.at<std::int64_t>(16);
			for (std::size_t i = 0; i < 8; ++i)
				f.dim[i] = h.at<std::int64_t>(16 + 8 * i);
			f.datatype = h.at<std::int16_t>(12);
			f.bitpix = h.at<std::int16_t>(14);
			f.sclSlope = h.at<double>(176);
			f.sclInter = h.at<double>(184);
			for (int i = 0; i < 4; ++i)
				f.pixdim[std::size_t(i)] = h.at<double>(104 + 8 * std::size_t(i));
			f.voxOffset = double(h.at<std::int64_t>(168));
			f.qformCode = h.at<std::int32_t>(344);
			f.sformCode = h.at<std::int32_t>(348);
			f.spaceUnits = h.at<std::int32_t>(500) & 0x07;
			for (int i = 0; i < 6; ++i)
				f.quaternion[std::size_t(i)] = h.at<double>(352 + 8 * std::size_t(i));
			for (int r = 0; r < 3; ++r)
				for (int c = 0; c < 4; ++c)
					f.sform(r, c) = h.at<double>(400 + 32 * std::size_t(r) + 8 * std::size_t(c));
			return f;
		}

		bool allFinite(std::span<const double> values)
		{
			return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
		}

		/// Whether the three columns span space: none is zero and they are not (nearly) coplanar.
		bool invertible(const Eigen::Matrix3d& axes)
		{
			const double scale = axes.col(0).norm() * axes.col(1).norm() * axes.col(2).norm();
			return scale > 0.0 && std::isfinite(scale) && std::abs(axes.determinant()) > 1e-6 * scale;
		}

		/// Bytes as C-style text, for a message: printable ASCII as is, others as escapes.
		std::string escaped(std::string_view bytes)
		{
			std::string text;
			for (const char c : bytes)
			{
				const auto u = static_cast<unsigned char>(c);
				if (c == '\\' || c == '"')
					text += fmt::format("\\{}", c);
				else if (u >= 0x20 && u < 0x7f)
					text += c;
				else if (c == '\0')
					text += "\\0";
				else
					text += fmt::format("\\x{:02x}", u);
			}
			return text;
		}

		/// Empty when the magic is the single-file one (for NIfTI-2 followed by its line-end check,
		/// or by zeros). Any other magic is refused: the header of a pair has its image in another
		/// file, and a damaged magic would make the library read the header as the older format
		/// before NIfTI, without value scaling and transforms.
		std::string magicProblem(const Fields& f)
		{
			if (f.magic == f.pairMagic)
				return fmt::format("its magic \"{}\" is that of a header whose image lies in a separate file, which "
				                   "is not read (only single NIfTI files, magic \"{}\")",
				                   escaped(f.magic), escaped(f.singleMagic));
			if (f.magic != f.singleMagic)
				return fmt::format("its magic is \"{}\", not the NIfTI-{} magic \"{}\"", escaped(f.magic), f.version,
				                   escaped(f.singleMagic));
			if (f.version == 2 && f.lineEnds != version2LineEnds && f.lineEnds != version2NoLineEnds)
				return fmt::format("its line-end check after the magic is \"{}\", not \"{}\": the file was changed "
				                   "by a line-end conversion or otherwise damaged",
				                   escaped(f.lineEnds), escaped(version2LineEnds));
			return {};
		}

		/// `fileBytes` is the size of the file, `compressed` whether it is gzip data.
		std::string check(const Fields& f, std::int64_t fileBytes, bool compressed)
		{
			if (std::string problem = magicProblem(f); !problem.empty())
				return problem;
			if (f.dims < 1 || f.dims > 7)
				return fmt::format("dim[0] is {}, not a dimension count from 1 to 7", f.dims);
			for (std::int64_t i = 1; i <= f.dims; ++i)
				if (f.dim[std::size_t(i)] < 1)
					return fmt::format("dim[{}] is {}, not a size", i, f.dim[std::size_t(i)]);
			if (!nifti_is_valid_datatype(f.datatype))
				return fmt::format("{} is not a NIfTI data type", f.datatype);
			int bytesPerVoxel = 0, swapSize = 0;
			nifti_datatype_sizes(f.datatype, &bytesPerVoxel, &swapSize);
			if (f.bitpix != 8 * bytesPerVoxel)
				return fmt::format("bitpix is {}, but data type {} has {} bits per voxel", f.bitpix, f.datatype,
				                   8 * bytesPerVoxel);
			if (!(f.voxOffset >= double(f.dataStart)))
				return fmt::format("the data offset (vox_offset) is {}, inside the header (at least {})",
				                   f.text(f.voxOffset), f.dataStart);
			// Deflate cannot expand data by more than about a factor of 1032.
			const double limit = compressed ? double(fileBytes) * 1032.0 + 1024.0 : double(fileBytes);
			if (!(f.voxOffset <= limit) || f.voxOffset != std::floor(f.voxOffset))
				return fmt::format("the data offset (vox_offset) is {}, not a byte of this {}-byte file",
				                   f.text(f.voxOffset), fileBytes);
			if (!std::isfinite(f.sclSlope) || (f.sclSlope != 0.0 && (!std::isfinite(f.sclInter) ||
			                                                          !std::isfinite(1.0 / f.sclSlope))))
				return fmt::format("the value scaling (scl_slope {}, scl_inter {}) is not finite", f.text(f.sclSlope),
				                   f.text(f.sclInter));
			// The library uses a transform of any positive code and ignores a negative one; a code the
			// format does not define says nothing about what the transform holds.
			for (const auto& [name, code] : {std::pair{"qform_code", f.qformCode}, std::pair{"sform_code", f.sformCode}})
				if (code < 0 || code > highestTransformCode)
					return fmt::format("its {} is {}, not a NIfTI transform code (0 to {})", name, code,
					                   highestTransformCode);
			if (f.spaceUnits > highestSpaceUnitCode)
				return fmt::format("its spatial unit code (xyzt_units) is {}, not a NIfTI unit (0 to {}): the voxel "
				                   "size is in no known unit",
				                   f.spaceUnits, highestSpaceUnitCode);
			const auto spatial = std::size_t(std::min<std::int64_t>(f.dims, 3));
			for (std::size_t i = 1; i <= spatial; ++i)
				if (!std::isfinite(f.pixdim[i]))
					return fmt::format("the voxel size pixdim[{}] is {}", i, f.text(f.pixdim[i]));
			if (f.sformCode > 0)
			{
				if (!allFinite(std::span<const double>(f.sform.data(), std::size_t(f.sform.size()))))
					return "the sform holds values that are not finite";
				if (!invertible(f.sform.leftCols<3>()))
					return "the sform is singular";
				return {};
			}
			// Without an sform the voxel sizes place the voxels: the library would take 1 for one
			// that is not positive.
			for (std::size_t i = 1; i <= spatial; ++i)
				if (!(f.pixdim[i] > 0.0))
					return fmt::format("the voxel size pixdim[{}] is {}, not positive", i, f.text(f.pixdim[i]));
			if (f.qformCode > 0)
			{
				if (!allFinite(f.quaternion) || !std::isfinite(f.pixdim[0]))
					return "the qform holds values that are not finite";
				// pixdim[0] holds qfac, the sign of the third axis: 1 or -1, and 0 read as 1. Readers
				// differ on any other value (the library takes its sign, others take 1).
				if (f.pixdim[0] != 1.0 && f.pixdim[0] != -1.0 && f.pixdim[0] != 0.0)
					return fmt::format("the qform's qfac (pixdim[0]) is {}, not 1 or -1", f.text(f.pixdim[0]));
				// The library would scale a longer (b, c, d) down to unit length: another rotation.
				const double b = f.quaternion[0], c = f.quaternion[1], d = f.quaternion[2];
				const double squares = b * b + c * c + d * d;
				if (squares > 1.0 + quaternionExcess)
					return fmt::format("the qform quaternion (quatern_b {}, quatern_c {}, quatern_d {}) is not a "
					                   "rotation: b*b + c*c + d*d is {}, more than 1",
					                   f.text(b), f.text(c), f.text(d), f.text(squares));
			}
			return {};
		}
	} // namespace

	std::string NiftiHeaderCheck::problem(const std::filesystem::path& path)
	{
		gzFile file = gzopen(path.c_str(), "rb");
		if (!file)
			return "it cannot be opened";
		std::array<unsigned char, version2HeaderSize> bytes{};
		const int got = gzread(file, bytes.data(), unsigned(bytes.size()));
		const bool compressed = gzdirect(file) == 0;
		const std::string damage = got < int(bytes.size()) ? gzipDamage(file) : std::string();
		gzclose(file);
		if (!damage.empty())
			return damage;
		std::error_code ec;
		const auto fileBytes = std::int64_t(std::filesystem::file_size(path, ec));
		if (ec)
			return "its size cannot be read: " + ec.message();
		if (got < 4)
			return "the header is cut short";
		for (bool swapped : {false, true})
		{
			const RawHeader header(std::span<const unsigned char>(bytes.data(), std::size_t(got)), swapped);
			const std::int32_t size = header.at<std::int32_t>(0);
			if (size != version1HeaderSize && size != version2HeaderSize)
				continue;
			if (got < size)
				return fmt::format("the header is cut short: only {} of its {} bytes are there", got, size);
			return size == version1HeaderSize ? check(version1(header), fileBytes, compressed)
			                                  : check(version2(header), fileBytes, compressed);
		}
		return "not a NIfTI header";
	}
} // namespace Quorvane
