#include "sdk/ml/ModelRuntime.h"

#include "sdk/core/Filesystem.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/OpenCvThreads.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace Quorvane::ML
{
	struct ModelRuntime::Network
	{
		cv::dnn::Net net;
	};

	namespace
	{
		// Applies the configured normalisation to all elements in place.
		void normalise(std::vector<float>& values, const ModelConfiguration& c)
		{
			using N = ModelConfiguration::Normalisation;
			if (values.empty() || c.normalisation == N::None)
				return;
			double a = 1.0, b = 0.0;
			if (c.normalisation == N::Linear)
			{
				a = c.linearScale;
				b = c.linearOffset;
			}
			else if (c.normalisation == N::MinMax)
			{
				const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
				const double span = double(*hi) - double(*lo);
				a = span > 0.0 ? 1.0 / span : 1.0;
				b = -double(*lo) * a;
			}
			else
			{
				double sum = 0.0, squares = 0.0;
				for (float v : values)
					sum += v;
				const double mean = sum / double(values.size());
				for (float v : values)
					squares += (v - mean) * (v - mean);
				const double sd = std::sqrt(squares / double(values.size()));
				a = sd > 0.0 ? 1.0 / sd : 1.0;
				b = -mean * a;
			}
			for (float& v : values)
				v = float(v * a + b);
		}
	}

	ModelRuntime::ModelRuntime(ModelConfiguration configuration, std::unique_ptr<Network> network)
		: m_configuration(std::move(configuration))
		, m_network(std::move(network))
	{
	}

	ModelRuntime::~ModelRuntime() = default;

	std::unique_ptr<ModelRuntime> ModelRuntime::load(const ModelConfiguration& configuration, std::string& error)
	{
		// The reader is handed a path: only a regular file of bounded size goes to it, never a
		// device or FIFO it would read without end.
		for (const std::string& file : {configuration.modelPath, configuration.architecturePath})
		{
			if (file.empty())
				continue;
			if (const std::string kind = Filesystem::nonRegularKind(file); !kind.empty())
			{
				error = "The model file '" + file + "' is " + kind + ", not a regular file";
				return nullptr;
			}
			std::error_code failure;
			const std::uintmax_t bytes = std::filesystem::file_size(file, failure);
			if (failure)
			{
				error = "The model file '" + file + "' does not exist";
				return nullptr;
			}
			if (bytes > kMaxNetworkBytes)
			{
				error = "The model file '" + file + "' holds " + std::to_string(bytes) + " bytes, more than the " +
						std::to_string(kMaxNetworkBytes) + " allowed";
				return nullptr;
			}
		}
		auto network = std::make_unique<Network>();
		try
		{
			network->net = cv::dnn::readNet(configuration.modelPath, configuration.architecturePath);
		}
		catch (const std::exception& e)
		{
			error = "Cannot read the model '" + configuration.modelPath + "': " + e.what();
			return nullptr;
		}
		if (network->net.empty())
		{
			error = "The model '" + configuration.modelPath + "' holds no network";
			return nullptr;
		}
		network->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
		network->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
		return std::unique_ptr<ModelRuntime>(new ModelRuntime(configuration, std::move(network)));
	}

	std::unique_ptr<TypedImage<float>> ModelRuntime::run(const TypedImage<float>& frame, std::string& error)
	{
		const int W = frame.width(), H = frame.height(), D = frame.slices(), C = frame.channels();
		const int K = m_configuration.outputChannels;
		ImageDescriptor desc = frame.descriptor();
		desc.setDimensions({W, H, D}, K);
		desc.shift = 0.0;
		desc.scale = 1.0;
		auto result = TypedImage<float>::create(desc);
		if (!result)
		{
			error = "Not enough memory for the model's output";
			return nullptr;
		}
		std::vector<float> values(frame.pointer(), frame.pointer() + frame.elementCount());
		normalise(values, m_configuration);

		// One run per slice (2D models) or one for the volume; blobs are planar, channels first.
		const bool volume = m_configuration.dimensions == 3;
		const int runs = volume ? 1 : D;
		const int depth = volume ? D : 1;
		const size_t plane = size_t(W) * size_t(H);
		const size_t block = plane * size_t(depth);
		for (int r = 0; r < runs; ++r)
		{
			std::vector<int> shape = volume ? std::vector<int>{1, C, D, H, W} : std::vector<int>{1, C, H, W};
			cv::Mat blob(int(shape.size()), shape.data(), CV_32F);
			float* in = blob.ptr<float>();
			const size_t first = size_t(r) * plane;
			for (size_t v = 0; v < block; ++v)
				for (int c = 0; c < C; ++c)
					in[size_t(c) * block + v] = values[(first + v) * size_t(C) + size_t(c)];
			cv::Mat out;
			try
			{
				fitOpenCvThreads();
				m_network->net.setInput(blob);
				out = m_network->net.forward();
			}
			catch (const std::exception& e)
			{
				error = std::string("The model failed: ") + e.what();
				return nullptr;
			}
			const bool fits = out.type() == CV_32F && out.dims == int(shape.size()) && out.size[0] == 1 &&
							  out.size[1] == K && std::equal(shape.begin() + 2, shape.end(), out.size.p + 2);
			if (!fits)
			{
				error = "The model's output does not have " + std::to_string(K) +
						" channels on the grid of its input, as its configuration says";
				return nullptr;
			}
			const cv::Mat dense = out.isContinuous() ? out : out.clone();
			const float* o = dense.ptr<float>();
			float* target = result->pointer();
			for (size_t v = 0; v < block; ++v)
				for (int k = 0; k < K; ++k)
					target[(first + v) * size_t(K) + size_t(k)] = o[size_t(k) * block + v];
		}
		return result;
	}
}
