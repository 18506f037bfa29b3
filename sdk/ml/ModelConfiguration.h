#pragma once
// A model configuration file: "key = value" lines, '#' starts a comment, blank lines are
// skipped. Keys (docs/reference.md, "Model configuration files"):
//   model           the network file, relative to the configuration's folder (required)
//   architecture    a separate architecture file for formats that keep one (optional)
//   normalisation   none | zscore | minmax | linear <scale> <offset>   (default zscore)
//   outputChannels  channels the network gives per voxel (required, 1 .. 256)
//   dimensions      2: the network runs slice by slice; 3: on whole volumes (default 2)
//   output          probabilities | labels (arg-max over the channels) (default probabilities)
//   inputSize       W H D: the grid the image is resampled to before the run (optional)

#include <Eigen/Core>

#include <cstddef>
#include <optional>
#include <string>

namespace Quorvane::ML
{
	struct ModelConfiguration
	{
		enum class Normalisation
		{
			None,
			ZScore,
			MinMax,
			Linear
		};

		std::string modelPath;
		std::string architecturePath;
		Normalisation normalisation = Normalisation::ZScore;
		double linearScale = 1.0;
		double linearOffset = 0.0;
		int outputChannels = 0;
		int dimensions = 2;
		bool labelsOutput = false;
		std::optional<Eigen::Vector3i> inputSize;

		/// The largest configuration file read: a few lines of text are far below it.
		static constexpr size_t kMaxBytes = size_t(1) << 20;

		/// Reads a configuration file; nothing (and `error` says why) when the path is not a
		/// regular file of at most kMaxBytes, a line is malformed, a key is unknown or a value is
		/// out of range (numbers must be finite). Model paths come back absolute, resolved against
		/// the file's folder.
		static std::optional<ModelConfiguration> read(const std::string& path, std::string& error);
		/// The same from the text of a file in `folder`.
		static std::optional<ModelConfiguration> parse(const std::string& text, const std::string& folder,
													   std::string& error);
	};
}
