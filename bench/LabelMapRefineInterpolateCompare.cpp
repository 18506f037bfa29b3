// Slice interpolation and morphological refinement of label maps against numpy / scipy on the same
// data, in one run:
//     LabelMapRefineInterpolateCompare [size = 256]
// Interpolation: an ellipsoid label map of size × size × size/2 labelled on every eighth slice
// along z is filled in; the peer blends the signed distance maps of consecutive labelled slices
// (scipy.ndimage.distance_transform_edt) linearly and thresholds them at 0. Refinement: a size³
// ball with enclosed cavities and speckle has its holes filled and is smoothed by a 3 × 3 × 3
// majority vote; the peer runs scipy.ndimage.binary_fill_holes and a 3 × 3 × 3 mean > 0.5.
// Prints both times, the ratios and the Dice of each result against the known shape.

#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "labelmap/LabelMapRefinement.h"
#include "sdk/core/Log.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

using namespace Quorvane;

namespace
{
	using Labels = TypedImage<unsigned char>;

	// The peer reads both raw volumes with z as the slowest axis and keeps the best of three runs
	// of each step. Between labelled slices 4 and 12, slice 6 gets w = (6 - 4) / (12 - 4) = 0.25,
	// so 0.75 of the first distance map plus 0.25 of the second. Slices before the first or after
	// the last labelled one stay empty. The single printed line, interpolation then refinement in
	// milliseconds, is what main parses, so its order must match the fscanf there.
	const char* script = R"PY(
import sys, time
import numpy as np
from scipy import ndimage
folder, n = sys.argv[1], int(sys.argv[2])
nz = n // 2
sparse = np.fromfile(folder + "/sparse.u8", np.uint8).reshape(nz, n, n)
noisy = np.fromfile(folder + "/noisy.u8", np.uint8).reshape(n, n, n)

def sdt(mask):
    return ndimage.distance_transform_edt(mask) - ndimage.distance_transform_edt(~mask)

best_interp = 1e30
for _ in range(3):
    start = time.perf_counter()
    labelled = [z for z in range(nz) if sparse[z].any()]
    out = sparse.copy()
    for f, s in zip(labelled, labelled[1:]):
        a, b = sdt(sparse[f] > 0), sdt(sparse[s] > 0)
        for k in range(f + 1, s):
            w = (k - f) / (s - f)
            out[k] = ((1 - w) * a + w * b > 0).astype(np.uint8)
    best_interp = min(best_interp, (time.perf_counter() - start) * 1000.0)
out.tofile(folder + "/interp_peer.u8")

best_refine = 1e30
for _ in range(3):
    start = time.perf_counter()
    filled = ndimage.binary_fill_holes(noisy > 0)
    smoothed = ndimage.uniform_filter(filled.astype(np.float32), 3) > 0.5
    best_refine = min(best_refine, (time.perf_counter() - start) * 1000.0)
smoothed.astype(np.uint8).tofile(folder + "/refine_peer.u8")
print("%.3f %.3f" % (best_interp, best_refine))
)PY";

	// Twice the overlap over the sum of both sizes, where any nonzero value counts as labelled.
	// Sets of 4 and 6 voxels sharing 3 give 2 * 3 / 10 = 0.6. Two empty maps count as a perfect
	// match, 1.0, which also avoids dividing by zero.
	double dice(const unsigned char* a, const unsigned char* b, size_t n)
	{
		double both = 0, na = 0, nb = 0;
		for (size_t i = 0; i < n; ++i)
		{
			both += a[i] && b[i];
			na += a[i] != 0;
			nb += b[i] != 0;
		}
		return na + nb > 0 ? 2 * both / (na + nb) : 1.0;
	}

	// Raw voxels without a header, so the reader has to know the dimensions. The temporary stream
	// closes at the end of the statement, so the file is complete before the script starts.
	template <typename T>
	void write(const std::filesystem::path& path, const T& image)
	{
		std::ofstream(path, std::ios::binary)
			.write(reinterpret_cast<const char*>(image.pointer()), std::streamsize(image.byteSize()));
	}
}

int main(int argc, char** argv)
{
	Log::g_globalLevel = Log::Error;
	const int n = argc > 1 ? std::stoi(argv[1]) : 256;
	// Rounds down like n // 2 in the script; the two must agree, or the script's reshape of
	// sparse.u8 fails.
	const int nz = n / 2;

	// Interpolation data: an ellipsoid, kept whole as the truth and on every eighth slice as input.
	auto truth = Labels::create(Eigen::Vector3i(n, n, nz));
	auto sparse = Labels::create(Eigen::Vector3i(n, n, nz));
	for (int z = 0; z < nz; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				// Semi-axes of 0.38 n, 0.3 n and 0.42 nz. For n = 256 (nz = 128) the z extent is
				// 64 ± 53.76, so slices 11 to 117 hold labels.
				const double u = (x - 0.5 * n) / (0.38 * n), v = (y - 0.45 * n) / (0.3 * n), w = (z - 0.5 * nz) / (0.42 * nz);
				const unsigned char inside = u * u + v * v + w * w <= 1.0 ? 1 : 0;
				truth->at(x, y, z) = inside;
				// Keeps slices 4, 12, 20 and so on. At n = 256 the first and last with labels are
				// 12 and 116, so truth slices 11 and 117 lie outside the span between labelled
				// slices.
				sparse->at(x, y, z) = z % 8 == 4 ? inside : 0;
			}

	// Refinement data: a ball with enclosed cavities and speckle outside.
	auto ball = Labels::create(Eigen::Vector3i(n, n, n));
	auto noisy = Labels::create(Eigen::Vector3i(n, n, n));
	// The fixed seed repeats the same speckle from run to run, which keeps the Dice values
	// comparable.
	std::mt19937 rng(3);
	std::uniform_real_distribution<double> uniform(0.0, 1.0);
	for (int z = 0; z < n; ++z)
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
			{
				const double r = std::sqrt(std::pow(x - n / 2.0, 2) + std::pow(y - n / 2.0, 2) + std::pow(z - n / 2.0, 2));
				const bool inside = r <= 0.4 * n;
				// Both cavities lie well inside the ball, reaching at most about 0.19 n from its
				// centre against a radius of 0.4 n. They never touch the background, which is what
				// lets hole filling close them.
				const bool cavity = std::sqrt(std::pow(x - 0.4 * n, 2) + std::pow(y - 0.5 * n, 2) + std::pow(z - 0.5 * n, 2)) < 0.08 * n ||
									std::sqrt(std::pow(x - 0.62 * n, 2) + std::pow(y - 0.55 * n, 2) + std::pow(z - 0.45 * n, 2)) < 0.05 * n;
				ball->at(x, y, z) = inside ? 1 : 0;
				// A random number is drawn just for voxels outside the ball, and 0.2 % of those
				// become speckle: about 24,500 voxels at n = 256.
				noisy->at(x, y, z) = (inside && !cavity) || (!inside && uniform(rng) < 0.002) ? 1 : 0;
			}

	// The process id keeps the files of runs started side by side apart.
	const std::filesystem::path folder =
		std::filesystem::temp_directory_path() / ("labelmap-compare-" + std::to_string(::getpid()));
	std::filesystem::create_directories(folder);
	write(folder / "sparse.u8", *sparse);
	write(folder / "noisy.u8", *noisy);
	std::ofstream(folder / "compare.py") << script;
	const std::string command =
		"/usr/bin/python3 " + (folder / "compare.py").string() + " " + folder.string() + " " + std::to_string(n);
	FILE* pipe = popen(command.c_str(), "r");
	double peerInterp = -1.0, peerRefine = -1.0;
	// Blocks until the script has printed its line. If Python or scipy can't start, no two numbers
	// arrive and the comparison ends here.
	if (!pipe || std::fscanf(pipe, "%lf %lf", &peerInterp, &peerRefine) != 2)
	{
		std::fprintf(stderr, "numpy/scipy run failed\n");
		return 1;
	}
	// Waits for the script to exit; it writes both result files before it prints, so they are
	// ready to read.
	pclose(pipe);
	auto peerInterpolated = Labels::create(truth->dimensions());
	std::ifstream(folder / "interp_peer.u8", std::ios::binary)
		.read(reinterpret_cast<char*>(peerInterpolated->pointer()), std::streamsize(peerInterpolated->byteSize()));
	auto peerRefined = Labels::create(ball->dimensions());
	std::ifstream(folder / "refine_peer.u8", std::ios::binary)
		.read(reinterpret_cast<char*>(peerRefined->pointer()), std::streamsize(peerRefined->byteSize()));
	std::filesystem::remove_all(folder);

	double bestInterp = 1e300;
	std::unique_ptr<SharedImageSet> interpolated;
	for (int repeat = 0; repeat < 3; ++repeat)
	{
		// Each repeat gets its own clone, made before the timer starts, so no run sees the output
		// of an earlier one.
		SharedImageSet input{std::shared_ptr<MemImage>(sparse->clone())};
		input.setModality(Data::LABEL);
		LabelMapInterpolationAlgorithm algorithm(&input);
		Timer timer;
		algorithm.compute();
		bestInterp = std::min(bestInterp, timer.getPassedMs());
		if (algorithm.status() != 0)
			return 1;
		interpolated = algorithm.takeOutput().extractFirstImage();
	}

	double bestRefine = 1e300;
	std::unique_ptr<MemImage> refined;
	for (int repeat = 0; repeat < 3; ++repeat)
	{
		// The refinement edits the voxels in place. Holding on to this pointer gives access to the
		// result after the set has been handed over.
		auto copy = std::shared_ptr<MemImage>(noisy->clone());
		SharedImageSet labels{copy};
		Seg::LabelMapRefinement refinement(nullptr, labels);
		refinement.setAffectedLabel(1);
		Timer timer;
		// Filling comes before smoothing, as in the script, so both sides do the same work in the
		// same order and the vote sees a solid ball.
		refinement.fillHoles();
		refinement.smooth(2, Seg::LabelMapRefinement::MajorityVote);
		bestRefine = std::min(bestRefine, timer.getPassedMs());
		refined = copy->clone();
	}

	// The cast and the Dice below need 8-bit output with the dimensions of the truth, since the
	// comparison walks truth's element count.
	const auto* ours = static_cast<const unsigned char*>(interpolated->mem()->pointer());
	std::printf("slice interpolation of %d x %d x %d, labelled every 8th slice\n", n, n, nz);
	std::printf("  ours (best of 3):      %10.1f ms   Dice vs truth %.4f\n", bestInterp,
				dice(ours, truth->pointer(), truth->elementCount()));
	std::printf("  numpy SDT blend:       %10.1f ms   Dice vs truth %.4f\n", peerInterp,
				dice(peerInterpolated->pointer(), truth->pointer(), truth->elementCount()));
	// Peer time over own time: 200 ms against 50 ms prints 4.00x, and values below 1 mean the peer
	// was faster.
	std::printf("  speed-up:              %10.2fx\n", peerInterp / bestInterp);
	std::printf("fill holes + 3x3x3 majority smoothing of %d^3\n", n);
	std::printf("  ours (best of 3):      %10.1f ms   Dice vs ball %.4f\n", bestRefine,
				dice(static_cast<const unsigned char*>(refined->pointer()), ball->pointer(), ball->elementCount()));
	std::printf("  scipy.ndimage:         %10.1f ms   Dice vs ball %.4f\n", peerRefine,
				dice(peerRefined->pointer(), ball->pointer(), ball->elementCount()));
	std::printf("  speed-up:              %10.2fx\n", peerRefine / bestRefine);
	return 0;
}
