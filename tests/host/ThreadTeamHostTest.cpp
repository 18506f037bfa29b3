// Every algorithm id the host runs, each with teams of 1, 2, 3, 4 and 6 threads (the user's
// OMP_NUM_THREADS) and on 1, 2 and 3 of the machine's CPUs (the team left to the runtimes), on
// inputs above the size from which passes run in parallel: every team and every CPU set must
// write the same files, byte for byte, as the team of one.
#include "SideBySideRuns.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "tests/measurement/FiducialPhantom.h"
#include "tests/sdk/ml/TinyModel.h"
#include "tests/support/ShellChild.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace Quorvane;
namespace fs = std::filesystem;

namespace
{
	/// Side of the cubic inputs: just above the parallel size.
	constexpr int kTeamSide = 44;
	static_assert(kTeamSide * kTeamSide * kTeamSide > kParallelElements);

	/// True values of the grey volume: a ball of 50 (radius 9) in a shell of 20 (radius 16) on a
	/// background of 10, with a smooth ripple of ±1.5 so that no two neighbours are equal.
	double teamGreyValue(int x, int y, int z)
	{
		const double r = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(21.6, 22.2, 21.3)).norm();
		const double index = double((z * kTeamSide + y) * kTeamSide + x);
		return (r < 9.0 ? 50.0 : r < 16.0 ? 20.0 : 10.0) + 1.5 * std::sin(0.37 * index);
	}

	template <typename T, typename Value>
	void writeTeamVolume(const fs::path& path, Data::Modality modality, Value value,
						 const Eigen::Vector3i& size = Eigen::Vector3i::Constant(kTeamSide))
	{
		auto image = TypedImage<T>::create(size, 1);
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					image->at(x, y, z) = T(value(x, y, z));
		SharedImageSet set(std::shared_ptr<MemImage>(std::move(image)));
		set.setModality(modality);
		EXPECT_TRUE(ImageFileIO::write(set, path));
	}

	/// The inputs of every id, in one folder.
	struct TeamInputs
	{
		TeamInputs()
		{
			writeTeamVolume<float>(root / "grey.mha", Data::CT, teamGreyValue);
			// Seeds: 1 in the ball's middle, 2 along two opposite faces.
			writeTeamVolume<std::uint8_t>(root / "seeds.mha", Data::LABEL, [](int x, int y, int z) {
				if (std::abs(x - 22) <= 1 && std::abs(y - 22) <= 1 && std::abs(z - 21) <= 1)
					return 1;
				return x == 0 || x == kTeamSide - 1 ? 2 : 0;
			});
			// Labels: the ball 1, the shell 2, and the same on every fourth slice only.
			auto shells = [](int x, int y, int z) {
				const double r = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(21.6, 22.2, 21.3)).norm();
				return r < 9.0 ? 1 : r < 16.0 ? 2 : 0;
			};
			writeTeamVolume<std::uint8_t>(root / "labels.mha", Data::LABEL, shells);
			writeTeamVolume<std::uint8_t>(root / "sparse-labels.mha", Data::LABEL,
										  [&](int x, int y, int z) { return z % 4 == 0 ? shells(x, y, z) : 0; });
			// A bright tube of radius 3 along z.
			writeTeamVolume<float>(root / "tube.mha", Data::CT, [](int x, int y, int) {
				return (x - 21.5) * (x - 21.5) + (y - 21.5) * (y - 21.5) <= 9.0 ? 100.0 : 0.0;
			});
			// A box of 100 on 0, its faces between voxel centres, for the cube measurement.
			writeTeamVolume<float>(root / "box.mha", Data::CT, [](int x, int y, int z) {
				const auto inside = [](int v, double lo, double hi) { return v >= lo && v <= hi; };
				return inside(x, 9.5, 33.5) && inside(y, 7.5, 30.5) && inside(z, 10.5, 35.5) ? 100.0 : 0.0;
			});
			writeTeamVolume<short>(root / "ct.mha", Data::CT, [](int x, int, int) { return x < 22 ? 40 : -500; });
			writeTeamVolume<float>(root / "activity.mha", Data::NM, [](int x, int y, int z) { return 1 + x + y + z; });
			fs::create_directories(root / "kernels");
			for (const char* name : {"air.mhd", "lung.mhd", "fat.mhd", "tissue.mhd", "bone.mhd"})
			{
				auto kernel = TypedImage<float>::create(Eigen::Vector3i(3, 3, 3), 1);
				kernel->fill(std::string(name) == "lung.mhd" ? 0.5 : 0.25);
				EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(kernel))),
											   root / "kernels" / name));
			}
			// A disk in a 2D colour frame, and its label map.
			auto frame = TypedImage<std::uint8_t>::create(Eigen::Vector3i(300, 200, 1), 3);
			auto disk = TypedImage<std::uint8_t>::create(Eigen::Vector3i(300, 200, 1), 1);
			for (int y = 0; y < 200; ++y)
				for (int x = 0; x < 300; ++x)
				{
					const bool inside = std::hypot(x - 150.0, y - 100.0) < 80.0;
					for (int c = 0; c < 3; ++c)
						frame->at(x, y, 0, c) = inside ? 160 : 0;
					disk->at(x, y, 0) = inside ? 1 : 0;
				}
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(frame))), root / "fluoro.png"));
			SharedImageSet diskSet(std::shared_ptr<MemImage>(std::move(disk)));
			diskSet.setModality(Data::LABEL);
			EXPECT_TRUE(ImageFileIO::write(diskSet, root / "disk.mha"));
			// Two markers of 3 mm in noise.
			const Testing::FiducialPhantom markers =
				Testing::makeFiducialPhantom(Eigen::Vector3i(60, 56, 36), Eigen::Vector3d(0.5, 0.5, 0.75),
											 {{{-6.2, -5.1, -3.3}, 3.0}, {{7.4, 6.3, 4.1}, 3.0}}, 15.0);
			EXPECT_TRUE(ImageFileIO::write(*markers.set, root / "markers.mha"));
			// Tiny networks: a z-score threshold on the grid and on half of it.
			const Testing::Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
			const Testing::Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
			fullModel = Testing::writeTinyModel(fullModelDir, kTeamSide, kTeamSide, 1, {half, identity},
												"normalisation = zscore\noutput = labels\n");
			halfModel = Testing::writeTinyModel(halfModelDir, kTeamSide / 2, kTeamSide / 2, 1, {half, identity},
												"normalisation = zscore\noutput = labels\ninputSize = 22 22 44\n");
			// A 2-D network of float output on slices of 97 × 97 pixels: OpenCV's convolution cuts
			// such a slice into stripes whose edges change how its sums are rounded.
			writeTeamVolume<float>(root / "wide.mha", Data::CT, [](int x, int y, int z) {
				return 0.37 * x - 0.11 * y + 0.05 * z + 0.3 * std::sin(0.71 * x * y);
			}, Eigen::Vector3i(kWideWidth, kWideWidth, 3));
			std::vector<Testing::Filter> filters;
			for (int f = 0; f < 4; ++f)
			{
				Testing::Filter filter{{{}}, 0.1f * float(f) - 0.13f};
				for (int k = 0; k < 9; ++k)
					filter.kernels[0][size_t(k)] = float(std::sin(1.3 * (f * 9 + k) + 0.2));
				filters.push_back(filter);
			}
			wideModel = Testing::writeTinyModel(wideModelDir, kWideWidth, kWideWidth, 1, filters);
		}

		/// Width and height of the wide slices.
		static constexpr int kWideWidth = 97;

		QTemporaryDir dir, fullModelDir, halfModelDir, wideModelDir;
		fs::path root = dir.path().toStdString();
		std::string fullModel, halfModel, wideModel;
	};

	struct TeamRow
	{
		std::string id;
		std::vector<std::string> arguments; ///< after the id; "{root}" is the inputs' folder
	};

	std::vector<TeamRow> teamRows(const TeamInputs& in)
	{
		const std::vector<std::string> seeded = {"{root}/grey.mha", "--labels", "{root}/seeds.mha"};
		auto with = [](std::vector<std::string> arguments, std::vector<std::string> more)
		{
			arguments.insert(arguments.end(), more.begin(), more.end());
			return arguments;
		};
		return {
			{"ML.MachineLearningModel", {"{root}/grey.mha", "--set", "configPath=" + in.fullModel}},
			{"ML.MachineLearningModel", {"{root}/wide.mha", "--set", "configPath=" + in.wideModel}},
			{"ML.LocalizeSegment",
			 {"{root}/grey.mha", "--set", "lowResNetPath=" + in.halfModel, "--set", "highResNetPath=" + in.fullModel,
			  "--set", "percentile=0.05"}},
			{"Seg.DoseComputation", {"{root}/ct.mha", "{root}/activity.mha", "--set", "kernelsDirectory={root}/kernels"}},
			// The host writes the gradient magnitude the corners were found on (the corners are
			// not written).
			{"Seg.Measuring", {"{root}/box.mha", "--set", "mode=1", "--set", "showGradientImage=1"}},
			{"Seg.MaskFluoroImage", {"{root}/fluoro.png", "--set", "mode=0", "--set", "margin=0"}},
			{"Seg.GraphBasedSegmentation",
			 with(seeded, {"--set", "Export Probability=1", "--set", "Auto-Accept Segmentation=1"})},
			{"Seg.LabelsToNarrowBand", {"--labels", "{root}/labels.mha", "--set", "Narrow Band Width=4"}},
			{"Seg.CenterlineExtraction", {"{root}/tube.mha", "--set", "Points=0 0 -12 0 0 12"}},
			{"Seg.FiducialExtraction", {"{root}/markers.mha"}},
			{"Seg.HistogramIntensityClustering", {"{root}/grey.mha"}},
			{"Seg.IntensityClustering",
			 {"{root}/grey.mha", "--set", "clustersMeans=10 20 50", "--set", "clustersStd=3 3 3", "--set", "NbIterations=3"}},
			{"Seg.ImageMatting", seeded},
			{"Seg.LabelToMesh", {"--labels", "{root}/labels.mha"}},
			{"Seg.InteractiveSegmentation",
			 with(seeded, {"--set", "Export Probability=1", "--set", "Auto-Accept Segmentation=1"})},
			{"Seg.InteractiveSegmentationWatershed", with(seeded, {"--set", "Auto-Accept Segmentation=1"})},
			{"Seg.LabelStatistics", {"{root}/grey.mha", "--labels", "{root}/labels.mha"}},
			{"Seg.MakeCompatibleLabelMap", {"{root}/grey.mha"}},
			{"Seg.MarkAsLabelMap", {"{root}/labels.mha", "--set", "swapBackgroundValues=false"}},
			{"Seg.WatershedSegmentation", seeded},
			// The contours stay on the label map; the host writes the label map drawn from them.
			{"Seg.LabelMapToContours", {"--labels", "{root}/disk.mha", "--set", "skipFactor=2", "--set", "createNewImage=1"}},
			{"Seg.LabelMapInterpolation", {"--labels", "{root}/sparse-labels.mha"}},
			{"Seg.SkinSegmentation", {"{root}/grey.mha", "--set", "threshold=15"}},
			{"Seg.ConvolutionalCRF", seeded},
		};
	}

	/// A team the user sets (OMP_NUM_THREADS), or a set of CPUs the host may run on with the
	/// team left to the runtimes.
	struct ThreadSetting
	{
		std::string name;
		int team = 0;     ///< 0: not set
		std::string cpus; ///< a CPU list for taskset; empty: every CPU
	};

	/// Teams of `teams` threads the user sets.
	std::vector<ThreadSetting> teamSettings(std::initializer_list<int> teams)
	{
		std::vector<ThreadSetting> settings;
		for (const int team : teams)
			settings.push_back({"team-" + std::to_string(team), team, ""});
		return settings;
	}

	/// The first 1, 2 and 3 CPUs the test may use (on a machine of fewer, as many as there are),
	/// the team left to the runtimes.
	std::vector<ThreadSetting> cpuSetSettings()
	{
		std::vector<ThreadSetting> settings;
		cpu_set_t allowed;
		CPU_ZERO(&allowed);
		EXPECT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
		std::vector<int> cpus;
		for (int c = 0; c < CPU_SETSIZE; ++c)
			if (CPU_ISSET(c, &allowed))
				cpus.push_back(c);
		for (const size_t count : {1, 2, 3})
		{
			std::string list;
			for (size_t i = 0; i < std::min(count, cpus.size()); ++i)
				list += (i ? "," : "") + std::to_string(cpus[i]);
			if (settings.empty() || settings.back().cpus != list)
				settings.push_back({"cpus-" + list, 0, list});
		}
		return settings;
	}

	std::string withTeamRoot(std::string text, const fs::path& root)
	{
		for (size_t at; (at = text.find("{root}")) != std::string::npos;)
			text.replace(at, 6, root.string());
		return text;
	}

	/// The files of a folder and its sub-folders by their path within it, with their bytes.
	std::map<std::string, std::string> teamOutputFiles(const fs::path& folder)
	{
		std::map<std::string, std::string> files;
		std::error_code error;
		for (const auto& entry : fs::recursive_directory_iterator(folder, error))
			if (entry.is_regular_file())
			{
				std::ifstream file(entry.path(), std::ios::binary);
				files[fs::relative(entry.path(), folder).string()] =
					std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
			}
		return files;
	}
}

namespace
{
	/// Runs every id under each setting and expects the first setting's bytes from the others.
	void expectTheSameBytesUnder(const std::vector<ThreadSetting>& settings)
	{
		const TeamInputs in;
		const std::vector<TeamRow> rows = teamRows(in);

		struct Run
		{
			const TeamRow* row;
			const ThreadSetting* setting;
			fs::path out;
		};
		std::vector<Run> runs;
		for (size_t r = 0; r < rows.size(); ++r)
			for (const ThreadSetting& setting : settings)
				runs.push_back({&rows[r], &setting, in.root / "runs" / std::to_string(r) / setting.name});

		auto commandOf = [&](const Run& r, size_t)
		{
			TestSupport::ShellCommand command;
			if (!r.setting->cpus.empty())
				command.arguments = {"/usr/bin/taskset", "--cpu-list", r.setting->cpus};
			for (const std::string& a : {std::string(QUORVANE_HOST_EXE), std::string("run"), r.row->id})
				command.arguments.push_back(a);
			for (const std::string& a : r.row->arguments)
				command.arguments.push_back(withTeamRoot(a, in.root));
			for (const std::string more : {"--plugins", QUORVANE_PLUGIN_DIR, "--quiet", "--out"})
				command.arguments.push_back(more);
			command.arguments.push_back(r.out.string());
			// The team is the user's thread count alone, or the runtimes' own choice on a CPU set:
			// none of the test's own settings of the thread runtime reaches the host.
			for (char** e = environ; *e; ++e)
				if (const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
					name.starts_with("OMP_") || name.starts_with("GOMP_"))
					command.environment[name] = std::nullopt;
			if (r.setting->team > 0)
				command.environment["OMP_NUM_THREADS"] = std::to_string(r.setting->team);
			return command;
		};
		auto check = [&](const Run& r, const TestSupport::ShellResult& result)
		{
			EXPECT_TRUE(!result.hung && result.exitCode == 0)
				<< r.row->id << " with " << r.setting->name << "\n--- out:\n" << result.out << "--- err:\n" << result.err;
		};
		// Two side by side: the teams overlap on a machine of two cores and still finish soon.
		HostTest::runSideBySide<Run>(runs, 2, std::chrono::seconds(600), commandOf, check);

		for (size_t r = 0; r < rows.size(); ++r)
		{
			const fs::path folder = in.root / "runs" / std::to_string(r);
			const std::map<std::string, std::string> single = teamOutputFiles(folder / settings.front().name);
			EXPECT_FALSE(single.empty()) << rows[r].id << " wrote nothing";
			for (const ThreadSetting& setting : settings)
			{
				const std::map<std::string, std::string> files = teamOutputFiles(folder / setting.name);
				ASSERT_EQ(files.size(), single.size()) << rows[r].id << " with " << setting.name;
				for (const auto& [name, bytes] : single)
				{
					const auto found = files.find(name);
					ASSERT_NE(found, files.end()) << rows[r].id << " with " << setting.name << " wrote no " << name;
					EXPECT_TRUE(found->second == bytes) << rows[r].id << " (row " << r << ") with " << setting.name
														<< " wrote another " << name;
				}
			}
		}
	}
}

// Small teams, larger teams and CPU sets are separate tests: each runs every id several times,
// and together they would take most of a test's time limit on a busy machine of two cores.
TEST(HostThreadTeams, EveryIdWritesTheSameBytesWhateverTheSmallTeam)
{
	expectTheSameBytesUnder(teamSettings({1, 2, 3}));
}

TEST(HostThreadTeams, EveryIdWritesTheSameBytesWhateverTheLargerTeam)
{
	expectTheSameBytesUnder(teamSettings({1, 4, 6}));
}

TEST(HostThreadTeams, EveryIdWritesTheSameBytesWhateverTheCpuSet)
{
	expectTheSameBytesUnder(cpuSetSettings());
}
