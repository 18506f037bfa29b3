// Speed of the skin surface extraction against the same pipeline written with scipy and
// scikit-image (bench/skin_compare.py: threshold, largest component, closing, hole filling,
// marching cubes) on one 256³ CT-like volume, in one run. Ours runs end to end with the subvoxel
// surface points standing in for the marching cubes. Prints both times, their ratio and how many
// voxels the two label maps disagree on.

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "specialised/SkinSegmentationAlgorithm.h"

#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace Quorvane;

int main()
{
	Log::setConsoleEnabled(false);
	constexpr int N = 256;
	const size_t n = size_t(N) * N * N;
	// An elliptic body of soft tissue with lungs of air inside, a table below, noise everywhere.
	std::mt19937 random(11);
	std::normal_distribution<float> noise(0.0f, 20.0f);
	auto image = TypedImage<short>::create(Eigen::Vector3i(N, N, N), 1);
	for (int z = 0; z < N; ++z)
		for (int y = 0; y < N; ++y)
			for (int x = 0; x < N; ++x)
			{
				const double bx = (x - 128) / 100.0, by = (y - 118) / 70.0;
				double hu = -1000;
				if (bx * bx + by * by <= 1.0 && z > 8 && z < 248)
				{
					const bool lung = std::hypot(std::abs(x - 128) - 40.0, y - 110.0) < 25.0 && z > 60 && z < 200;
					hu = lung ? -850 : 40;
				}
				else if (y >= 200 && y <= 206)
					hu = 300;
				image->at(x, y, z) = static_cast<short>(hu + noise(random));
			}
	std::vector<short> raw(image->pointer(), image->pointer() + n);
	SharedImageSet volume(std::shared_ptr<MemImage>(std::move(image)));
	volume.setModality(Data::CT);

	SkinSegmentationAlgorithm skin(volume);
	skin.applySubvoxelRefinement.setValue(true);
	const auto start = std::chrono::steady_clock::now();
	skin.compute();
	const double ourMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	auto output = skin.takeOutput();
	auto labels = output.extractFirstImage();

	QTemporaryDir dir;
	const std::string volumePath = dir.filePath("volume.i16").toStdString(), labelsPath = dir.filePath("labels.u8").toStdString();
	std::ofstream(volumePath, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(n * sizeof(short)));
	const std::string command = "/usr/bin/python3 " QUORVANE_BENCH_DIR "/skin_compare.py " + volumePath + " 256 256 256 -400 " + labelsPath;
	double peerMs = -1.0;
	if (FILE* pipe = popen(command.c_str(), "r"))
	{
		char line[256];
		while (std::fgets(line, sizeof(line), pipe))
			std::sscanf(line, "skin %lf", &peerMs);
		pclose(pipe);
	}
	std::vector<unsigned char> peerLabels(n);
	std::ifstream(labelsPath, std::ios::binary).read(reinterpret_cast<char*>(peerLabels.data()), std::streamsize(n));
	size_t differing = 0;
	if (labels && labels->mem(0))
		for (size_t i = 0; i < n; ++i)
			differing += (labels->mem(0)->valueAt(i) != 0) != (peerLabels[i] != 0);

	std::printf("Skin surface extraction of a %d^3 CT volume (status %d)\n", N, skin.status());
	std::printf("  ours (end to end, with subvoxel points): %.1f ms\n", ourMs);
	std::printf("  scipy + scikit-image:                    %.1f ms\n", peerMs);
	std::printf("  ratio peer / ours: %.2f; voxels labelled differently: %zu of %zu\n", peerMs / ourMs, differing, n);
	return 0;
}
