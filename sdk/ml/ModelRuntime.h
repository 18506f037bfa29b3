#pragma once
// The inference runtime behind the models of the machine-learning plug-in: a network read by
// OpenCV's DNN module (ONNX, Darknet, Caffe, TensorFlow files) and run on the CPU. Frames go in
// as float true values with C channels and come out as float frames of the configuration's
// output channels on the same grid. Nothing of OpenCV shows outside sdk/ml.

#include "sdk/lib/algorithm/Progress.h"
#include "sdk/ml/ModelConfiguration.h"

#include <memory>
#include <string>

namespace Quorvane
{
	template <typename T>
	class TypedImage;
}

namespace Quorvane::ML
{
	class ModelRuntime
	{
	public:
		~ModelRuntime();

		/// The largest network or architecture file read.
		static constexpr unsigned long long kMaxNetworkBytes = 2ull << 30;

		/// Reads the network named by the configuration; null (and `error`) when a file is
		/// missing, not a regular file, larger than kMaxNetworkBytes or not a network the
		/// runtime understands.
		static std::unique_ptr<ModelRuntime> load(const ModelConfiguration& configuration, std::string& error);

		/// Normalises a copy of `frame` as configured and runs the network on it (slice by slice
		/// for 2D models); null (and `error`) when the network fails or gives another grid or
		/// channel count than configured. Each run of the network advances `task` (may be null)
		/// by a step.
		std::unique_ptr<TypedImage<float>> run(const TypedImage<float>& frame, std::string& error,
											   Progress::Task* task = nullptr);
		/// How many runs of the network a frame of `slices` slices takes.
		int runsOn(int slices) const;

	private:
		struct Network;
		ModelRuntime(ModelConfiguration configuration, std::unique_ptr<Network> network);

		ModelConfiguration m_configuration;
		std::unique_ptr<Network> m_network;
	};
}
