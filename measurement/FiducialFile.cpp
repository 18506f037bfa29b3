/*
 * Converts between lists of fiducials and plain text. Saving builds the whole text in memory
 * through formatLine and passes it on in one piece; loading reads the whole file under a size cap
 * and gives it to parse. Lines that do not start with three numbers are passed over silently,
 * while unusable numbers end the parse with an error, so a caller gets either the full list or
 * none of it. Since the radius is not written, a saved list comes back with the default radius.
 */
#include "measurement/FiducialFile.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/io/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <locale>
#include <optional>
#include <sstream>

namespace Quorvane::FiducialFile
{
	namespace
	{
		constexpr const char* fiducialFileCategory = "";
		constexpr const char* Blanks = " \t\f\v\r\n";
		// Far more than any marker list holds (a line takes some 40 bytes), and a bound on what a
		// wrongly chosen file costs.
		constexpr size_t MaxFiducialFileBytes = size_t(64) << 20;

		// A whole token read as a double (also "nan" and "inf"), with a point before the fraction
		// in every locale; nothing for other text.
		std::optional<double> number(const std::string& token) { return String::toNumber(token); }

		// Default stream precision keeps six significant digits, so 123.456789 becomes 123.457.
		// The classic locale keeps the decimal point whatever the global locale is.
		std::string streamText(double value)
		{
			std::ostringstream stream;
			stream.imbue(std::locale::classic());
			stream << value;
			return stream.str();
		}
	}

	std::string formatLine(const Eigen::Vector3d& center)
	{
		const std::string parts[3] = {streamText(center.x()), streamText(center.y()), streamText(center.z())};
		// For (1.5, -20.25, 3) the texts have 3, 6 and 1 characters, so each is padded on the left
		// to 6.
		size_t width = 0;
		for (const auto& p : parts)
			width = std::max(width, p.size());
		std::string line;
		for (int k = 0; k < 3; ++k)
		{
			if (k > 0)
				line += ' ';
			line += std::string(width - parts[k].size(), ' ') + parts[k];
		}
		return line + "\n";
	}

	IoStatus write(const std::filesystem::path& path, const std::vector<Eigen::Vector3d>& centers)
	{
		std::string text;
		for (const auto& c : centers)
			text += formatLine(c);
		return saveFileAtomically(path, {std::span<const char>(text.data(), text.size())}, fiducialFileCategory);
	}

	IoResult<std::vector<FiducialExtractionAlgorithm::Fiducial>> parse(const std::string& text, double defaultRadius)
	{
		using Result = IoResult<std::vector<FiducialExtractionAlgorithm::Fiducial>>;
		std::vector<FiducialExtractionAlgorithm::Fiducial> fiducials;
		std::istringstream lines(text);
		std::string line;
		int lineNumber = 0;
		while (std::getline(lines, line))
		{
			// Counted before any skip, so messages give the position in the file, comments and
			// empty lines included.
			++lineNumber;
			const size_t first = line.find_first_not_of(Blanks);
			if (first == std::string::npos || line[first] == '#')
				continue;
			std::istringstream fields(line.substr(first));
			const std::vector<std::string> tokens{std::istream_iterator<std::string>(fields),
												  std::istream_iterator<std::string>()};
			if (tokens.size() < 3)
				continue;
			std::optional<double> values[3] = {number(tokens[0]), number(tokens[1]), number(tokens[2])};
			// "1 2 abc" is skipped here, but "1 2 nan" reads as three numbers and reaches the
			// finite check below, which refuses the file.
			if (!values[0] || !values[1] || !values[2])
				continue;
			const Eigen::Vector3d center(*values[0], *values[1], *values[2]);
			if (!center.allFinite())
				return Result::failure(fiducialFileCategory, "Line " + std::to_string(lineNumber) +
													 " of the fiducial file has a coordinate that is not a finite "
													 "number; nothing was imported");
			double radius = defaultRadius;
			if (tokens.size() > 3)
				if (const auto r = number(tokens[3]))
					radius = *r;
			// Also covers defaultRadius: an unusable default fails at the first fiducial without a
			// readable radius of its own.
			if (!std::isfinite(radius) || radius <= 0.0)
				return Result::failure(fiducialFileCategory, "Line " + std::to_string(lineNumber) +
													 " of the fiducial file has a radius that is not a positive "
													 "finite number; nothing was imported");
			// Tested before the append, so exactly MaxFiducials entries pass and the next one
			// fails.
			if (fiducials.size() == MaxFiducials)
				return Result::failure(fiducialFileCategory,
									   "The fiducial file holds more than " + std::to_string(MaxFiducials) +
										   " fiducials (line " + std::to_string(lineNumber) + " is one more); nothing was imported");
			fiducials.push_back({center, radius});
		}
		return fiducials;
	}

	IoResult<std::vector<FiducialExtractionAlgorithm::Fiducial>> read(const std::filesystem::path& path,
																	  double defaultRadius)
	{
		std::string text, error;
		if (!Filesystem::File(path.string()).readAll(text, MaxFiducialFileBytes, error))
			return IoResult<std::vector<FiducialExtractionAlgorithm::Fiducial>>::failure(
				fiducialFileCategory, "Cannot read the fiducial file: " + error);
		return parse(text, defaultRadius);
	}
}
