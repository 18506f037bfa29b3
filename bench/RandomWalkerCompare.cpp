// Runs the multi-level random walker on raw volumes written by random_walker_compare.py and
// writes the probability back: compare <image.f32> <labels.u8> <width> <height> <depth> <out.f32>
// Prints the time of the solve in milliseconds.

#include "graph/GraphLaplacianAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/SharedImageSet.h"
#include "sdk/lib/TypedImage.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

using namespace Quorvane;

int main(int argc, char** argv)
{
	if (argc != 7)
	{
		std::cerr << "usage: " << argv[0] << " image.f32 labels.u8 width height depth out.f32\n";
		return 2;
	}
	const Eigen::Vector3i dims(std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]));
	auto image = TypedImage<float>::create(dims);
	auto labels = TypedImage<uint8_t>::create(dims);
	if (!image || !labels)
		return 1;
	std::ifstream(argv[1], std::ios::binary).read(reinterpret_cast<char*>(image->pointer()), std::streamsize(image->byteSize()));
	std::ifstream(argv[2], std::ios::binary).read(reinterpret_cast<char*>(labels->pointer()), std::streamsize(labels->byteSize()));
	SharedImage imageFrame{std::unique_ptr<MemImage>(std::move(image))};
	SharedImage labelFrame{std::unique_ptr<MemImage>(std::move(labels))};

	Log::setConsoleEnabled(false);
	Properties record;
	record.setParam("Verbose", false);
	record.setParam("Solver ID", 6);
	record.setParam("Solver Iterations", 200);
	record.setParam("Solver Tolerance (Log)", -3);
	record.setParam("Num Levels", 3);
	record.setParam("Min Level", 1);
	record.setParam("Re-Use Solution", true);

	Timer timer;
	GraphLaplacianAlgorithm algorithm(imageFrame, labelFrame, nullptr);
	algorithm.configure(&record);
	algorithm.compute();
	OwningDataList output = algorithm.takeOutput();
	const double ms = timer.getPassedMs();
	auto set = output.extractFirstImage();
	if (!set)
		return 1;
	const auto* probability = static_cast<const TypedImage<float>*>(set->mem(-1));
	std::ofstream(argv[6], std::ios::binary)
		.write(reinterpret_cast<const char*>(probability->pointer()), std::streamsize(probability->byteSize()));
	std::printf("%.3f\n", ms);
	return 0;
}
