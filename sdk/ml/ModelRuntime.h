#pragma once
// The inference runtime behind the models of the machine-learning plug-in: a network read by
// OpenCV's DNN module (ONNX, Darknet, Caffe, TensorFlow files) and run on the CPU. Frames go in
// as float true values with C channels and come out as float frames of the configuration's
// output channels on the same grid. Nothing of OpenCV shows outside sdk/ml.

#include "sdk/lib/algorithm/Progress.h"
#include "sdk/ml/ModelConfiguration.h"

#include <Eigen/Core>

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
		/// channel count than configured. The work reports on `progress` (may be null) as
		/// runWork() weighs it: the normalisation, then each run of the network.
		std::unique_ptr<TypedImage<float>> run(const TypedImage<float>& frame, std::string& error,
											   Progress* progress = nullptr);
		/// How many runs of the network a frame of `slices` slices takes.
		int runsOn(int slices) const;
		/// The work of run() on a frame of `size` voxels and `channels` channels, in voxel visits
		/// (a load, a few operations and a store): three per voxel for the normalisation, and per
		/// run one per value copied in and out and one per kFlopsPerVisit floating-point
		/// operations the network counts for it.
		double runWork(const Eigen::Vector3i& size, int channels) const;

		/// Floating-point operations that cost about as much as one visit.
		static constexpr double kFlopsPerVisit = 64.0;

	private:
		struct Network;
		struct Cost
		{
			double normalisation = 0.0;
			double perRun = 0.0;
			int runs = 0;

			double total() const { return normalisation + runs * perRun; }
		};
		Cost costOf(const Eigen::Vector3i& size, int channels) const;

		ModelRuntime(ModelConfiguration configuration, std::unique_ptr<Network> network);

		ModelConfiguration m_configuration;
		std::unique_ptr<Network> m_network;
	};
}
