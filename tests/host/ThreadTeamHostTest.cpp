// Every algorithm id the host runs, each with teams of 1, 2, 3, 4 and 6 threads (the user's
// OMP_NUM_THREADS) on inputs above the size from which passes run in parallel: every team must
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
	void writeTeamVolume(const fs::path& path, Data::Modality modality, Value value)
	{
		auto image = TypedImage<T>::create(Eigen::Vector3i::Constant(kTeamSide), 1);
		for (int z = 0; z < kTeamSide; ++z)
			for (int y = 0; y < kTeamSide; ++y)
				for (int x = 0; x < kTeamSide; ++x)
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
		}

		QTemporaryDir dir, fullModelDir, halfModelDir;
		fs::path root = dir.path().toStdString();
		std::string fullModel, halfModel;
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

TEST(HostThreadTeams, EveryIdWritesTheSameBytesWhateverTheTeam)
{
	const TeamInputs in;
	const std::vector<TeamRow> rows = teamRows(in);
	const int teams[] = {1, 2, 3, 4, 6};

	struct Run
	{
		const TeamRow* row;
		int team;
		fs::path out;
	};
	std::vector<Run> runs;
	for (const TeamRow& row : rows)
		for (const int team : teams)
			runs.push_back({&row, team, in.root / "runs" / row.id / std::to_string(team)});

	auto commandOf = [&](const Run& r, size_t)
	{
		TestSupport::ShellCommand command;
		command.arguments = {QUORVANE_HOST_EXE, "run", r.row->id};
		for (const std::string& a : r.row->arguments)
			command.arguments.push_back(withTeamRoot(a, in.root));
		for (const std::string more : {"--plugins", QUORVANE_PLUGIN_DIR, "--quiet", "--out"})
			command.arguments.push_back(more);
		command.arguments.push_back(r.out.string());
		// The team is the user's thread count alone: none of the test's own settings of the
		// thread runtime reaches the host.
		for (char** e = environ; *e; ++e)
			if (const std::string name = std::string(*e).substr(0, std::string(*e).find('='));
				name.starts_with("OMP_") || name.starts_with("GOMP_"))
				command.environment[name] = std::nullopt;
		command.environment["OMP_NUM_THREADS"] = std::to_string(r.team);
		return command;
	};
	auto check = [&](const Run& r, const TestSupport::ShellResult& result)
	{
		EXPECT_TRUE(!result.hung && result.exitCode == 0)
			<< r.row->id << " with " << r.team << " threads\n--- out:\n" << result.out << "--- err:\n" << result.err;
	};
	// Two side by side: the teams overlap on a machine of two cores and still finish soon.
	HostTest::runSideBySide<Run>(runs, 2, std::chrono::seconds(600), commandOf, check);

	for (const TeamRow& row : rows)
	{
		const std::map<std::string, std::string> single = teamOutputFiles(in.root / "runs" / row.id / "1");
		EXPECT_FALSE(single.empty()) << row.id << " wrote nothing";
		for (const int team : teams)
		{
			const std::map<std::string, std::string> files =
				teamOutputFiles(in.root / "runs" / row.id / std::to_string(team));
			ASSERT_EQ(files.size(), single.size()) << row.id << " with " << team << " threads";
			for (const auto& [name, bytes] : single)
			{
				const auto found = files.find(name);
				ASSERT_NE(found, files.end()) << row.id << " with " << team << " threads wrote no " << name;
				EXPECT_TRUE(found->second == bytes) << row.id << " with " << team << " threads wrote another " << name;
			}
		}
	}
}
