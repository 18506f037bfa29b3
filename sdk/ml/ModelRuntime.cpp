/*
 * Loads a network through OpenCV's dnn module and runs it on single float frames. load() checks
 * the files and builds the runtime; run() normalises a frame, feeds it as one volume or slice by
 * slice and gathers the outputs in a new frame. Voxels are interleaved by channel in frames but
 * planar in the network's blobs, so each run reorders them on the way in and out. The same cost
 * estimate serves runWork() and the progress inside run(), which keeps a caller's plan in step
 * with the work done.
 */
#include "sdk/ml/ModelRuntime.h"

#include "sdk/core/Filesystem.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/ml/NetworkFileReader.h"

#include <opencv2/dnn.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>

namespace Quorvane::ML
{
	// Keeps the OpenCV type in this source file; the class owns it through a pointer.
	struct ModelRuntime::Network
	{
		cv::dnn::Net net;
	};

	namespace
	{
		// The network's input: the frame's true values (stored / scale − shift) normalised as
		// configured, in double until the end. The frame may hold its true values less a reference
		// near them (its shift): the z-score and the unit range depend on differences only and are
		// taken from those, so that true values far beyond 2^24 keep their contrast; no
		// normalisation and a linear one see the true values themselves.
		std::vector<float> normalisedTrueValues(const TypedImage<float>& frame, const ModelConfiguration& c)
		{
			using N = ModelConfiguration::Normalisation;
			// Every case below boils down to value = relative · a + b, where the true value is
			// relative − shift.
			const size_t n = frame.elementCount();
			const float* stored = frame.pointer();
			const double scale = frame.scale(), shift = frame.shift();
			std::vector<double> relative(n);
			for (size_t i = 0; i < n; ++i)
				relative[i] = double(stored[i]) / scale;
			// With no normalisation, subtracting the shift restores the true values.
			double a = 1.0, b = -shift;
			if (n > 0 && c.normalisation == N::Linear)
			{
				a = c.linearScale;
				// The shift is scaled along with the value. With stored 30, scale 1, shift −1000,
				// linearScale 0.01 and linearOffset −10, b is 10 − 10 = 0 and the result 0.3, the
				// same as 1030 · 0.01 − 10.
				b = -shift * a + c.linearOffset;
			}
			else if (n > 0 && c.normalisation == N::MinMax)
			{
				const auto [lo, hi] = std::minmax_element(relative.begin(), relative.end());
				const double span = *hi - *lo;
				// Values from −50 to 150 give a = 0.005 and b = 0.25, hence 0 to 1. A constant
				// frame has no span; a = 1 then avoids a division by zero and every value becomes
				// 0.
				a = span > 0.0 ? 1.0 / span : 1.0;
				b = -*lo * a;
			}
			else if (n > 0 && c.normalisation == N::ZScore)
			{
				double sum = 0.0, squares = 0.0;
				for (double v : relative)
					sum += v;
				const double mean = sum / double(n);
				for (double v : relative)
					squares += (v - mean) * (v - mean);
				// The deviation divides by n, not n − 1: values 2 and 4 have mean 3 and deviation
				// 1, and become −1 and 1. A constant frame becomes 0 throughout.
				const double sd = std::sqrt(squares / double(n));
				a = sd > 0.0 ? 1.0 / sd : 1.0;
				b = -mean * a;
			}
			std::vector<float> values(n);
			for (size_t i = 0; i < n; ++i)
				values[i] = float(relative[i] * a + b);
			return values;
		}
	}

	ModelRuntime::ModelRuntime(ModelConfiguration configuration, std::unique_ptr<Network> network)
		: m_configuration(std::move(configuration))
		, m_network(std::move(network))
	{
	}

	// Stands after the definition of Network, whose full type is needed to destroy it.
	ModelRuntime::~ModelRuntime() = default;

	std::unique_ptr<ModelRuntime> ModelRuntime::load(const ModelConfiguration& configuration, std::string& error)
	{
		// The reader is handed a path: only a regular file of bounded size goes to it, never a
		// device or FIFO it would read without end.
		for (const std::string& file : {configuration.modelPath, configuration.architecturePath})
		{
			// The architecture path is empty when the configuration names no such file.
			if (file.empty())
				continue;
			if (const std::string kind = Filesystem::nonRegularKind(file); !kind.empty())
			{
				error = "The model file '" + file + "' is " + kind + ", not a regular file";
				return nullptr;
			}
			std::error_code failure;
			// The overload with an error code turns a failure into a message instead of an
			// exception.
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
		std::string problem;
		network->net = readNetworkFiles(configuration.modelPath, configuration.architecturePath, problem);
		if (network->net.empty())
		{
			error = !problem.empty() ? problem : "The model '" + configuration.modelPath + "' holds no network";
			return nullptr;
		}
		// Fixes the run to OpenCV's own backend on the CPU, whatever default the library was built
		// with.
		network->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
		network->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
		return std::unique_ptr<ModelRuntime>(new ModelRuntime(configuration, std::move(network)));
	}

	// Both the estimate and the loop in run() take their count from here. A frame of 40 slices
	// takes 40 runs with a 2D network and one with a 3D network.
	int ModelRuntime::runsOn(int slices) const { return m_configuration.dimensions == 3 ? 1 : slices; }

	// For a 2D network with one input and two output channels, a 256 × 256 × 10 frame gives 10
	// runs of 65536 · 3 = 196608 visits each, plus the network's own operations, and a
	// normalisation of 1966080.
	ModelRuntime::Cost ModelRuntime::costOf(const Eigen::Vector3i& size, int channels) const
	{
		const bool volume = m_configuration.dimensions == 3;
		const std::vector<int> shape =
			volume ? std::vector<int>{1, channels, size.z(), size.y(), size.x()} : std::vector<int>{1, channels, size.y(), size.x()};
		// A network whose layers cannot count their operations weighs as its copies alone.
		double flops = 0.0;
		try
		{
			flops = std::max(double(m_network->net.getFLOPS(cv::dnn::MatShape(shape))), 0.0);
		}
		catch (const cv::Exception&)
		{
			flops = 0.0;
		}
		const double voxels = size.cast<double>().prod();
		const double voxelsPerRun = double(size.x()) * double(size.y()) * (volume ? double(size.z()) : 1.0);
		Cost cost;
		cost.normalisation = 3.0 * voxels * channels;
		cost.perRun = voxelsPerRun * (channels + m_configuration.outputChannels) + flops / kFlopsPerVisit;
		cost.runs = runsOn(size.z());
		return cost;
	}

	double ModelRuntime::runWork(const Eigen::Vector3i& size, int channels) const
	{
		return costOf(size, channels).total();
	}

	std::unique_ptr<TypedImage<float>> ModelRuntime::run(const TypedImage<float>& frame, std::string& error,
														 Progress* progress)
	{
		const int W = frame.width(), H = frame.height(), D = frame.slices(), C = frame.channels();
		const int K = m_configuration.outputChannels;
		ImageDescriptor desc = frame.descriptor();
		desc.setDimensions({W, H, D}, K);
		// The output holds the network's own values, so the scale and shift that described the
		// input's stored values must not carry over.
		desc.shift = 0.0;
		desc.scale = 1.0;
		auto result = TypedImage<float>::create(desc);
		if (!result)
		{
			error = "Not enough memory for the model's output";
			return nullptr;
		}
		const Cost cost = costOf(frame.dimensions(), C);
		Progress::Task task(progress, 1000);
		WorkShare share(task, cost.total());
		// Normalised over the whole frame and all channels at once, so the slices of a 2D run
		// share one mean and deviation, or one range.
		const std::vector<float> values = normalisedTrueValues(frame, m_configuration);
		share.add(cost.normalisation);

		// One run per slice (2D models) or one for the volume; blobs are planar, channels first.
		const bool volume = m_configuration.dimensions == 3;
		const int runs = runsOn(D);
		const int depth = volume ? D : 1;
		const size_t plane = size_t(W) * size_t(H);
		const size_t block = plane * size_t(depth);
		for (int r = 0; r < runs; ++r)
		{
			std::vector<int> shape = volume ? std::vector<int>{1, C, D, H, W} : std::vector<int>{1, C, H, W};
			cv::Mat blob(int(shape.size()), shape.data(), CV_32F);
			float* in = blob.ptr<float>();
			// First voxel of this run within the frame; for a volume there is only run 0, which
			// starts at 0.
			const size_t first = size_t(r) * plane;
			// With 2 × 2 slices and two channels, voxel 1, channel 1 of slice 2 moves from
			// values[(8 + 1) · 2 + 1] = values[19] to in[1 · 4 + 1] = in[5].
			for (size_t v = 0; v < block; ++v)
				for (int c = 0; c < C; ++c)
					in[size_t(c) * block + v] = values[(first + v) * size_t(C) + size_t(c)];
			cv::Mat out;
			try
			{
				m_network->net.setInput(blob);
				out = m_network->net.forward();
			}
			catch (const std::exception& e)
			{
				error = std::string("The model failed: ") + e.what();
				return nullptr;
			}
			// The number of dimensions is compared before the sizes are read. The copy below
			// relies on this check, since it reads `block` values for each of K channels.
			const bool fits = out.type() == CV_32F && out.dims == int(shape.size()) && out.size[0] == 1 &&
							  out.size[1] == K && std::equal(shape.begin() + 2, shape.end(), out.size.p + 2);
			if (!fits)
			{
				error = "The model's output does not have " + std::to_string(K) +
						" channels on the grid of its input, as its configuration says";
				return nullptr;
			}
			// The copy below indexes the output as one gapless array; clone() makes it so if it is
			// not.
			const cv::Mat dense = out.isContinuous() ? out : out.clone();
			const float* o = dense.ptr<float>();
			float* target = result->pointer();
			// The reverse of the reordering above: planar channels go back to interleaved voxels
			// at this run's place in the frame.
			for (size_t v = 0; v < block; ++v)
				for (int k = 0; k < K; ++k)
					target[(first + v) * size_t(K) + size_t(k)] = o[size_t(k) * block + v];
			share.add(cost.perRun);
		}
		task.advanceTo(task.steps());
		return result;
	}
}
