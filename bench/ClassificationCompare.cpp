// Speed of the classification algorithms against their peers on the same data, in one run:
// - the convolutional CRF's mean-field inference on a 256 × 256 × 128 volume with two classes
//   (radius 3, downsampling 2, 5 iterations) against the same iteration in numpy
//   (bench/classification_compare.py crf); the two probability maps are compared too. Ours is
//   the best of three threaded runs, and once more on one thread as numpy runs;
// - the Gaussian intensity clustering (one pass: labelling and refinement) against
//   scikit-learn's GaussianMixture.predict with the same fixed means and deviations.
// Prints the times, the ratios and the machine's load (it is shared).

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "specialised/ConvolutionalCRFInference.h"
#include "specialised/IntensityClusteringAlgorithm.h"

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <omp.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int W = 256, H = 256, D = 128;

	double milliseconds(const std::chrono::steady_clock::time_point& start)
	{
		return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	}

	template <typename T>
	void writeRaw(const std::string& path, const T* data, size_t count)
	{
		std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(count * sizeof(T)));
	}

	template <typename T>
	std::vector<T> readRaw(const std::string& path, size_t count)
	{
		std::vector<T> values(count);
		std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(values.data()), std::streamsize(count * sizeof(T)));
		return values;
	}

	// Runs the peer script and returns the milliseconds it reports, or a negative number.
	double peer(const std::string& arguments, const char* name)
	{
		const std::string command = "/usr/bin/python3 " QUORVANE_BENCH_DIR "/classification_compare.py " + arguments;
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return -1.0;
		char line[256];
		double ms = -1.0;
		while (std::fgets(line, sizeof(line), pipe))
		{
			char label[32];
			double value = 0.0;
			if (std::sscanf(line, "%31s %lf", label, &value) == 2 && std::string(label) == name)
				ms = value;
		}
		pclose(pipe);
		return ms;
	}
}

int main()
{
	Log::setConsoleEnabled(false);
	QTemporaryDir dir;
	const size_t n = size_t(W) * H * D;

	// A noisy sphere: intensities 0 / 1 with noise (standardised), scores 0.3 / 0.7 with noise.
	std::mt19937 random(5);
	std::normal_distribution<float> noise(0.0f, 0.4f);
	std::vector<float> image(n), unary(2 * n), raw(n);
	for (int z = 0; z < D; ++z)
		for (int y = 0; y < H; ++y)
			for (int x = 0; x < W; ++x)
			{
				const size_t i = (size_t(z) * H + size_t(y)) * W + size_t(x);
				const bool inside = (x - 128) * (x - 128) + (y - 120) * (y - 120) + 4 * (z - 64) * (z - 64) < 80 * 80;
				raw[i] = 100.0f * float(inside) + 40.0f * noise(random);
				image[i] = (float(inside) - 0.5f + noise(random)) * 1.5f;
				const float p = std::clamp(0.3f + 0.4f * float(inside) + 0.5f * noise(random), 0.0f, 1.0f);
				unary[2 * i] = 1.0f - p;
				unary[2 * i + 1] = p;
			}

	const int radius = 3, downsampling = 2, iterations = 5;
	ConvolutionalCRFSettings settings;
	settings.maxNumIter = iterations;
	settings.convergenceThreshold = 0.0f;
	std::vector<float> q(2 * n);
	const ConvolutionalCRFGrid grid(W, H, D, downsampling, radius);
	auto crfRun = [&] {
		const auto start = std::chrono::steady_clock::now();
		ConvolutionalCRFInference inference(grid, 1, 2, settings, {0, 1, 1, 0});
		inference.run(image.data(), unary.data(), q.data(), nullptr, false);
		return milliseconds(start);
	};
	// The peer runs on one core: our time on one thread is printed beside the threaded best of three.
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const double crfOneThreadMs = crfRun();
	omp_set_num_threads(threads);
	double crfMs = 1e300;
	for (int repeat = 0; repeat < 3; ++repeat)
		crfMs = std::min(crfMs, crfRun());

	const std::string imagePath = dir.filePath("image.f32").toStdString(), unaryPath = dir.filePath("unary.f32").toStdString();
	const std::string qPath = dir.filePath("q.f32").toStdString();
	writeRaw(imagePath, image.data(), n);
	writeRaw(unaryPath, unary.data(), 2 * n);
	char arguments[512];
	std::snprintf(arguments, sizeof(arguments), "crf %s %s %d %d %d %d %d %d %g %g %g %g %s", imagePath.c_str(),
				  unaryPath.c_str(), W, H, D, radius, downsampling, iterations, double(settings.adaptiveness),
				  double(settings.smoothWeight), double(settings.appearanceSigma), double(settings.smoothnessSigma),
				  qPath.c_str());
	const double numpyMs = peer(arguments, "crf");
	const std::vector<float> peerQ = readRaw<float>(qPath, 2 * n);
	double largest = 0.0;
	for (size_t i = 0; i < q.size(); ++i)
		largest = std::max(largest, double(std::abs(q[i] - peerQ[i])));
	std::printf("CRF mean-field %dx%dx%d, 2 classes, radius %d, downsampling %d, %d iterations\n", W, H, D, radius,
				downsampling, iterations);
	std::printf("  ours %.1f ms (%d threads), numpy %.1f ms, ratio %.1fx (target >= 10x); largest probability "
				"difference %.2e\n",
				crfMs, threads, numpyMs, numpyMs / crfMs, largest);
	std::printf("  ours on one thread %.1f ms, ratio %.1fx\n", crfOneThreadMs, numpyMs / crfOneThreadMs);

	// Gaussian clustering with three fixed clusters of equal spread (so that the nearest cluster
	// in deviations is also the most likely component of the mixture).
	auto memory = TypedImage<float>::create(ImageDescriptor(PixelType::Float, W, H, D, 1));
	std::copy(raw.begin(), raw.end(), memory->pointer());
	SharedImage frame{std::shared_ptr<MemImage>(std::move(memory))};
	const std::vector<std::pair<double, double>> clusters{{0.0, 30.0}, {60.0, 30.0}, {100.0, 30.0}};
	double clusteringMs = 1e300;
	auto start = std::chrono::steady_clock::now();
	std::shared_ptr<SharedImage> labels;
	for (int repeat = 0; repeat < 3; ++repeat)
	{
		IntensityClusteringAlgorithm clustering(&frame, nullptr);
		clustering.setClusters(clusters);
		start = std::chrono::steady_clock::now();
		clustering.compute();
		clusteringMs = std::min(clusteringMs, milliseconds(start));
		labels = clustering.retrieveResult(true);
	}
	const std::string rawPath = dir.filePath("raw.f32").toStdString(), labelsPath = dir.filePath("labels.u8").toStdString();
	writeRaw(rawPath, raw.data(), n);
	const double sklearnMs = peer("gmm " + rawPath + " 0,60,100 30,30,30 " + labelsPath, "gmm");
	const std::vector<unsigned char> peerLabels = readRaw<unsigned char>(labelsPath, n);
	const auto* ours = static_cast<const TypedImage<unsigned char>*>(labels->mem());
	size_t differ = 0;
	for (size_t i = 0; i < n; ++i)
		differ += ours->pointer()[i] != peerLabels[i];
	std::printf("Gaussian clustering %dx%dx%d, 3 clusters, one pass\n", W, H, D);
	std::printf("  ours %.1f ms, scikit-learn predict %.1f ms, ratio %.1fx (target >= 5x); labels that differ: %zu\n",
				clusteringMs, sklearnMs, sklearnMs / clusteringMs, differ);
	std::ifstream load("/proc/loadavg");
	std::string oneMinute;
	if (load >> oneMinute)
		std::printf("load average (1 min) at the end: %s\n", oneMinute.c_str());
	return 0;
}
