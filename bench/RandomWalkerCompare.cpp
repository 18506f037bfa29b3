// Runs the multi-level random walker on raw data written by random_walker_compare.py and writes
// the probability back:
//   RandomWalkerCompare <image.f32> <labels.u8> <width> <height> <depth> <out.f32> [key=value ...]
// Keys: adaptiveness (100), solver (4), tolerance (log10, -5), iterations (200), levels (4),
// threads (0 = all cores), repeat (1), verbose (0). The defaults are those of the segmentation
// panel. Prints the best time of the `repeat` runs in milliseconds, including graph building,
// then the iterations and the relative residual of the last run's finest solve. A failed solve
// prints its reason on standard error and exits with 1.

#include "graph/GraphLaplacianAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <string>

using namespace Quorvane;

namespace
{
	bool readRaw(const char* path, MemImage& image)
	{
		std::ifstream in(path, std::ios::binary);
		in.read(static_cast<char*>(image.pointer()), std::streamsize(image.byteSize()));
		return bool(in);
	}
}

int main(int argc, char** argv)
{
	if (argc < 7)
	{
		std::cerr << "usage: " << argv[0] << " image.f32 labels.u8 width height depth out.f32 [key=value ...]\n";
		return 2;
	}
	std::map<std::string, double> options = {{"adaptiveness", 100.0}, {"solver", 4.0},  {"tolerance", -5.0},
											 {"iterations", 200.0},	  {"levels", 4.0},	{"threads", 0.0},
											 {"repeat", 1.0},		  {"verbose", 0.0}};
	for (int i = 7; i < argc; ++i)
	{
		const std::string argument = argv[i];
		const size_t equals = argument.find('=');
		if (equals == std::string::npos || !options.count(argument.substr(0, equals)))
		{
			std::cerr << "unknown option " << argument << "\n";
			return 2;
		}
		options[argument.substr(0, equals)] = std::stod(argument.substr(equals + 1));
	}
	const int threads = options["threads"] > 0 ? int(options["threads"]) : omp_get_num_procs();
	omp_set_num_threads(threads);
	Eigen::setNbThreads(threads);

	const Eigen::Vector3i dims(std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
	auto image = TypedImage<float>::create(dims);
	auto labels = TypedImage<uint8_t>::create(dims);
	if (!image || !labels || !readRaw(argv[1], *image) || !readRaw(argv[2], *labels))
	{
		std::cerr << "cannot read the image or the labels\n";
		return 1;
	}
	SharedImage imageFrame{std::unique_ptr<MemImage>(std::move(image))};
	SharedImage labelFrame{std::unique_ptr<MemImage>(std::move(labels))};

	const bool verbose = options["verbose"] != 0.0;
	Log::setConsoleEnabled(verbose);
	Properties record;
	record.setParam("Verbose", verbose);
	record.setParam("Adaptiveness", options["adaptiveness"]);
	record.setParam("Solver ID", int(options["solver"]));
	record.setParam("Solver Iterations", int(options["iterations"]));
	record.setParam("Solver Tolerance (Log)", int(options["tolerance"]));
	record.setParam("Num Levels", int(options["levels"]));
	record.setParam("Min Level", 1);
	record.setParam("Re-Use Solution", true);

	double best = std::numeric_limits<double>::max();
	OwningDataList output;
	int iterations = 0;
	double residual = 0.0;
	std::string failure;
	uint64_t estimate = 0;
	for (int run = 0; run < std::max(1, int(options["repeat"])); ++run)
	{
		Timer timer;
		GraphLaplacianAlgorithm algorithm(imageFrame, labelFrame, nullptr);
		algorithm.configure(&record);
		algorithm.compute();
		output = algorithm.takeOutput();
		best = std::min(best, timer.getPassedMs());
		iterations = algorithm.solverIterationsUsed;
		residual = algorithm.solverError;
		failure = algorithm.solverFailure;
		estimate = algorithm.memoryEstimation(1);
	}
	std::printf("%.3f %d %.3g %.0f\n", best, iterations, residual, double(estimate) / 1048576.0);
	auto set = output.extractFirstImage();
	if (!set)
	{
		std::cerr << (failure.empty() ? std::string("no result") : failure) << "\n";
		return 1;
	}
	const auto* probability = static_cast<const TypedImage<float>*>(set->mem(-1));
	std::ofstream(argv[6], std::ios::binary)
		.write(reinterpret_cast<const char*>(probability->pointer()), std::streamsize(probability->byteSize()));
	return 0;
}
