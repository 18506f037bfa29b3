/*
 * Turns the text of a configuration file into a ModelConfiguration or an error message. read()
 * loads the file and finds its folder, then parse() goes through the lines, filling a local object
 * that is returned only if all of them and the final check of required keys pass. The first fault
 * ends the parse.
 */
#include "sdk/ml/ModelConfiguration.h"

#include "sdk/core/Filesystem.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <type_traits>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		// Carriage returns count as blanks, so files with Windows line ends read the same: "  a
		// b\r" becomes "a b". Text of blanks only gives an empty string.
		std::string trim(const std::string& text)
		{
			const auto first = text.find_first_not_of(" \t\r");
			if (first == std::string::npos)
				return {};
			return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
		}

		std::vector<std::string> words(const std::string& text)
		{
			std::istringstream in(text);
			std::vector<std::string> result;
			for (std::string w; in >> w;)
				result.push_back(w);
			return result;
		}

		// A whole word as a number; NaN and infinities are no numbers a model can use.
		template <typename T>
		bool number(const std::string& text, T& value)
		{
			const char* end = text.data() + text.size();
			const auto [ptr, ec] = std::from_chars(text.data(), end, value);
			// from_chars accepts "inf" and "nan" for floating-point types, hence the separate
			// check.
			if constexpr (std::is_floating_point_v<T>)
				if (!std::isfinite(value))
					return false;
			// The whole word must be used up: "2.5" read as an int stops at the point and is
			// refused. Out-of-range numbers set `ec`.
			return ec == std::errc() && ptr == end;
		}

		// Purely textual, without touching the disk: folder "/data/net" and file "../w/a.onnx"
		// give "/data/w/a.onnx". Whether the file exists shows only when the model is loaded.
		std::string resolve(const std::string& folder, const std::string& file)
		{
			const std::filesystem::path p(file);
			return (p.is_absolute() ? p : std::filesystem::path(folder) / p).lexically_normal().string();
		}
	}

	std::optional<ModelConfiguration> ModelConfiguration::read(const std::string& path, std::string& error)
	{
		std::string text;
		if (!Filesystem::File(path).readAll(text, kMaxBytes, error))
		{
			error = "Cannot read the model configuration: " + error;
			return std::nullopt;
		}
		// Made absolute first, so that a configuration given by a relative path still yields
		// absolute model paths.
		const std::string folder = std::filesystem::absolute(path).parent_path().string();
		auto config = parse(text, folder, error);
		if (!config)
			error = "Model configuration '" + path + "': " + error;
		return config;
	}

	// Keys may come in any order, and a repeated key replaces the value before it.
	std::optional<ModelConfiguration> ModelConfiguration::parse(const std::string& text, const std::string& folder,
																std::string& error)
	{
		ModelConfiguration c;
		std::istringstream lines(text);
		int lineNumber = 0;
		for (std::string line; std::getline(lines, line);)
		{
			++lineNumber;
			// Without a '#', find() gives npos and substr() keeps the whole line.
			line = trim(line.substr(0, line.find('#')));
			if (line.empty())
				continue;
			// Only the first '=' splits the line; later ones belong to the value.
			const auto equals = line.find('=');
			const std::string where = "line " + std::to_string(lineNumber) + ": ";
			if (equals == std::string::npos)
			{
				error = where + "expected 'key = value'";
				return std::nullopt;
			}
			const std::string key = trim(line.substr(0, equals));
			const std::string value = trim(line.substr(equals + 1));
			const std::vector<std::string> parts = words(value);
			// Refusing an empty value here is what lets the branches below read parts[0].
			bool ok = !parts.empty();
			if (!ok)
			{
				error = where + "no value for '" + key + "'";
				return std::nullopt;
			}
			// Paths take the whole value, not its words, so they may contain spaces.
			if (key == "model")
				c.modelPath = resolve(folder, value);
			else if (key == "architecture")
				c.architecturePath = resolve(folder, value);
			else if (key == "normalisation")
			{
				if (parts[0] == "none" && parts.size() == 1)
					c.normalisation = Normalisation::None;
				else if (parts[0] == "zscore" && parts.size() == 1)
					c.normalisation = Normalisation::ZScore;
				else if (parts[0] == "minmax" && parts.size() == 1)
					c.normalisation = Normalisation::MinMax;
				else if (parts[0] == "linear" && parts.size() == 3)
				{
					// Fields may be set before their value is known to be good, since a failed
					// check discards `c` altogether.
					c.normalisation = Normalisation::Linear;
					ok = number(parts[1], c.linearScale) && number(parts[2], c.linearOffset);
				}
				else
					ok = false;
			}
			else if (key == "outputChannels")
				ok = parts.size() == 1 && number(parts[0], c.outputChannels) && c.outputChannels >= 1 &&
					 c.outputChannels <= 256;
			else if (key == "dimensions")
				ok = parts.size() == 1 && number(parts[0], c.dimensions) && (c.dimensions == 2 || c.dimensions == 3);
			else if (key == "output")
			{
				ok = parts.size() == 1 && (parts[0] == "probabilities" || parts[0] == "labels");
				c.labelsOutput = parts[0] == "labels";
			}
			else if (key == "inputSize")
			{
				Eigen::Vector3i size = Eigen::Vector3i::Zero();
				ok = parts.size() == 3;
				// `ok` in the loop condition keeps the index within `parts` when there are not
				// three words.
				for (int a = 0; ok && a < 3; ++a)
					ok = number(parts[size_t(a)], size[a]) && size[a] >= 1 && size[a] <= 4096;
				c.inputSize = size;
			}
			else
			{
				error = where + "unknown key '" + key + "'";
				return std::nullopt;
			}
			if (!ok)
			{
				error = where + "invalid value '" + value + "' for '" + key + "'";
				return std::nullopt;
			}
		}
		// Required keys can be checked only after the last line. An outputChannels of 0 means the
		// key was not given, as the parser accepts no value below 1.
		if (c.modelPath.empty())
			error = "no 'model' given";
		else if (c.outputChannels < 1)
			error = "no 'outputChannels' given";
		else
			return c;
		return std::nullopt;
	}
}
