// Meshing and label statistics on a 256³ label map with several labels, against scikit-image's
// marching_cubes and numpy on the same data in the same run. Prints times and ratios.
// usage: LabelMapCompare [size] [python]
// On a machine shared with other work, OMP_WAIT_POLICY=passive keeps idle OpenMP threads from
// spinning against the ones still working; the policy in effect is printed.

#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/processing/LabelStatistics.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace Quorvane;

namespace
{
	// Takes the label file, the image file and the side length as arguments, in that order. It
	// prints one line of five numbers: time and faces for all labels, the numpy time, then time
	// and faces for label 3 alone. The fscanf in main reads them in that order, so the two must
	// change together. The clocks start after the files are loaded, which keeps interpreter start
	// and reading out of the times.
	const char* script = R"(
import sys, time, numpy as np
from skimage.measure import marching_cubes
n = int(sys.argv[3])
labels = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(n, n, n)
image = np.fromfile(sys.argv[2], dtype=np.int16).reshape(n, n, n)
present = [int(v) for v in np.unique(labels) if v != 0]
t = time.perf_counter()
faces = 0
for v in present:
    # padded like the meshing algorithm, so that surfaces at the border close
    mask = np.pad(labels == v, 1).astype(np.uint8)
    verts, f, _, _ = marching_cubes(mask, 0.5)
    faces += len(f)
mesh_ms = (time.perf_counter() - t) * 1000
# one label as a 0/1 volume, meshed over the whole volume
whole = (labels == 3).astype(np.uint8)
t = time.perf_counter()
verts, f, _, _ = marching_cubes(whole, 0.5)
whole_ms = (time.perf_counter() - t) * 1000
whole_faces = len(f)
best = 1e9
for _ in range(3):
    t = time.perf_counter()
    flat = labels.ravel(); values = image.ravel().astype(np.float64)
    count = np.bincount(flat, minlength=256)
    s = np.bincount(flat, weights=values, minlength=256)
    s2 = np.bincount(flat, weights=values * values, minlength=256)
    mins = [values[flat == v].min() for v in present]
    maxs = [values[flat == v].max() for v in present]
    best = min(best, (time.perf_counter() - t) * 1000)
print(f"{mesh_ms:.1f} {faces} {best:.1f} {whole_ms:.1f} {whole_faces}")
)";

	// Keeps the shortest of the runs, since other load on the machine can only add time. What `f`
	// returns is dropped, so callers pass results out through captured references.
	double bestOf(int runs, auto&& f)
	{
		double best = 1e300;
		for (int i = 0; i < runs; ++i)
		{
			Timer timer;
			f();
			best = std::min(best, timer.getPassedMs());
		}
		return best;
	}

	/// Meshes every label of `labels` and returns the number of faces of all meshes.
	long long meshAllLabels(SharedImageSet& labels)
	{
		// Built anew on each call, so the time covers construction, the computation and the
		// counting, and no run starts from an earlier algorithm object.
		LabelToMeshAlgorithm algorithm(&labels);
		algorithm.compute();
		OwningDataList output = algorithm.takeOutput();
		long long faces = 0;
		for (int i = 0; i < output.size(); ++i)
			faces += static_cast<Mesh*>(output.get(i))->numberOfFaces();
		return faces;
	}
}

int main(int argc, char** argv)
{
	const int n = argc > 1 ? std::stoi(argv[1]) : 256;
	const std::string python = argc > 2 ? argv[2] : "/usr/bin/python3";
	Log::setConsoleEnabled(false);

	// Six ellipsoids of labels 1..6 and a noisy intensity volume.
	const Eigen::Vector3i dims(n, n, n);
	auto labels = std::make_shared<TypedImage<uint8_t>>(dims);
	auto image = std::make_shared<TypedImage<int16_t>>(dims);
	// A fixed seed gives the same noise on every run.
	std::mt19937 random(3);
	std::normal_distribution<float> noise(0.0f, 20.0f);
	// The loops below write only inside the ellipsoids, so the background has to be zeroed first.
	labels->fill(0);
	for (int label = 1; label <= 6; ++label)
	{
		// Centres and radii scale with n. Label 1 has its centre at x = 0.32 n with radius 0.11 n,
		// about 82 and 28 voxels for n = 256. Label 6 spans 0.76 n to 1.08 n, so the border of the
		// volume cuts it, which is where padding matters for a closed surface.
		const Eigen::Vector3d centre = Eigen::Vector3d(0.2 + 0.12 * label, 0.5 + 0.25 * std::sin(label), 0.5 + 0.2 * std::cos(label)) * n;
		const Eigen::Vector3d radii = Eigen::Vector3d(0.10 + 0.01 * label, 0.16, 0.12) * n;
		// Labels are written in rising order, so where two ellipsoids overlap the higher label
		// stays.
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
					if ((Eigen::Vector3d(x, y, z) - centre).cwiseQuotient(radii).squaredNorm() <= 1.0)
						labels->at(x, y, z) = uint8_t(label);
	}
	// The mean is 100 times the label, and the cast drops the fraction: label 3 with noise 12.7
	// gives 312. Background voxels go below zero, hence the signed type.
	for (size_t i = 0; i < image->elementCount(); ++i)
		image->pointer()[i] = int16_t(100 * labels->pointer()[i] + noise(random));

	const auto folder = std::filesystem::temp_directory_path();
	const std::string labelPath = (folder / "label-map-compare.u8").string();
	const std::string imagePath = (folder / "label-map-compare.i16").string();
	const std::string scriptPath = (folder / "label-map-compare.py").string();
	// The temporary stream closes at the end of the statement, so the data is on file before the
	// script opens it. The file has no header; the script shapes it from n.
	std::ofstream(labelPath, std::ios::binary).write(reinterpret_cast<const char*>(labels->pointer()), std::streamsize(labels->byteSize()));
	std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image->pointer()), std::streamsize(image->byteSize()));
	std::ofstream(scriptPath) << script;

	SharedImageSet labelSet{std::shared_ptr<MemImage>(labels)};
	labelSet.setModality(Data::LABEL);
	SharedImageSet imageSet{std::shared_ptr<MemImage>(image)};

	long long faces = 0;
	const double meshMs = bestOf(2, [&] { faces = meshAllLabels(labelSet); });
	// Like for like: label 3 as a 0/1 intensity volume, meshed in iso mode over the whole volume.
	auto wholeLabel = std::make_shared<TypedImage<uint8_t>>(dims);
	// The same mask as `labels == 3` in the script, so the two triangle counts can be compared.
	for (size_t i = 0; i < wholeLabel->elementCount(); ++i)
		wholeLabel->pointer()[i] = labels->pointer()[i] == 3 ? 1 : 0;
	SharedImageSet wholeSet{std::shared_ptr<MemImage>(wholeLabel)};
	long long wholeFaces = 0;
	const double wholeMs = bestOf(2, [&] { wholeFaces = meshAllLabels(wholeSet); });
	const double statisticsMs = bestOf(5, [&] { computeLabelStatistics(&imageSet, {nullptr, &labelSet}); });
	// The reference for the statistics: one copy of the image volume, by one core (std::memcpy)
	// and by all cores (one slab per thread).
	std::vector<int16_t> copy(image->elementCount());
	const double copyMs = bestOf(5, [&] { std::memcpy(copy.data(), image->pointer(), image->byteSize()); });
	const double parallelCopyMs = bestOf(5, [&] {
		const long long slabs = omp_get_max_threads();
		// Rounded up so that the slabs cover every element: 16777216 elements on 6 threads give
		// slabs of 2796203, the last one holding 2796201.
		const size_t slab = (image->elementCount() + size_t(slabs) - 1) / size_t(slabs);
#pragma omp parallel for schedule(static)
		for (long long s = 0; s < slabs; ++s)
		{
			// Both ends are clamped to the element count. With 8 elements and 6 threads a slab is
			// 2, so slabs 4 and 5 start and end at 8 and copy nothing.
			const size_t begin = std::min(image->elementCount(), size_t(s) * slab);
			const size_t end = std::min(image->elementCount(), begin + slab);
			std::memcpy(copy.data() + begin, image->pointer() + begin, (end - begin) * sizeof(int16_t));
		}
	});

	const std::string command = python + " " + scriptPath + " " + labelPath + " " + imagePath + " " + std::to_string(n);
	double skimageMs = 0.0, numpyMs = 0.0, skimageWholeMs = 0.0;
	long long skimageFaces = 0, skimageWholeFaces = 0;
	if (FILE* pipe = popen(command.c_str(), "r"))
	{
		// If the script fails or prints too little, the time goes back to 0, and values never read
		// keep their initial 0.
		if (std::fscanf(pipe, "%lf %lld %lf %lf %lld", &skimageMs, &skimageFaces, &numpyMs, &skimageWholeMs, &skimageWholeFaces) != 5)
			skimageMs = 0.0;
		// Waits for the script to end, so its input files are removed only afterwards.
		pclose(pipe);
	}
	std::filesystem::remove(labelPath);
	std::filesystem::remove(imagePath);
	std::filesystem::remove(scriptPath);

	const char* waitPolicy = std::getenv("OMP_WAIT_POLICY");
	std::printf("label map %d^3, 6 labels, %d threads, OMP_WAIT_POLICY %s\n", n, omp_get_max_threads(),
				waitPolicy ? waitPolicy : "unset");
	// Above 1 means ours is faster: 900 ms against 300 ms prints 3.00x. Without a scikit-image
	// time the ratio prints as 0.00x instead of being computed.
	std::printf("meshing, every label:      ours %8.1f ms (%lld triangles)   scikit-image %8.1f ms (%lld triangles)   speed-up %.2fx\n",
				meshMs, faces, skimageMs, skimageFaces, skimageMs > 0 ? skimageMs / meshMs : 0.0);
	std::printf("meshing, label 3 as a 0/1 volume, whole volume (iso mode, no box):\n"
				"                           ours %8.1f ms (%lld triangles)   scikit-image %8.1f ms (%lld triangles)   speed-up %.2fx\n",
				wholeMs, wholeFaces, skimageWholeMs, skimageWholeFaces, skimageWholeMs > 0 ? skimageWholeMs / wholeMs : 0.0);
	std::printf("statistics:                ours %8.2f ms   numpy %8.1f ms   speed-up %.2fx\n", statisticsMs, numpyMs,
				numpyMs > 0 ? numpyMs / statisticsMs : 0.0);
	// These ratios run the other way from the speed-ups: statistics time over copy time, so 1
	// means as quick as a plain copy and larger is slower. The shift turns bytes into whole MiB,
	// 32 for n = 256.
	std::printf("                           one copy of the %zu MB volume: one core (memcpy) %.2f ms, ratio %.2f;"
				" all cores %.2f ms, ratio %.2f\n",
				image->byteSize() >> 20, copyMs, statisticsMs / copyMs, parallelCopyMs, statisticsMs / parallelCopyMs);
	return 0;
}
