// Global fiducial detection against scikit-image's circle Hough transform on the same slices:
//     FiducialDetectionCompare [slices = 200]
// The phantom is a noisy 512 x 512 x slices unsigned 16-bit volume (0.5 x 0.5 x 1 mm) with a
// soft-tissue body and 12 bright spherical markers of 6 mm diameter rendered with partial volume.
// Ours: the whole extraction (candidate detection on every second slice, then the sphere fits),
// timed on one thread and on all. scikit-image (one thread), on the same slices (0, 2, 4, ...):
// Canny edges, hough_circle over the marker radii (5 to 7 pixels, 2.5 to 3.5 mm; our ring
// template spans 2.7 to 3.3 mm) and hough_circle_peaks, the slice detections merged in 3D as
// ours are. Prints the times, the ratios, how many markers each found (within 1 mm for ours,
// 2 mm for the Hough centres) and the load average.

#include "measurement/FiducialExtractionAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Timer.h"
#include "tests/measurement/FiducialPhantom.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
	const char* script = R"PY(
import sys, time
import numpy as np
from skimage.feature import canny
from skimage.transform import hough_circle, hough_circle_peaks
folder, w, h, d, step = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
volume = np.fromfile(folder + "/volume.u16", np.uint16).reshape(d, h, w)
radii = np.arange(5, 8)  # pixels: the 3 mm marker radius at 0.5 mm is 6
start = time.perf_counter()
found = []
for z in range(0, d, step):
    image = volume[z].astype(np.float32)
    edges = canny(image, sigma=1.5, low_threshold=100, high_threshold=300)
    space = hough_circle(edges, radii)
    accums, cx, cy, rr = hough_circle_peaks(space, radii, min_xdistance=6, min_ydistance=6,
                                            threshold=0.5 * space.max() if space.size else 0, total_num_peaks=30)
    found += [(a, x, y, z) for a, x, y in zip(accums, cx, cy)]
found.sort(key=lambda f: -f[0])
kept = []
for a, x, y, z in found:
    if all(abs(x - k[0]) > 6 or abs(y - k[1]) > 6 or abs(z - k[2]) > 3 for k in kept):
        kept.append((x, y, z))
elapsed = (time.perf_counter() - start) * 1000.0
print("%.3f" % elapsed)
for x, y, z in kept:
    print(x, y, z)
)PY";
}

int main(int argc, char** argv)
{
	Log::setConsoleEnabled(false);
	const int slices = argc > 1 ? std::stoi(argv[1]) : 200;
	const Eigen::Vector3i size(512, 512, slices);
	const Eigen::Vector3d spacing(0.5, 0.5, 1.0);
	std::vector<Marker> markers;
	for (int k = 0; k < 12; ++k)
		markers.push_back({{-90.0 + 16.3 * k, (k % 2 ? 37.0 : -41.0) + 3.1 * (k % 5), -0.4 * slices + 0.065 * slices * k},
						   3.0});
	std::printf("rendering the %d x %d x %d phantom...\n", size.x(), size.y(), size.z());
	FiducialPhantom phantom = makeFiducialPhantom(size, spacing, markers, 20.0, 3, 200.0, 1400.0);
	// A soft-tissue body round the markers: an elliptic cylinder that lifts the background from 200
	// to 600 and leaves the markers (1400) as they are, partial-volume voxels in proportion.
	auto* voxels = static_cast<TypedImage<unsigned short>*>(phantom.image->mem());
	for (int z = 0; z < size.z(); ++z)
		for (int y = 0; y < size.y(); ++y)
			for (int x = 0; x < size.x(); ++x)
			{
				const double u = (x - 255.5) / 235.0, v = (y - 255.5) / 180.0;
				unsigned short& value = voxels->at(x, y, z);
				if (u * u + v * v < 1.0)
				{
					const double marker = std::clamp((value - 200.0) / 1200.0, 0.0, 1.0);
					value = static_cast<unsigned short>(std::lround(value + 400.0 * (1.0 - marker)));
				}
			}

	FiducialExtractionAlgorithm ours(phantom.image, FiducialExtractionAlgorithm::ThreeDimensional);
	auto bestOf3 = [&ours] {
		double best = 1e300;
		for (int repeat = 0; repeat < 3; ++repeat)
		{
			Timer timer;
			ours.compute();
			best = std::min(best, timer.getPassedMs());
		}
		return best;
	};
	// scikit-image runs on one thread: ours is timed on one thread too, and on all of them.
	const int threads = omp_get_max_threads();
	omp_set_num_threads(1);
	const double bestAlone = bestOf3();
	omp_set_num_threads(threads);
	const double best = bestOf3();
	int oursFound = 0;
	double worstVoxels = 0.0, worstRadius = 0.0;
	for (const Marker& m : markers)
		for (const auto& f : ours.fiducials())
			if ((f.center - m.center).norm() < 1.0)
			{
				++oursFound;
				worstVoxels = std::max(worstVoxels, (f.center - m.center).cwiseQuotient(spacing).cwiseAbs().maxCoeff());
				worstRadius = std::max(worstRadius, std::abs(f.radius - m.radius));
				break;
			}

	const std::filesystem::path folder =
		std::filesystem::temp_directory_path() / ("fiducial-compare-" + std::to_string(::getpid()));
	std::filesystem::create_directories(folder);
	std::ofstream(folder / "volume.u16", std::ios::binary)
		.write(reinterpret_cast<const char*>(voxels->pointer()), std::streamsize(voxels->byteSize()));
	std::ofstream(folder / "compare.py") << script;
	const std::string command = "/usr/bin/python3 " + (folder / "compare.py").string() + " " + folder.string() + " " +
								std::to_string(size.x()) + " " + std::to_string(size.y()) + " " +
								std::to_string(size.z()) + " " + std::to_string(ours.sliceStep);
	FILE* pipe = popen(command.c_str(), "r");
	double skimageMs = -1.0;
	if (!pipe || std::fscanf(pipe, "%lf", &skimageMs) != 1)
	{
		std::fprintf(stderr, "scikit-image run failed\n");
		return 1;
	}
	std::vector<Eigen::Vector3d> theirs;
	double x, y, z;
	while (std::fscanf(pipe, "%lf %lf %lf", &x, &y, &z) == 3)
		theirs.push_back(phantom.image->pixelToWorld(Eigen::Vector3d(x, y, z)));
	pclose(pipe);
	std::filesystem::remove_all(folder);
	int theirsFound = 0;
	for (const Marker& m : markers)
		for (const auto& c : theirs)
			if ((c - m.center).norm() < 2.0)
			{
				++theirsFound;
				break;
			}

	std::printf("global fiducial detection on %d x %d x %d, 16-bit, %zu markers, every %d. slice\n", size.x(),
				size.y(), size.z(), markers.size(), ours.sliceStep);
	std::printf("  ours, detection and fits (best of 3): %10.1f ms on %d threads, %d of %zu markers, %zu fiducials\n",
				best, threads, oursFound, markers.size(), ours.fiducials().size());
	std::printf("  ours on one thread (best of 3):       %10.1f ms\n", bestAlone);
	std::printf("  ours, largest errors: centre %.3f voxel, radius %.3f mm\n", worstVoxels, worstRadius);
	std::printf("  scikit-image Canny + Hough + peaks:   %10.1f ms, %d of %zu markers, %zu detections\n", skimageMs,
				theirsFound, markers.size(), theirs.size());
	std::printf("  speed-up:                             %10.2fx (%.2fx on one thread)\n", skimageMs / best,
				skimageMs / bestAlone);
	double load[3] = {0.0, 0.0, 0.0};
	if (getloadavg(load, 3) == 3)
		std::printf("  load average: %.2f %.2f %.2f on %ld cores\n", load[0], load[1], load[2],
					sysconf(_SC_NPROCESSORS_ONLN));
	return oursFound == int(markers.size()) ? 0 : 2;
}
