// Speed of the skin surface extraction against the same pipeline written with scipy and
// scikit-image (bench/skin_compare.py: threshold, largest component, closing, hole filling,
// marching cubes) on one 256³ CT-like volume, in one run. Ours runs end to end twice over: with
// the default settings (the label map, against the peer up to its hole filling) and with the
// subvoxel surface points standing in for the marching cubes. Prints the medians of three runs,
// their ratios, the load, and how many voxels the two label maps disagree on.

#include "sdk/core/Log.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "specialised/SkinSegmentationAlgorithm.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

	// Ours, three times each: the default (label map only) and with the subvoxel surface points.
	auto median = [](std::vector<double> v)
	{
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	};
	std::vector<double> labelsMs, pointsMs;
	std::unique_ptr<SharedImageSet> labels;
	int status = -1;
	size_t points = 0;
	for (int run = 0; run < 6; ++run)
	{
		SkinSegmentationAlgorithm skin(volume);
		skin.applySubvoxelRefinement.setValue(run % 2 == 1);
		const auto start = std::chrono::steady_clock::now();
		skin.compute();
		(run % 2 ? pointsMs : labelsMs).push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
		status = std::max(status, int(skin.status()));
		auto output = skin.takeOutput();
		labels = output.extractFirstImage();
		if (const auto* cloud = output.empty() ? nullptr : dynamic_cast<const PointCloud*>(output.get(0)))
			points = size_t(cloud->size());
	}

	QTemporaryDir dir;
	const std::string volumePath = dir.filePath("volume.i16").toStdString(), labelsPath = dir.filePath("labels.u8").toStdString();
	std::ofstream(volumePath, std::ios::binary).write(reinterpret_cast<const char*>(raw.data()), std::streamsize(n * sizeof(short)));
	const std::string command = "/usr/bin/python3 " QUORVANE_BENCH_DIR "/skin_compare.py " + volumePath + " 256 256 256 -400 " + labelsPath;
	std::vector<double> peerLabelsMs, peerSkinMs;
	for (int run = 0; run < 3; ++run)
		if (FILE* pipe = popen(command.c_str(), "r"))
		{
			char line[256];
			double ms = 0.0;
			while (std::fgets(line, sizeof(line), pipe))
			{
				if (std::sscanf(line, "labels %lf", &ms) == 1)
					peerLabelsMs.push_back(ms);
				if (std::sscanf(line, "skin %lf", &ms) == 1)
					peerSkinMs.push_back(ms);
			}
			pclose(pipe);
		}
	if (peerLabelsMs.empty() || peerSkinMs.empty())
	{
		std::printf("The scipy + scikit-image peer did not run\n");
		return 1;
	}
	std::vector<unsigned char> peerLabels(n);
	std::ifstream(labelsPath, std::ios::binary).read(reinterpret_cast<char*>(peerLabels.data()), std::streamsize(n));
	size_t differing = 0;
	if (labels && labels->mem(0))
	{
		const MemImage& ours = *labels->mem(0);
		for (size_t i = 0; i < n; ++i)
			differing += (ours.valueAt(i) != 0) != (peerLabels[i] != 0);
	}
	double load[3] = {0, 0, 0};
	getloadavg(load, 3);

	std::printf("Skin surface extraction of a %d^3 CT volume (worst status %d), medians of 3 runs, load %.1f %.1f %.1f\n", N,
				status, load[0], load[1], load[2]);
	std::printf("  label map (default settings): ours %8.1f ms, scipy up to the hole filling %8.1f ms, ratio %.2f\n",
				median(labelsMs), median(peerLabelsMs), median(peerLabelsMs) / median(labelsMs));
	std::printf("  with the surface:             ours %8.1f ms (%zu subvoxel points), scipy + marching cubes %8.1f ms, ratio %.2f\n",
				median(pointsMs), points, median(peerSkinMs), median(peerSkinMs) / median(pointsMs));
	std::printf("  voxels labelled differently: %zu of %zu\n", differing, n);
	return 0;
}
