// Every algorithm id the host runs, on inputs that take long enough for several progress steps,
// with a recording progress in place of the terminal: the bar it draws (the fraction of the task
// that changed last) must move with the work and be full only when the work is. The run is
// measured in the process's CPU time, which a busy machine does not stretch as it stretches the
// wall clock: the bar must pass 50 % in the middle of the run and 95 % in its second half, and
// end full.
#include "plugin/SegAlgorithmFactory.h"
#include "tests/measurement/FiducialPhantom.h"
#include "tests/sdk/gl/GlTestSupport.h"
#include "tests/sdk/ml/TinyModel.h"

#include "sdk/core/Properties.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/io/ImageFileIO.h"
#include "sdk/ml/LocalizeSegmentAlgorithm.h"
#include "sdk/ml/MachineLearningModelAlgorithm.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace Quorvane;

namespace
{
	double processCpuSeconds()
	{
		timespec t{};
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
		return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
	}

	/// A progress that records, at every change of a task, the CPU time and the fraction a
	/// terminal bar would draw: that of the task that changed.
	class RecordingProgress : public Progress
	{
	public:
		struct Update
		{
			double cpuSeconds;
			double fraction;
		};

		void onTaskAdded(Task* task) override { record(*task); }
		void onTaskUpdated(Task* task) override { record(*task); }
		void onTaskRemoved(Task* task) override { record(*task); }

		std::vector<Update> updates() const
		{
			const std::lock_guard lock(m_updatesMutex);
			return m_updates;
		}

	private:
		void record(const Task& task)
		{
			const double fraction = task.fraction();
			const double now = processCpuSeconds();
			const std::lock_guard lock(m_updatesMutex);
			m_updates.push_back({now, fraction});
		}

		mutable std::mutex m_updatesMutex;
		std::vector<Update> m_updates;
	};

	/// A float volume of side `n`: a bright ball in a darker shell on a background, with a slow
	/// ramp so that no two neighbours tie.
	std::unique_ptr<SharedImageSet> ballVolume(int n, PixelType type = PixelType::Float)
	{
		ImageDescriptor desc(type, Eigen::Vector3i::Constant(n));
		desc.setSpacing(Eigen::Vector3d(0.9, 1.0, 1.1), true);
		std::unique_ptr<MemImage> image = MemImage::create(desc);
		const Eigen::Vector3d centre = Eigen::Vector3d::Constant(0.49 * n);
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					const double r = (Eigen::Vector3d(x, y, z) - centre).norm() / n;
					const double value = (r < 0.2 ? 50.0 : r < 0.37 ? 20.0 : 10.0) + ((x * 7 + y * 3 + z) % 5);
					image->setValueAt(image->index(x, y, z), value);
				}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(Data::CT);
		return set;
	}

	/// A label map of side `n` on the ball volume's grid, `label(x, y, z)` per voxel.
	std::unique_ptr<SharedImageSet> labelVolume(const Eigen::Vector3i& size,
												const std::function<std::uint8_t(int, int, int)>& label)
	{
		ImageDescriptor desc(PixelType::UByte, size);
		desc.setSpacing(Eigen::Vector3d(0.9, 1.0, 1.1), true);
		auto labels = TypedImage<std::uint8_t>::create(desc);
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					labels->at(x, y, z) = label(x, y, z);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		set->setModality(Data::LABEL);
		return set;
	}

	/// Seeds for the ball volume: 1 in the ball's middle, 2 on two opposite faces.
	std::unique_ptr<SharedImageSet> ballSeeds(int n)
	{
		return labelVolume(Eigen::Vector3i::Constant(n),
						   [n](int x, int y, int z)
						   {
							   const int c = int(0.49 * n);
							   if (std::abs(x - c) <= 2 && std::abs(y - c) <= 2 && std::abs(z - c) <= 2)
								   return std::uint8_t(1);
							   return std::uint8_t(x == 0 || x == n - 1 ? 2 : 0);
						   });
	}

	/// Balls of labels 1 to `count` side by side along x.
	std::unique_ptr<SharedImageSet> severalLabels(int n, int count)
	{
		return labelVolume(Eigen::Vector3i::Constant(n),
						   [n, count](int x, int y, int z)
						   {
							   const double width = double(n) / count;
							   const int k = std::min(count - 1, int(x / width));
							   const Eigen::Vector3d centre((k + 0.5) * width, 0.5 * n, 0.5 * n);
							   const double r = (Eigen::Vector3d(x, y, z) - centre).norm();
							   return std::uint8_t(r < 0.42 * width ? k + 1 : 0);
						   });
	}

	/// A ball drawn on every `step`-th slice only, for interpolation between them.
	std::unique_ptr<SharedImageSet> everyFewSlices(int n, int step)
	{
		return labelVolume(Eigen::Vector3i::Constant(n),
						   [n, step](int x, int y, int z)
						   {
							   if (z % step != 0)
								   return std::uint8_t(0);
							   const double r = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(0.5 * n)).norm();
							   return std::uint8_t(r < 0.4 * n ? 1 : 0);
						   });
	}

	/// A fluoroscopy frame: a bright disc in black, in colour.
	std::unique_ptr<SharedImageSet> fluoroFrame(int width, int height)
	{
		auto frame = TypedImage<unsigned char>::create(Eigen::Vector3i(width, height, 1), 3);
		for (int y = 0; y < height; ++y)
			for (int x = 0; x < width; ++x)
				for (int c = 0; c < 3; ++c)
					frame->at(x, y, 0, c) =
						std::hypot(x - 0.5 * width, y - 0.5 * height) < 0.4 * height ? 160 + (x + y) % 7 : 0;
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(frame)));
	}

	/// Inputs of one run, the files some settings name kept in the run's own folder.
	struct ProgressInputs
	{
		std::vector<std::unique_ptr<SharedImageSet>> sets;
		std::vector<std::pair<std::string, std::string>> settings;
	};

	/// One id, how its inputs are made, and whether its runs report progress at all.
	struct ProgressCase
	{
		std::string id;
		std::function<ProgressInputs(const QTemporaryDir&)> inputs;
		/// Empty for an id whose run draws a bar; else why it draws none.
		std::string noBar = {};
	};

	ProgressInputs imageOnly(std::unique_ptr<SharedImageSet> image,
							 std::vector<std::pair<std::string, std::string>> settings = {})
	{
		ProgressInputs in;
		in.sets.push_back(std::move(image));
		in.settings = std::move(settings);
		return in;
	}

	ProgressInputs imageAndSeeds(int n, std::vector<std::pair<std::string, std::string>> settings = {})
	{
		ProgressInputs in = imageOnly(ballVolume(n), std::move(settings));
		in.sets.push_back(ballSeeds(n));
		return in;
	}

	/// Dose kernels of 7³ voxels for every tissue class, written into `dir`.
	std::string writeDoseKernels(const QTemporaryDir& dir)
	{
		const std::string folder = dir.filePath("kernels").toStdString();
		std::filesystem::create_directories(folder);
		for (const char* name : {"air.mhd", "lung.mhd", "fat.mhd", "tissue.mhd", "bone.mhd"})
		{
			auto kernel = TypedImage<float>::create(Eigen::Vector3i::Constant(7), 1);
			kernel->fill(std::string(name) == "lung.mhd" ? 2.0f : 1.0f);
			SharedImageSet k(std::shared_ptr<MemImage>(std::move(kernel)));
			EXPECT_TRUE(ImageFileIO::write(k, folder + "/" + name));
		}
		return folder;
	}

	std::string writeModel(const QTemporaryDir& dir, const char* name, int side, const std::string& extra)
	{
		const QString folder = dir.filePath(name);
		QDir().mkpath(folder);
		QTemporaryDir sub(folder + "/XXXXXX");
		sub.setAutoRemove(false);
		const Testing::Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
		const Testing::Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
		return Testing::writeTinyModel(sub, side, side, 1, {half, identity}, extra);
	}

	constexpr int progressSide = 64;

	const std::vector<ProgressCase>& progressCases()
	{
		static const std::vector<ProgressCase> cases = {
			{"Seg.DoseComputation",
			 [](const QTemporaryDir& dir)
			 {
				 ProgressInputs in = imageOnly(ballVolume(40, PixelType::Short),
											   {{"kernelsDirectory", writeDoseKernels(dir)}});
				 auto activity = ballVolume(40);
				 activity->setModality(Data::NM);
				 in.sets.push_back(std::move(activity));
				 return in;
			 }},
			{"Seg.Measuring", [](const QTemporaryDir&)
			 { return imageOnly(ballVolume(progressSide), {{"mode", "3"}, {"slice", "32"}, {"contrast", "0.1"}}); }},
			{"Seg.MaskFluoroImage", [](const QTemporaryDir&) { return imageOnly(fluoroFrame(1200, 1000), {{"mode", "0"}}); }},
			{"Seg.GraphBasedSegmentation", [](const QTemporaryDir&) { return imageAndSeeds(progressSide); }},
			{"Seg.LabelsToNarrowBand",
			 [](const QTemporaryDir&) { return imageOnly(severalLabels(progressSide, 3), {{"width", "3"}}); }},
			{"Seg.CenterlineExtraction",
			 [](const QTemporaryDir&)
			 {
				 return imageOnly(ballVolume(progressSide), {{"Points", "-20 -4 0 0 0 0 20 4 2"},
															 {"Minimum LUT", "0"},
															 {"Maximum LUT", "2048"},
															 {"Working Resolution", "1"}});
			 }},
			{"Seg.FiducialExtraction",
			 [](const QTemporaryDir&)
			 {
				 auto phantom = Testing::makeFiducialPhantom(
					 Eigen::Vector3i(120, 110, 60), Eigen::Vector3d(0.5, 0.6, 0.8),
					 {{{-7.1, -6.3, -5.0}, 3.5}, {{8.4, -5.7, 4.4}, 3.5}, {{-6.6, 8.0, 6.1}, 3.5}}, 25.0);
				 return imageOnly(std::move(phantom.set),
								  {{"mode", "1"}, {"diameter", "7"}, {"roiSize", "10"}, {"sliceStep", "1"}});
			 }},
			{"Seg.HistogramIntensityClustering", [](const QTemporaryDir&) { return imageOnly(ballVolume(96)); }},
			{"Seg.IntensityClustering",
			 [](const QTemporaryDir&)
			 {
				 return imageOnly(ballVolume(progressSide),
								  {{"clustersMeans", "10 20 50"}, {"clustersStd", "3 3 3"}, {"FilterSize", "5"}});
			 }},
			{"Seg.ImageMatting", [](const QTemporaryDir&) { return imageAndSeeds(progressSide); }},
			{"Seg.LabelToMesh",
			 [](const QTemporaryDir&) { return imageOnly(severalLabels(96, 4), {{"Smoothing", "1"}}); }},
			{"Seg.InteractiveSegmentation", [](const QTemporaryDir&) { return imageAndSeeds(progressSide); }},
			{"Seg.InteractiveSegmentationWatershed", [](const QTemporaryDir&) { return imageAndSeeds(progressSide); }},
			{"Seg.LabelStatistics",
			 [](const QTemporaryDir&)
			 {
				 ProgressInputs in = imageOnly(ballVolume(96));
				 in.sets.push_back(severalLabels(96, 4));
				 return in;
			 }},
			{"Seg.MakeCompatibleLabelMap", [](const QTemporaryDir&) { return imageOnly(ballVolume(progressSide)); },
			 "it allocates one empty label map"},
			{"Seg.MarkAsLabelMap",
			 [](const QTemporaryDir&) { return imageOnly(ballVolume(progressSide, PixelType::UByte)); },
			 "it changes the image's modality and reads it once"},
			{"Seg.WatershedSegmentation", [](const QTemporaryDir&) { return imageAndSeeds(96); }},
			{"Seg.LabelMapToContours",
			 [](const QTemporaryDir&)
			 {
				 return imageOnly(labelVolume(Eigen::Vector3i(1500, 1500, 1),
											  [](int x, int y, int)
											  {
												  const double r = std::hypot(x - 750.0, y - 750.0);
												  return std::uint8_t(r < 300 ? 1 : r < 600 ? 2 : 0);
											  }));
			 }},
			{"Seg.LabelMapInterpolation", [](const QTemporaryDir&) { return imageOnly(everyFewSlices(progressSide, 8)); }},
			{"Seg.SkinSegmentation", [](const QTemporaryDir&) { return imageOnly(ballVolume(96), {{"threshold", "15"}}); }},
			{"Seg.ConvolutionalCRF", [](const QTemporaryDir&) { return imageAndSeeds(progressSide); }},
			{"ML.MachineLearningModel",
			 [](const QTemporaryDir& dir)
			 {
				 return imageOnly(ballVolume(progressSide),
								  {{"configPath", writeModel(dir, "model", progressSide,
															 "normalisation = zscore\noutput = labels\n")}});
			 }},
			{"ML.LocalizeSegment",
			 [](const QTemporaryDir& dir)
			 {
				 const int half = progressSide / 2;
				 return imageOnly(ballVolume(progressSide),
								  {{"lowResNetPath",
									writeModel(dir, "low", half,
											   "normalisation = zscore\noutput = labels\ninputSize = " +
												   std::to_string(half) + " " + std::to_string(half) + " " +
												   std::to_string(2 * half) + "\n")},
								   {"highResNetPath",
									writeModel(dir, "high", progressSide, "normalisation = zscore\noutput = labels\n")},
								   {"percentile", "0.05"}});
			 }},
		};
		return cases;
	}

	std::unique_ptr<Algorithm> createAlgorithm(const std::string& id, const DataList& data)
	{
		if (!id.starts_with("ML."))
			return SegAlgorithmFactory().instantiateAlgorithm(id, data);
		Algorithm* made = nullptr;
		if (id == "ML.MachineLearningModel")
			ML::MachineLearningModelAlgorithm::createCompatible(data, &made);
		else if (id == "ML.LocalizeSegment")
			ML::LocalizeSegmentAlgorithm::createCompatible(data, &made);
		return std::unique_ptr<Algorithm>(made);
	}

	/// The share of the run's CPU time spent when the bar first drew `fraction` or more; none
	/// when it never did.
	std::optional<double> runShareAtFraction(const std::vector<RecordingProgress::Update>& updates, double start,
											 double end, double fraction)
	{
		for (const auto& u : updates)
			if (u.fraction >= fraction)
				return (u.cpuSeconds - start) / (end - start);
		return std::nullopt;
	}
}

class IdProgressSweep : public Testing::GlTest
{
};

TEST_F(IdProgressSweep, EveryIdsBarMovesWithItsWorkAndIsFullOnlyAtTheEnd)
{
	for (const ProgressCase& c : progressCases())
	{
		SCOPED_TRACE(c.id);
		QTemporaryDir dir;
		ProgressInputs in = c.inputs(dir);
		DataList data;
		for (const auto& set : in.sets)
			data.add(set.get());
		std::unique_ptr<Algorithm> algorithm = createAlgorithm(c.id, data);
		ASSERT_TRUE(algorithm);
		Properties record;
		for (const auto& [key, value] : in.settings)
			record.setParamText(key, value, std::nullopt);
		algorithm->configure(&record);
		RecordingProgress progress;
		algorithm->setProgress(&progress);
		const double start = processCpuSeconds();
		algorithm->compute();
		const double end = processCpuSeconds();
		algorithm->setProgress(nullptr);
		EXPECT_EQ(algorithm->status(), Algorithm::Success);
		const auto updates = progress.updates();
		if (!c.noBar.empty())
		{
			// No bar at all, rather than one that lies.
			EXPECT_TRUE(updates.empty()) << "no progress expected: " << c.noBar;
			continue;
		}
		const std::optional<double> half = runShareAtFraction(updates, start, end, 0.5);
		const std::optional<double> nearlyFull = runShareAtFraction(updates, start, end, 0.95);
		EXPECT_TRUE(half && nearlyFull) << "the bar never passed " << (half ? "95 %" : "50 %") << " in "
										<< updates.size() << " updates over " << end - start << " s of CPU time";
		if (!half || !nearlyFull)
			continue;
		EXPECT_GE(*half, 0.1) << "50 % drawn too early";
		EXPECT_LE(*half, 0.85) << "50 % drawn too late";
		EXPECT_GE(*nearlyFull, 0.4) << "95 % drawn too early";
		EXPECT_EQ(updates.back().fraction, 1.0) << "not full at the end";
		std::cout << c.id << ": 50% at " << *half << ", 95% at " << *nearlyFull << " of " << end - start << " s, "
				  << updates.size() << " updates\n";
	}
}
