#pragma once
// A tiny network the tests write themselves: one 3 × 3 convolution (zero padding, linear
// activation) in the Darknet format, whose architecture is text and whose weights are raw
// floats, and the model configuration that names it.

#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Quorvane::Testing
{
	/// One output channel: its 3 × 3 kernel (row-major, one per input channel) and its bias.
	struct Filter
	{
		std::vector<std::array<float, 9>> kernels;
		float bias = 0.0f;
	};

	inline void writeDarknet(const std::string& cfgPath, const std::string& weightsPath, int width, int height,
							 int channels, const std::vector<Filter>& filters)
	{
		std::ofstream cfg(cfgPath);
		cfg << "[net]\nwidth=" << width << "\nheight=" << height << "\nchannels=" << channels << "\n\n"
			<< "[convolutional]\nfilters=" << filters.size() << "\nsize=3\nstride=1\npad=1\nactivation=linear\n";
		std::ofstream weights(weightsPath, std::ios::binary);
		const std::int32_t header[3] = {0, 2, 0};
		const std::uint64_t seen = 0;
		weights.write(reinterpret_cast<const char*>(header), sizeof(header));
		weights.write(reinterpret_cast<const char*>(&seen), sizeof(seen));
		for (const auto& f : filters)
			weights.write(reinterpret_cast<const char*>(&f.bias), sizeof(float));
		for (const auto& f : filters)
			for (const auto& k : f.kernels)
				weights.write(reinterpret_cast<const char*>(k.data()), sizeof(float) * 9);
	}

	/// Writes "tiny.cfg", "tiny.weights" and "model.txt" (with `extra` lines) into `dir`;
	/// returns the configuration's path.
	inline std::string writeTinyModel(const QTemporaryDir& dir, int width, int height, int channels,
									  const std::vector<Filter>& filters, const std::string& extra = "")
	{
		writeDarknet(dir.filePath("tiny.cfg").toStdString(), dir.filePath("tiny.weights").toStdString(), width, height,
					 channels, filters);
		const std::string path = dir.filePath("model.txt").toStdString();
		std::ofstream config(path);
		config << "# a fixed convolution\nmodel = tiny.weights\narchitecture = tiny.cfg\nnormalisation = none\n"
			   << "outputChannels = " << filters.size() << "\n"
			   << extra;
		return path;
	}

	/// What the convolution gives at (x, y) of a one-channel image with zero padding.
	template <typename Get>
	double convolve(const Filter& f, int w, int h, int x, int y, Get value)
	{
		double sum = f.bias;
		for (int j = -1; j <= 1; ++j)
			for (int i = -1; i <= 1; ++i)
				if (x + i >= 0 && y + j >= 0 && x + i < w && y + j < h)
					sum += f.kernels[0][size_t((j + 1) * 3 + (i + 1))] * value(x + i, y + j);
		return sum;
	}
}
