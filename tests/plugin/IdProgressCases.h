#pragma once
// Algorithm ids the host runs, on inputs that take long enough for several progress steps, and a
// progress that records the bar a terminal draws (the fraction of the task that changed last).
// The test of the bars and the benchmark of their timing run the same table.
// Left out, as their runs take well under a second on millions of voxels: the label statistics,
// the skin surface, the fiducial markers; and the ids the host cannot run, which work in a view or
// a panel (labeling, isolines, structures, the spline painter, the line intersection, the shape
// fit) or need tracked frames (the frame-based point cloud).
#include "plugin/SegAlgorithmFactory.h"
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane::Testing::IdProgress
{
	/// A progress that records, at every change of a task, the fraction a terminal bar would draw
	/// (that of the task that changed), the task's text, how many tasks are open, and
	/// `Stamp::now()`. The fraction is read under the lock, so threads sharing a task record its
	/// steps in the order they were taken.
	template <typename Stamp>
	class RecordingProgress : public Progress
	{
	public:
		struct Update
		{
			Stamp at;
			double fraction;
			std::string task;
			/// Tasks open after the change: a task opened while another is open draws over it.
			int open;
			/// Whether the change opened the task: a terminal starts a new bar.
			bool opened;
		};

		void onTaskAdded(Task* task) override { record(*task, +1); }
		void onTaskUpdated(Task* task) override { record(*task, 0); }
		void onTaskRemoved(Task* task) override { record(*task, -1); }

		std::vector<Update> updates() const
		{
			const std::lock_guard lock(m_updatesMutex);
			return m_updates;
		}

	private:
		void record(const Task& task, int opening)
		{
			const std::lock_guard lock(m_updatesMutex);
			m_open += opening;
			m_updates.push_back({Stamp::now(), task.fraction(), task.text(), m_open, opening > 0});
		}

		mutable std::mutex m_updatesMutex;
		std::vector<Update> m_updates;
		int m_open = 0;
	};

	/// What the recorded updates show of the bars of a run: a task that opens after the one
	/// before it closed starts a bar of its own, as on a terminal.
	struct BarShape
	{
		/// The fraction a bar showed when it opened, the largest over the run's bars.
		double opensAt = 0.0;
		/// The last bar's last fraction.
		double last = 0.0;
		/// The largest fall of a bar from one update to the next (0 when none falls).
		double largestFall = 0.0;
		/// The largest rise of a bar from one update to the next, from its opening on.
		double largestStep = 0.0;
		/// The most tasks open at once: more than one draw over each other.
		int mostOpen = 0;
		size_t distinct = 0;
		std::set<std::string> tasks;
	};

	template <typename Update>
	BarShape barShape(const std::vector<Update>& updates)
	{
		BarShape shape;
		std::set<double> values;
		double drawn = 0.0;
		for (const auto& u : updates)
		{
			if (u.opened)
				shape.opensAt = std::max(shape.opensAt, u.fraction);
			else
			{
				shape.largestFall = std::max(shape.largestFall, drawn - u.fraction);
				shape.largestStep = std::max(shape.largestStep, u.fraction - drawn);
			}
			drawn = u.fraction;
			shape.mostOpen = std::max(shape.mostOpen, u.open);
			values.insert(u.fraction);
			shape.tasks.insert(u.task);
		}
		shape.last = drawn;
		shape.distinct = values.size();
		return shape;
	}

	/// A float volume of side `n`: a bright ball in a darker shell on a background, with a slow
	/// ramp so that no two neighbours tie.
	inline std::unique_ptr<SharedImageSet> ballVolume(int n, PixelType type = PixelType::Float)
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

	/// A label map of `size` on the ball volume's spacing, `label(x, y, z)` per voxel.
	inline std::unique_ptr<SharedImageSet> labelVolume(const Eigen::Vector3i& size,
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
	inline std::unique_ptr<SharedImageSet> ballSeeds(int n)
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
	inline std::unique_ptr<SharedImageSet> severalLabels(int n, int count)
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
	inline std::unique_ptr<SharedImageSet> everyFewSlices(int n, int step)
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

	/// Label 1 on a tube of `radius` voxels along z through a label map of `side`² × `slices`.
	inline std::unique_ptr<SharedImageSet> labelTube(int side, int slices, double radius)
	{
		return labelVolume(Eigen::Vector3i(side, side, slices),
						   [side, radius](int x, int y, int)
						   {
							   const double c = 0.5 * (side - 1);
							   return std::uint8_t(std::hypot(x - c, y - c) <= radius ? 1 : 0);
						   });
	}

	/// A float volume of `size` whose voxel (x, y, z) holds `value(x, y, z)`.
	inline std::unique_ptr<SharedImageSet> floatVolume(const Eigen::Vector3i& size, Data::Modality modality,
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
	inline std::unique_ptr<SharedImageSet> fluoroFrame(int side)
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

	/// The largest share of the work that moves a bar at once. A phase that counts its work in
	/// parts moves it by far less; a phase counted only when it ends shows as a step of its whole
	/// share, and a plan far off the work done as a jump when it is corrected.
	constexpr double defaultLargestStep = 0.2;

	/// One id, how its inputs are made, and whether its runs report progress at all.
	struct ProgressCase
	{
		std::string id;
		std::function<ProgressInputs()> inputs;
		/// Empty for an id whose run draws a bar; else why it draws none.
		std::string noBar = {};
		/// Whether the run fails by its settings: its bar must then stop short of full.
		bool fails = false;
		/// Empty where the bar moves in steps of at most `defaultLargestStep`; else which step of
		/// the run is larger, as `largestStep`.
		std::string longStep = {};
		double largestStep = defaultLargestStep;
	};

	inline ProgressInputs imageOnly(std::unique_ptr<SharedImageSet> image,
									std::vector<std::pair<std::string, std::string>> settings = {})
	{
		ProgressInputs in;
		in.sets.push_back(std::move(image));
		in.settings = std::move(settings);
		return in;
	}

	inline ProgressInputs imageAndSeeds(int n, std::vector<std::pair<std::string, std::string>> settings = {})
	{
		ProgressInputs in = imageOnly(ballVolume(n), std::move(settings));
		in.sets.push_back(ballSeeds(n));
		return in;
	}

	constexpr int progressSide = 64;

	/// A CT of soft tissue and bone, an activity volume, and a kernel per tissue class.
	inline ProgressInputs doseInputs(int n)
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
			if (!ImageFileIO::write(SharedImageSet(std::shared_ptr<MemImage>(std::move(kernel))),
									folder->filePath(name).toStdString()))
				throw std::runtime_error(std::string("cannot write the kernel ") + name);
		}
		in.settings = {{"kernelsDirectory", folder->path().toStdString()}};
		return in;
	}

	/// A grey volume of `side`² × `slices` voxels, a disc of radius `radius` × `side` brighter
	/// than the rest on each slice, and tiny networks for it: a z-score threshold on its slices,
	/// on the grid and, where `coarseSide` is given, on a grid of that side.
	inline ProgressInputs modelInputs(int side, int slices, double radius, std::optional<int> coarseSide = std::nullopt)
	{
		ProgressInputs in = imageOnly(floatVolume(Eigen::Vector3i(side, side, slices), Data::CT,
												  [side, radius](int x, int y, int z) {
													  const double r = std::hypot(x - 0.5 * side, y - 0.5 * side);
													  return (r < radius * side ? 50.0 : 10.0) + (x + 3 * y + z) % 5;
												  }));
		const Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
		const Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
		const auto fullDir = in.folders.emplace_back(std::make_shared<QTemporaryDir>());
		const auto coarseDir = in.folders.emplace_back(std::make_shared<QTemporaryDir>());
		const std::string full =
			writeTinyModel(*fullDir, side, side, 1, {half, identity}, "normalisation = zscore\noutput = labels\n");
		if (!coarseSide)
		{
			in.settings = {{"configPath", full}};
			return in;
		}
		const std::string c = std::to_string(*coarseSide);
		const std::string coarse = writeTinyModel(*coarseDir, *coarseSide, *coarseSide, 1, {half, identity},
												  "normalisation = zscore\noutput = labels\ninputSize = " + c + " " + c +
													  " " + std::to_string(slices) + "\n");
		in.settings = {{"lowResNetPath", coarse}, {"highResNetPath", full}, {"percentile", "0.05"}};
		return in;
	}

	/// A box of 100 on 0 in a volume of side `n`, its sides about `share` of the volume's (and a
	/// little unequal).
	inline std::unique_ptr<SharedImageSet> boxVolume(int n, double share)
	{
		return floatVolume(Eigen::Vector3i::Constant(n), Data::CT, [n, share](int x, int y, int z) {
			const auto inside = [n, share](int v, double centre, double side)
			{ return std::abs(v - centre * n) <= 0.5 * side * share * n; };
			return inside(x, 0.49, 1.0) && inside(y, 0.43, 0.93) && inside(z, 0.525, 1.02) ? 100.0 : 0.0;
		});
	}

	/// A bright tube of `radius` along z in a volume of `size`, centred on the origin.
	inline std::unique_ptr<SharedImageSet> tubeVolume(const Eigen::Vector3i& size, double radius)
	{
		return floatVolume(size, Data::CT, [size, radius](int x, int y, int) {
			return std::hypot(x - 0.5 * (size.x() - 1), y - 0.5 * (size.y() - 1)) <= radius ? 100.0 : 0.0;
		});
	}

	/// Every row, in the order the test and the benchmark run them. A row's comment says what its
	/// input makes the bulk of the run.
	inline const std::vector<ProgressCase>& progressCases()
	{
		static const std::vector<ProgressCase> cases = {
			// The solve's set-up (the system's assembly, the multigrid levels' build) moves the bar
			// pass by pass.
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
			// One long thin label: its surface, many times that of the ball a grid of its size
			// holds, is most of the work, and its clean-up (merging the vertices, the normals)
			// must move the bar as it goes.
			{"Seg.LabelToMesh", [] { return imageOnly(labelTube(21, 2000, 8.0)); }},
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
			 "", false, "the contours of one slice are one step", 1.0},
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
			{"ML.MachineLearningModel", [] { return modelInputs(256, 160, 0.3); }, "", false,
			 "the bar goes from 10 % to 42 % in one step", 0.32},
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
			 [] { return imageOnly(severalLabels(128, 3), {{"Narrow Band Width", "8"}}); }, "", false,
			 "a frame is four steps: the mask, its erosion, its dilation and the band", 0.25},
			// Every iteration runs: a converged run is rightly full at once.
			{"Seg.ConvolutionalCRF",
			 [] { return imageAndSeeds(96, {{"maxNumIter", "4"}, {"convergenceThreshold", "0"}}); }},
		};
		return cases;
	}

	/// The machine-learning plug-in's algorithms, as its factory registers them.
	inline const AlgorithmFactory& machineLearningFactory()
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

	/// The algorithm of `c` on the sets of `in`, configured with its settings, as the host makes
	/// it; null when the factory makes none. `in` must outlive it.
	inline std::unique_ptr<Algorithm> progressAlgorithm(const ProgressCase& c, const ProgressInputs& in)
	{
		DataList data;
		for (const auto& set : in.sets)
			data.add(set.get());
		std::unique_ptr<Algorithm> algorithm = c.id.starts_with("ML.")
												   ? machineLearningFactory().instantiateAlgorithm(c.id, data)
												   : SegAlgorithmFactory().instantiateAlgorithm(c.id, data);
		if (!algorithm)
			return nullptr;
		Properties record;
		for (const auto& [key, value] : in.settings)
			record.setParamText(key, value, std::nullopt);
		algorithm->configure(&record);
		return algorithm;
	}
}
