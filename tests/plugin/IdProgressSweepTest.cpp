// Algorithm ids the host runs, on inputs that take long enough for several progress steps,
// with a recording progress in place of the terminal: the bar it draws (the fraction of the task
// that changed last) must move with the work and be full only when the work is. Each run is
// measured in the process's CPU time, which a busy machine does not stretch, and in wall time,
// which is what a user waits through (a single-threaded pass beside parallel ones counts as long
// as it lasts): by either clock the bar must pass 50 % well inside the run and 95 % in its second
// half, never stand for long, and end full; a run that fails must not end full. Every row runs
// with a team of one thread and of six, as a user's OMP_NUM_THREADS may set them, so that a bar
// whose phases are weighed by one team's speed shows.
// Left out, as their runs take well under a second on millions of voxels: the label statistics,
// the skin surface, the fiducial markers; and the ids the host cannot run, which work in a view or
// a panel (labeling, isolines, structures, the spline painter, the line intersection, the shape
// fit) or need tracked frames (the frame-based point cloud).
#include "plugin/SegAlgorithmFactory.h"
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

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <omp.h>

#include <chrono>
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
	/// A moment of a run by both clocks, in seconds.
	struct Moment
	{
		double cpu;
		double wall;
	};

	Moment now()
	{
		timespec t{};
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
		const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
		return {double(t.tv_sec) + 1e-9 * double(t.tv_nsec), wall};
	}

	/// A progress that records, at every change of a task, the moment and the fraction a terminal
	/// bar would draw: that of the task that changed.
	class RecordingProgress : public Progress
	{
	public:
		struct Update
		{
			Moment at;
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
			const std::lock_guard lock(m_updatesMutex);
			m_updates.push_back({now(), fraction});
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

	/// A float volume of `size` whose voxel (x, y, z) holds `value(x, y, z)`.
	std::unique_ptr<SharedImageSet> floatVolume(const Eigen::Vector3i& size, Data::Modality modality,
												const std::function<double(int, int, int)>& value)
	{
		auto image = TypedImage<float>::create(size, 1);
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					image->at(x, y, z) = float(value(x, y, z));
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(modality);
		return set;
	}

	/// A disc of grey 160 in a colour frame, the field of view of a fluoroscopy image.
	std::unique_ptr<SharedImageSet> fluoroFrame(int side)
	{
		auto frame = TypedImage<std::uint8_t>::create(Eigen::Vector3i(side, side, 1), 3);
		for (int y = 0; y < side; ++y)
			for (int x = 0; x < side; ++x)
			{
				const bool inside = std::hypot(x - 0.51 * side, y - 0.48 * side) < 0.4 * side;
				for (int c = 0; c < 3; ++c)
					frame->at(x, y, 0, c) = std::uint8_t(inside ? 150 + (x + y) % 20 : (x * 3 + y) % 7);
			}
		return std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(frame)));
	}

	/// Inputs and settings of one run, with the folders that hold the files it reads.
	struct ProgressInputs
	{
		std::vector<std::unique_ptr<SharedImageSet>> sets;
		std::vector<std::pair<std::string, std::string>> settings;
		std::vector<std::shared_ptr<QTemporaryDir>> folders = {};
	};

	/// One id, how its inputs are made, and whether its runs report progress at all.
	struct ProgressCase
	{
		std::string id;
		std::function<ProgressInputs()> inputs;
		/// Empty for an id whose run draws a bar; else why it draws none.
		std::string noBar = {};
		/// Whether the run fails by its settings: its bar must then stop short of full.
		bool fails = false;
		/// Empty where no step of the run is long; else which step the bar stands through.
		std::string longStep = {};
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

	constexpr int progressSide = 64;

	/// A CT of soft tissue and bone, an activity volume, and a kernel per tissue class.
	ProgressInputs doseInputs(int n)
	{
		ProgressInputs in;
		const auto folder = in.folders.emplace_back(std::make_shared<QTemporaryDir>());
		in.sets.push_back(floatVolume(Eigen::Vector3i::Constant(n), Data::CT,
									  [n](int x, int, int) { return x < n / 2 ? 40.0 : 700.0; }));
		in.sets.push_back(floatVolume(Eigen::Vector3i::Constant(n), Data::NM,
									  [](int x, int y, int z) { return 1.0 + (x * 7 + y * 3 + z) % 11; }));
		for (const char* name : {"air.mhd", "lung.mhd", "fat.mhd", "tissue.mhd", "bone.mhd"})
		{
			auto kernel = TypedImage<float>::create(Eigen::Vector3i::Constant(9), 1);
			kernel->fill(1.0 / 729.0);
			EXPECT_TRUE(ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(kernel))),
										   folder->filePath(name).toStdString()));
		}
		in.settings = {{"kernelsDirectory", folder->path().toStdString()}};
		return in;
	}

	/// A grey volume of `side`² × `slices` voxels, a disc of radius `radius` × `side` brighter
	/// than the rest on each slice, and tiny networks for it: a z-score threshold on its slices,
	/// on the grid and, where `coarseSide` is given, on a grid of that side.
	ProgressInputs modelInputs(int side, int slices, double radius, std::optional<int> coarseSide = std::nullopt)
	{
		ProgressInputs in = imageOnly(floatVolume(Eigen::Vector3i(side, side, slices), Data::CT,
												  [side, radius](int x, int y, int z) {
													  const double r = std::hypot(x - 0.5 * side, y - 0.5 * side);
													  return (r < radius * side ? 50.0 : 10.0) + (x + 3 * y + z) % 5;
												  }));
		const Testing::Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
		const Testing::Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
		const auto fullDir = in.folders.emplace_back(std::make_shared<QTemporaryDir>());
		const auto coarseDir = in.folders.emplace_back(std::make_shared<QTemporaryDir>());
		const std::string full = Testing::writeTinyModel(*fullDir, side, side, 1, {half, identity},
														 "normalisation = zscore\noutput = labels\n");
		if (!coarseSide)
		{
			in.settings = {{"configPath", full}};
			return in;
		}
		const std::string c = std::to_string(*coarseSide);
		const std::string coarse =
			Testing::writeTinyModel(*coarseDir, *coarseSide, *coarseSide, 1, {half, identity},
									"normalisation = zscore\noutput = labels\ninputSize = " + c + " " + c + " " +
										std::to_string(slices) + "\n");
		in.settings = {{"lowResNetPath", coarse}, {"highResNetPath", full}, {"percentile", "0.05"}};
		return in;
	}

	/// A box of 100 on 0 in a volume of side `n`, its sides about `share` of the volume's (and a
	/// little unequal).
	std::unique_ptr<SharedImageSet> boxVolume(int n, double share)
	{
		return floatVolume(Eigen::Vector3i::Constant(n), Data::CT, [n, share](int x, int y, int z) {
			const auto inside = [n, share](int v, double centre, double side)
			{ return std::abs(v - centre * n) <= 0.5 * side * share * n; };
			return inside(x, 0.49, 1.0) && inside(y, 0.43, 0.93) && inside(z, 0.525, 1.02) ? 100.0 : 0.0;
		});
	}

	/// A bright tube of `radius` along z in a volume of `size`, centred on the origin.
	std::unique_ptr<SharedImageSet> tubeVolume(const Eigen::Vector3i& size, double radius)
	{
		return floatVolume(size, Data::CT, [size, radius](int x, int y, int) {
			return std::hypot(x - 0.5 * (size.x() - 1), y - 0.5 * (size.y() - 1)) <= radius ? 100.0 : 0.0;
		});
	}

	const std::vector<ProgressCase>& progressCases()
	{
		static const std::vector<ProgressCase> cases = {
			{"Seg.GraphBasedSegmentation", [] { return imageAndSeeds(progressSide); }},
			{"Seg.ImageMatting", [] { return imageAndSeeds(progressSide); }},
			// Slabs that fill the volume: meshing the labels is the run, not finding them.
			{"Seg.LabelToMesh",
			 [] {
				 return imageOnly(labelVolume(Eigen::Vector3i::Constant(128),
											  [](int x, int y, int z) { return std::uint8_t(1 + (x + (y + z) % 3) * 6 / 131); }),
								  {{"Smoothing", "1"}});
			 }},
			// One label, and an intensity image: the surface of a single grid is the run.
			{"Seg.LabelToMesh",
			 [] {
				 return imageOnly(labelVolume(Eigen::Vector3i::Constant(128),
											  [](int x, int y, int z) {
												  const double r = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d::Constant(63.5)).norm();
												  return std::uint8_t(r < 50.0 && (x + y + z) % 9 != 0);
											  }),
								  {{"Smoothing", "1"}});
			 }},
			{"Seg.LabelToMesh", [] { return imageOnly(ballVolume(128), {{"Iso-Value", "30"}, {"Smoothing", "1"}}); }},
			// A solve stopped after one iteration short of its tolerance fails.
			{"Seg.GraphBasedSegmentation",
			 [] { return imageAndSeeds(progressSide, {{"Solver Iterations", "1"}, {"Solver Tolerance", "1e-12"}}); },
			 "", true},
			{"Seg.InteractiveSegmentation", [] { return imageAndSeeds(progressSide); }},
			// A flood of a fraction of a second stands through a moment of a busy machine.
			{"Seg.InteractiveSegmentationWatershed", [] { return imageAndSeeds(128); }},
			{"Seg.MakeCompatibleLabelMap", [] { return imageOnly(ballVolume(progressSide)); },
			 "it allocates one empty label map"},
			{"Seg.MarkAsLabelMap",
			 [] { return imageOnly(ballVolume(progressSide, PixelType::UByte)); },
			 "it changes the image's modality and reads it once"},
			{"Seg.WatershedSegmentation", [] { return imageAndSeeds(128); }},
			{"Seg.LabelMapToContours",
			 []
			 {
				 return imageOnly(labelVolume(Eigen::Vector3i(1500, 1500, 1),
											  [](int x, int y, int)
											  {
												  const double r = std::hypot(x - 750.0, y - 750.0);
												  return std::uint8_t(r < 300 ? 1 : r < 600 ? 2 : 0);
											  }));
			 },
			 "", false, "the contours of one slice are one step"},
			{"Seg.LabelMapInterpolation", [] { return imageOnly(everyFewSlices(progressSide, 8)); }},
			{"Seg.MaskFluoroImage", [] { return imageOnly(fluoroFrame(700), {{"margin", "0"}}); }},
			// A box that fills most of the volume: the search among its many edge points takes most
			// of the run.
			{"Seg.Measuring", [] { return imageOnly(boxVolume(96, 0.56), {{"mode", "1"}}); }},
			// A small box: the edge pass over the whole volume takes most of the run.
			{"Seg.Measuring", [] { return imageOnly(boxVolume(96, 0.15), {{"mode", "1"}}); }},
			{"Seg.CenterlineExtraction",
			 [] { return imageOnly(tubeVolume(Eigen::Vector3i::Constant(80), 4.0), {{"Points", "0 0 -35 0 0 35"}}); }},
			// A long thin vessel, uncropped, with its points close together: the speed map over its
			// many slices is the run and the march a moment.
			{"Seg.CenterlineExtraction",
			 [] {
				 return imageOnly(tubeVolume(Eigen::Vector3i(7, 7, 2040), 2.0), {{"Points", "0 0 -5 0 0 5"},
																				  {"Working Resolution", "1"},
																				  {"Cropping Margin", "-1"}});
			 }},
			{"ML.MachineLearningModel", [] { return modelInputs(256, 160, 0.3); }},
			{"ML.LocalizeSegment", [] { return modelInputs(256, 160, 0.3, 128); }},
			// An object whose box is the whole image on a coarse grid of a few voxels: the fine
			// model's run is most of the work.
			{"ML.LocalizeSegment", [] { return modelInputs(256, 160, 0.45, 32); }},
			{"Seg.DoseComputation", [] { return doseInputs(96); }},
			// Each pass takes a moment that a busy machine does not drown.
			{"Seg.HistogramIntensityClustering", [] { return imageOnly(ballVolume(224)); }},
			{"Seg.IntensityClustering",
			 [] {
				 return imageOnly(ballVolume(128),
								  {{"clustersMeans", "10 20 50"}, {"clustersStd", "3 3 3"}, {"NbIterations", "10"}});
			 }},
			// The guided filter takes most of the run.
			{"Seg.IntensityClustering",
			 [] {
				 return imageOnly(ballVolume(96), {{"clustersMeans", "10 20 50"},
															 {"clustersStd", "3 3 3"},
															 {"NbIterations", "3"},
															 {"FilterSize", "5"}});
			 }},
			{"Seg.LabelsToNarrowBand",
			 [] { return imageOnly(severalLabels(128, 3), {{"Narrow Band Width", "8"}}); }},
			// Every iteration runs: a converged run is rightly full at once.
			{"Seg.ConvolutionalCRF",
			 [] { return imageAndSeeds(96, {{"maxNumIter", "4"}, {"convergenceThreshold", "0"}}); }},
		};
		return cases;
	}

	/// The machine-learning plug-in's algorithms, as its factory registers them.
	const AlgorithmFactory& machineLearningFactory()
	{
		static const auto factory = []
		{
			auto f = std::make_unique<AlgorithmFactory>("ML", true);
			f->registerAlgorithm<ML::MachineLearningModelAlgorithm>("MachineLearningModel", "Machine Learning;Run Model");
			f->registerAlgorithm<ML::LocalizeSegmentAlgorithm>("LocalizeSegment", "Machine Learning;Localize and Segment");
			return f;
		}();
		return *factory;
	}

	/// The share of the run by `clock` that had passed when the bar first drew `fraction` or
	/// more; none when it never did.
	std::optional<double> runShareAtFraction(const std::vector<RecordingProgress::Update>& updates, double Moment::*clock,
											 const Moment& start, const Moment& end, double fraction)
	{
		for (const auto& u : updates)
			if (u.fraction >= fraction)
				return (u.at.*clock - start.*clock) / (end.*clock - start.*clock);
		return std::nullopt;
	}

	/// The longest share of the run by `clock` in which the drawn bar did not change, from the
	/// start (an empty bar) to the end.
	double longestStand(const std::vector<RecordingProgress::Update>& updates, double Moment::*clock, const Moment& start,
						const Moment& end)
	{
		double longest = 0.0, since = start.*clock, drawn = 0.0;
		for (const auto& u : updates)
			if (u.fraction != drawn)
			{
				longest = std::max(longest, u.at.*clock - since);
				since = u.at.*clock;
				drawn = u.fraction;
			}
		longest = std::max(longest, end.*clock - since);
		return longest / (end.*clock - start.*clock);
	}
}

class IdProgressSweep : public Testing::GlTest
{
protected:
	/// Runs every row with an OpenMP team of `team` threads.
	void sweepWithTeam(int team);
};

void IdProgressSweep::sweepWithTeam(int team)
{
	const int defaultThreads = omp_get_max_threads();
	for (const ProgressCase& c : progressCases())
	{
		SCOPED_TRACE(c.id + " with a team of " + std::to_string(team));
		ProgressInputs in = c.inputs();
		DataList data;
		for (const auto& set : in.sets)
			data.add(set.get());
		std::unique_ptr<Algorithm> algorithm = c.id.starts_with("ML.")
												   ? machineLearningFactory().instantiateAlgorithm(c.id, data)
												   : SegAlgorithmFactory().instantiateAlgorithm(c.id, data);
		ASSERT_TRUE(algorithm);
		Properties record;
		for (const auto& [key, value] : in.settings)
			record.setParamText(key, value, std::nullopt);
		algorithm->configure(&record);
		RecordingProgress progress;
		algorithm->setProgress(&progress);
		omp_set_num_threads(team);
		const Moment start = now();
		algorithm->compute();
		const Moment end = now();
		omp_set_num_threads(defaultThreads);
		algorithm->setProgress(nullptr);
		EXPECT_EQ(algorithm->status() == Algorithm::Success, !c.fails);
		const auto updates = progress.updates();
		if (!c.noBar.empty())
		{
			// No bar at all, rather than one that lies.
			EXPECT_TRUE(updates.empty()) << "no progress expected: " << c.noBar;
			continue;
		}
		ASSERT_FALSE(updates.empty()) << "no bar drawn";
		if (c.fails)
		{
			// Work that failed was not all done.
			EXPECT_LT(updates.back().fraction, 1.0) << "a failed run drew a full bar";
			continue;
		}
		EXPECT_EQ(updates.back().fraction, 1.0) << "not full at the end";
		for (const auto& [clock, name] : {std::pair{&Moment::cpu, "CPU"}, std::pair{&Moment::wall, "wall"}})
		{
			SCOPED_TRACE(std::string("by ") + name + " time, " + std::to_string(updates.size()) + " updates over " +
						 std::to_string(end.*clock - start.*clock) + " s");
			const std::optional<double> half = runShareAtFraction(updates, clock, start, end, 0.5);
			const std::optional<double> nearlyFull = runShareAtFraction(updates, clock, start, end, 0.95);
			ASSERT_TRUE(half && nearlyFull) << "the bar never passed " << (half ? "95 %" : "50 %");
			// Well inside the run: where the work of the phases is weighed right, the middle
			// falls near the middle of the run at any team, far from these bounds.
			EXPECT_GE(*half, 0.1) << "50 % drawn too early";
			EXPECT_LE(*half, 0.9) << "50 % drawn too late";
			EXPECT_GE(*nearlyFull, 0.5) << "95 % drawn too early";
			if (c.longStep.empty())
			{
				EXPECT_LE(longestStand(updates, clock, start, end), 0.7) << "the bar stood for too long";
			}
		}
	}
}

// With one thread the single-threaded phases a user waits through weigh most against the rest.
TEST_F(IdProgressSweep, BarsMoveWithTheWorkAndAreFullOnlyAtTheEndWithOneThread)
{
	sweepWithTeam(1);
}

// With six the parallel phases pass quickly and the single-threaded ones (a surface's clean-up,
// an edge test, a march) take most of the wall time.
TEST_F(IdProgressSweep, BarsMoveWithTheWorkAndAreFullOnlyAtTheEndWithSixThreads)
{
	sweepWithTeam(6);
}
