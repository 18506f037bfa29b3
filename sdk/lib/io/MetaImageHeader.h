#pragma once
// The text header of a MetaImage file (.mha with the data behind it, .mhd with the data in
// other files): parsing with full validation, and formatting for the writer. Keys are matched in
// the format's case; one known key in another case, or a key given twice with different values,
// is refused rather than read one way or the other.
//
// Element types are kept as GL type codes. The direction is stored as in the file: one unit
// vector per image axis, axis after axis (so `direction[axis * dimensions + row]`).

#include "sdk/lib/io/IoResult.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane
{
	struct MetaImageHeader
	{
		int dimensions = 0;
		std::vector<std::int64_t> size;
		int elementType = 0;
		int channels = 1;
		std::vector<double> spacing;
		std::vector<double> offset;
		std::vector<double> direction;
		bool bigEndian = false;
		bool compressed = false;
		/// Bytes of compressed data, -1 when the header does not say.
		std::int64_t compressedSize = -1;
		/// Bytes to skip at the start of a separate data file; -1 means the data ends the file.
		std::int64_t headerSize = 0;
		/// "LOCAL", "LIST" or the name of the data file relative to the header's folder.
		std::string dataFile = "LOCAL";
		/// The file names listed after "ElementDataFile = LIST", in order.
		std::vector<std::string> listFiles;
		/// Dimension of the pieces a LIST names; 0 means NDims - 1.
		int listFileDimensions = 0;
		/// Value mapping of the stored values (stored = (true + shift) * scale).
		double valueShift = 0.0;
		double valueScale = 1.0;
		/// The MET_MOD_* text of the Modality field, empty when absent.
		std::string modality;

		/// The largest image a header may describe, in bytes.
		static constexpr std::int64_t maxByteSize = std::int64_t(1) << 40;
		static constexpr int maxChannels = 1024;

		/// Parses the header at the start of `content`. On success, `dataOffset` receives the
		/// position of the first byte after the header (the data of a LOCAL file).
		static IoResult<MetaImageHeader> parse(std::string_view content, std::size_t& dataOffset);
		/// The header text, ending with the ElementDataFile line (and the LIST names).
		std::string format() const;

		std::int64_t elementCount() const;
		/// Bytes of the uncompressed data.
		std::int64_t byteSize() const;
		int elementSize() const;

		/// The GL type code of a MET_* name (also its *_ARRAY form); 0 when unknown.
		static int elementTypeFromName(std::string_view name);
		/// The MET_* name of a GL type code; empty when the code has none.
		static std::string_view elementTypeName(int glType);
		/// Bytes of one element of a GL type code; 0 when unknown.
		static int elementTypeSize(int glType);
	};
} // namespace Quorvane
