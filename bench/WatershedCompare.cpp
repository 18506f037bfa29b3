// Seeded watershed against scikit-image on the same volume and markers, in one run:
//     WatershedCompare [size = 256]
// The phantom is a noisy 8-bit volume of five spheres of different brightness on a background,
// with one marker ball per sphere and one in the background. Our flood takes the contrast
// between neighbours as priority; scikit-image floods an elevation image, given here the
// largest absolute difference of each voxel to its six neighbours (the same edge measure), with
// face connectivity. Prints both times, the ratio and the fraction of voxels given the same label.

#include "interactive/Watershed.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

using namespace Quorvane;

namespace
{
	// Takes the folder and the edge length, prints the milliseconds of the watershed call alone
	// and leaves the labels in skimage.u8. The image is widened to int16 before the differences,
	// because unsigned bytes would wrap: 10 − 20 would give 246. Each difference goes to both
	// voxels of a pair, so neighbours of 40 and 200 both get at least 160.
	const char* script = R"PY(
import sys, time
import numpy as np
from skimage.segmentation import watershed
folder, n = sys.argv[1], int(sys.argv[2])
image = np.fromfile(folder + "/image.u8", np.uint8).reshape(n, n, n).astype(np.int16)
markers = np.fromfile(folder + "/markers.u8", np.uint8).reshape(n, n, n).astype(np.int32)
elevation = np.zeros(image.shape, np.int16)
for axis in range(3):
    d = np.abs(np.diff(image, axis=axis))
    lo = [slice(None)] * 3; hi = [slice(None)] * 3
    lo[axis] = slice(0, -1); hi[axis] = slice(1, None)
    elevation[tuple(lo)] = np.maximum(elevation[tuple(lo)], d)
    elevation[tuple(hi)] = np.maximum(elevation[tuple(hi)], d)
elevation = elevation.astype(np.uint8)
start = time.perf_counter()
labels = watershed(elevation, markers, connectivity=1)
print("%.3f" % ((time.perf_counter() - start) * 1000.0))
labels.astype(np.uint8).tofile(folder + "/skimage.u8")
)PY";

	// Centre and radius are fractions of the edge length, so the phantom keeps its shape at any
	// size; the value is the brightness before noise.
	struct Sphere
	{
		Eigen::Vector3d centre;
		double radius;
		int value;
	};

	void phantom(int n, TypedImage<unsigned char>& image, TypedImage<unsigned char>& markers)
	{
		const Sphere spheres[] = {{{0.3, 0.3, 0.3}, 0.18, 200}, {{0.7, 0.3, 0.6}, 0.2, 140},
								  {{0.35, 0.7, 0.7}, 0.16, 90},  {{0.7, 0.72, 0.25}, 0.15, 250},
								  {{0.5, 0.5, 0.5}, 0.08, 170}};
		// The fixed seed makes the noise the same on each run with the same standard library.
		std::mt19937 rng(7);
		std::normal_distribution<double> noise(0.0, 6.0);
		markers.fill(0);
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					// Scales the voxel to the unit cube of the spheres. At n = 256 a radius of
					// 0.18 is about 46 voxels and a marker ball of 0.03 about 7.7.
					const Eigen::Vector3d p = Eigen::Vector3d(x, y, z) / double(n);
					double value = 40.0;
					int label = 0;
					for (int s = 0; s < 5; ++s)
					{
						const double r = (p - spheres[s].centre).norm();
						if (r < spheres[s].radius)
							value = spheres[s].value;
						// Spheres get the labels 2 to 6, since 1 is the background marker and 0
						// means unmarked.
						if (r < 0.03)
							label = s + 2;
					}
					if ((p - Eigen::Vector3d(0.08, 0.9, 0.9)).norm() < 0.03)
						label = 1;
					// The brightest sphere at 250 easily passes 255 with noise of deviation 6;
					// without the clamp the conversion to a byte would be out of range.
					image.at(x, y, z) = (unsigned char)std::clamp(value + noise(rng), 0.0, 255.0);
					markers.at(x, y, z) = (unsigned char)label;
				}
	}
}

int main(int argc, char** argv)
{
	const int n = argc > 1 ? std::stoi(argv[1]) : 256;
	const Eigen::Vector3i dims(n, n, n);
	auto image = TypedImage<unsigned char>::create(dims);
	auto markers = TypedImage<unsigned char>::create(dims);
	if (!image || !markers)
		return 1;
	phantom(n, *image, *markers);

	const std::filesystem::path folder =
		std::filesystem::temp_directory_path() / ("watershed-compare-" + std::to_string(::getpid()));
	std::filesystem::create_directories(folder);
	std::ofstream(folder / "image.u8", std::ios::binary)
		.write(reinterpret_cast<const char*>(image->pointer()), std::streamsize(image->byteSize()));
	std::ofstream(folder / "markers.u8", std::ios::binary)
		.write(reinterpret_cast<const char*>(markers->pointer()), std::streamsize(markers->byteSize()));
	// Like the two volumes above, the script is closed at the end of its statement and thus
	// complete before Python starts.
	std::ofstream(folder / "compare.py") << script;

	const std::string command = "/usr/bin/python3 " + (folder / "compare.py").string() + " " + folder.string() + " " +
								std::to_string(n);
	FILE* pipe = popen(command.c_str(), "r");
	double skimageMs = -1.0;
	// Blocks until the script has printed its time or ended; a script that stops with an error
	// prints no number and ends up in this branch.
	if (!pipe || std::fscanf(pipe, "%lf", &skimageMs) != 1)
	{
		std::fprintf(stderr, "scikit-image run failed\n");
		return 1;
	}
	// Waits for the script to exit. The script writes its labels after the print, so reading
	// skimage.u8 before this could find it absent or incomplete.
	pclose(pipe);
	auto theirs = TypedImage<unsigned char>::create(dims);
	std::ifstream(folder / "skimage.u8", std::ios::binary)
		.read(reinterpret_cast<char*>(theirs->pointer()), std::streamsize(theirs->byteSize()));
	// Only possible now that the labels have been read into memory.
	std::filesystem::remove_all(folder);

	double best = 1e300;
	std::unique_ptr<TypedImage<unsigned char>> ours;
	for (int repeat = 0; repeat < 3; ++repeat)
	{
		// The flood turns the markers into labels in place, so each repeat needs a new copy. The
		// copy is made before the timer starts and is not counted.
		ours = markers->clone();
		Timer timer;
		if (!Watershed::run(*image, *ours, nullptr, Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero()))
			return 1;
		best = std::min(best, timer.getPassedMs());
	}

	size_t same = 0;
	const size_t count = ours->elementCount();
	// Both sides grow the same marker values 1 to 6, so labels compare directly without a mapping;
	// each match adds 1.
	for (size_t i = 0; i < count; ++i)
		same += ours->pointer()[i] == theirs->pointer()[i];
	std::printf("seeded watershed on %d^3 (%zu voxels, 6 labels)\n", n, count);
	std::printf("  ours (best of 3):      %10.1f ms\n", best);
	std::printf("  scikit-image:          %10.1f ms\n", skimageMs);
	std::printf("  speed-up:              %10.2fx\n", skimageMs / best);
	std::printf("  same label:            %10.4f of voxels\n", double(same) / double(count));
	return 0;
}
