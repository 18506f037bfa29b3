// Every algorithm id that reads intensities, run through the plug-in's factory on one phantom whose
// true values are stored as float, as 8- and 16-bit integers, floats and doubles under value
// scales and shifts of both signs, and as 32-bit integers offset near 3.2e9 or −2e9 (a contrast of a few dozen stored units far
// beyond 2^24): each storage must give what the float volume gives (labels voxel for voxel, true
// values of images, mesh volumes, centerline points). A histogram read in stored order or a value
// rounded to float before a subtraction shows as another result.
// The same holds where the true values themselves lie near 3.2e9 or −2e9 (raw 32-bit integers and
// doubles, with the settings given in those true values: the algorithms work on values relative
// to a reference), where floats are stored far below 1e-5 (value scale 1e-31) and where doubles
// are stored beyond the float range (value scale 1e198).
// The machine-learning ids run tiny networks the test writes (a z-score, a unit range, a linear
// and no normalisation, on the image's grid and resampled). Fiducial extraction, which reads
// unsigned 16-bit volumes only, runs on a phantom of known markers stored raw and under value
// scales and shifts of both signs, and must find the markers in each.
#include "plugin/SegAlgorithmFactory.h"
#include "tests/measurement/FiducialPhantom.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include "labelmap/LabelStatisticsAlgorithm.h"
#include "measurement/FiducialExtractionAlgorithm.h"
#include "sdk/lib/processing/Measuring.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/OwningDataList.h"
#include "sdk/lib/data/Tensor.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/ml/LocalizeSegmentAlgorithm.h"
#include "sdk/ml/MachineLearningModelAlgorithm.h"
#include "tests/sdk/ml/TinyModel.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <charconv>
#include <cmath>
#include <functional>
#include <locale>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace Quorvane;

namespace
{
	constexpr int storagePhantomSize = 30;

	/// True values: a ball of 50 (radius 6) in a shell of 20 (radius 11) on a background of 10,
	/// three classes whose histogram has valleys at unequal distances from the middle of the
	/// range, so that a histogram read the other way round splits it elsewhere.
	double storagePhantomValue(int x, int y, int z)
	{
		const double r = (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(14.6, 15.2, 14.3)).norm();
		return r < 6.0 ? 50.0 : r < 11.0 ? 20.0 : 10.0;
	}

	/// Seeds: 1 in the ball's middle, 2 along two opposite faces; 0 elsewhere.
	std::uint8_t storagePhantomSeed(int x, int y, int z)
	{
		if (std::abs(x - 15) <= 1 && std::abs(y - 15) <= 1 && std::abs(z - 14) <= 1)
			return 1;
		return x == 0 || x == storagePhantomSize - 1 ? 2 : 0;
	}

	/// How the true values are stored: stored = (true + shift) × scale, the true values being
	/// the phantom's plus `offset` (and the settings in true values likewise).
	struct ValueStorage
	{
		PixelType type;
		double scale;
		double shift;
		double offset = 0.0;
	};

	std::string storageText(const ValueStorage& s)
	{
		std::ostringstream out;
		out.precision(12);
		out << Utils::pixelTypeName(s.type) << " scale " << s.scale << " shift " << s.shift << " true values + " << s.offset;
		return out.str();
	}

	/// The keys whose settings are true values of the image.
	bool isTrueValueKey(const std::string& key)
	{
		return key == "clustersMeans" || key == "Iso-Value" || key == "threshold" || key == "Minimum LUT" ||
			   key == "Maximum LUT";
	}

	/// A setting's text with `offset` added to each of its numbers, written in full.
	std::string offsetSetting(const std::string& text, double offset)
	{
		if (offset == 0.0)
			return text;
		std::istringstream in(text);
		in.imbue(std::locale::classic());
		std::string result, word;
		while (in >> word)
		{
			char buffer[64];
			const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), std::stod(word) + offset);
			EXPECT_EQ(error, std::errc());
			result += (result.empty() ? "" : " ") + std::string(buffer, end);
		}
		return result;
	}

	const ValueStorage referenceStorage{PixelType::Float, 1.0, 0.0};
	const ValueStorage sweptStorages[] = {
		{PixelType::Short, 2.0, 0.0},		  {PixelType::Short, -2.0, 0.0},	 {PixelType::Short, -1.0, -7.0},
		{PixelType::UShort, 1.0, 1000.0},	  {PixelType::UShort, -3.0, -20000.0}, {PixelType::UInt, 1.0, 3.2e9},
		{PixelType::UInt, -1.0, -3.2e9},	  {PixelType::Int, 1.0, -2e9},		 {PixelType::Int, -1.0, 2e9},
		{PixelType::Double, 1.0, 3.2e9},
		// True values near 3.2e9 and -2e9, stored as they are.
		{PixelType::UInt, 1.0, 0.0, 3.2e9},	  {PixelType::Double, 1.0, 0.0, 3.2e9}, {PixelType::Int, 1.0, 0.0, -2e9},
		// Floats far below 1e-5, doubles beyond the float range.
		{PixelType::Float, 1e-31, 0.0},		  {PixelType::Double, 1e198, 0.0},
		// Value scales below 0 in the types not above: bytes, floats and doubles, the last beyond
		// the float range.
		{PixelType::UByte, -2.0, -120.0},	  {PixelType::Byte, -1.0, 0.0},		 {PixelType::Float, -0.25, 3.0},
		{PixelType::Double, -1e198, 0.0},
	};

	std::unique_ptr<SharedImageSet> storedPhantom(const ValueStorage& s)
	{
		ImageDescriptor desc(s.type, Eigen::Vector3i::Constant(storagePhantomSize));
		desc.scale = s.scale;
		desc.shift = s.shift;
		desc.setSpacing(Eigen::Vector3d(0.9, 1.0, 1.1), true);
		std::unique_ptr<MemImage> image = MemImage::create(desc);
		for (int z = 0; z < storagePhantomSize; ++z)
			for (int y = 0; y < storagePhantomSize; ++y)
				for (int x = 0; x < storagePhantomSize; ++x)
				{
					const double value = storagePhantomValue(x, y, z) + s.offset;
					image->setValueAt(image->index(x, y, z), desc.originalToStorage(value));
					// A float under the scale 1e-31 holds the true values to its own precision.
					EXPECT_NEAR(desc.storageToOriginal(image->valueAt(image->index(x, y, z))), value, 1e-6 * std::abs(value))
						<< storageText(s) << " does not hold the phantom";
				}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setModality(Data::CT);
		return set;
	}

	std::unique_ptr<SharedImageSet> phantomSeeds()
	{
		ImageDescriptor desc(PixelType::UByte, Eigen::Vector3i::Constant(storagePhantomSize));
		desc.setSpacing(Eigen::Vector3d(0.9, 1.0, 1.1), true);
		auto labels = TypedImage<std::uint8_t>::create(desc);
		for (int z = 0; z < storagePhantomSize; ++z)
			for (int y = 0; y < storagePhantomSize; ++y)
				for (int x = 0; x < storagePhantomSize; ++x)
					labels->at(x, y, z) = storagePhantomSeed(x, y, z);
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labels)));
		set->setModality(Data::LABEL);
		return set;
	}

	/// One id with its settings; `seeds` adds the seed label map after the image.
	struct IdCase
	{
		std::string id;
		std::vector<std::pair<std::string, std::string>> settings;
		bool seeds = false;
		/// Whether the result rests on the true values themselves rather than on their
		/// differences (a network fed unnormalised values): storages that add an offset to the
		/// true values then hold other true values, and only the others must agree.
		bool absoluteValues = false;
	};

	const IdCase idCases[] = {
		{"Seg.HistogramIntensityClustering", {}},
		{"Seg.IntensityClustering", {{"clustersMeans", "10 20 50"}, {"clustersStd", "3 3 3"}}},
		{"Seg.IntensityClustering",
		 {{"clustersMeans", "10 20 50"}, {"clustersStd", "3 3 3"}, {"NbIterations", "3"}}},
		{"Seg.LabelToMesh", {{"Iso-Value", "35"}}},
		{"Seg.LabelToMesh", {{"Iso-Value", "15"}, {"Threshold Above Iso-Value", "false"}, {"Smoothing", "1"}}},
		{"Seg.SkinSegmentation", {{"threshold", "15"}}},
		{"Seg.GraphBasedSegmentation", {}, true},
		{"Seg.InteractiveSegmentation", {}, true},
		{"Seg.InteractiveSegmentationWatershed", {}, true},
		{"Seg.WatershedSegmentation", {}, true},
		{"Seg.ConvolutionalCRF", {}, true},
		{"Seg.ImageMatting", {}, true},
		// From the ball's rim across the shell to the other side: the path bends into the bright
		// ball as far as the window lets it see the contrast.
		{"Seg.CenterlineExtraction",
		 {{"Points", "-9 -4 0 -4 -9 0"}, {"Minimum LUT", "0"}, {"Maximum LUT", "2048"}, {"Working Resolution", "1"}}},
		// Minimum, maximum, mean and SD of each seed label and of the whole image.
		{"Seg.LabelStatistics", {}, true},
		// The ball's outline in its middle slice (gradients pointing inwards), from edges of half
		// the largest gradient or more.
		{"Seg.Measuring", {{"mode", "3"}, {"slice", "14"}, {"contrast", "7.62939453125e-06"}}},
	};

	/// What a run gives, in true values: the status, then per output item and per input that
	/// changed (the seeds) its values or its measure.
	struct RunResult
	{
		int status = -1;
		/// Whether the run warned of NaN or infinite voxels, of which the phantom has none.
		bool warnedNonFinite = false;
		std::vector<std::string> kinds;
		std::vector<std::vector<double>> values;
		/// What the storage adds to the true values, which statistics report with them.
		double offset = 0.0;
	};

	std::vector<double> trueValuesOf(const SharedImageSet& set)
	{
		std::vector<double> values;
		for (int f = 0; f < set.size(); ++f)
			if (const MemImage* mem = set.mem(f))
				for (size_t i = 0; i < mem->elementCount(); ++i)
					values.push_back(mem->descriptor().storageToOriginal(mem->valueAt(i)));
		return values;
	}

	RunResult runOn(const IdCase& c, const ValueStorage& s)
	{
		RunResult result;
		auto image = storedPhantom(s);
		auto seeds = c.seeds ? phantomSeeds() : nullptr;
		DataList data;
		data.add(image.get());
		if (seeds)
			data.add(seeds.get());
		std::unique_ptr<Algorithm> algorithm;
		if (c.id.starts_with("ML."))
		{
			// The machine-learning plug-in's algorithms, made as its factory makes them.
			Algorithm* made = nullptr;
			if (c.id == "ML.MachineLearningModel")
				ML::MachineLearningModelAlgorithm::createCompatible(data, &made);
			else if (c.id == "ML.LocalizeSegment")
				ML::LocalizeSegmentAlgorithm::createCompatible(data, &made);
			algorithm.reset(made);
		}
		else
			algorithm = SegAlgorithmFactory().instantiateAlgorithm(c.id, data);
		if (!algorithm)
			return result;
		Properties record;
		for (const auto& [key, value] : c.settings)
			record.setParamText(key, isTrueValueKey(key) ? offsetSetting(value, s.offset) : value, std::nullopt);
		algorithm->configure(&record);
		Log::Capture log;
		algorithm->compute();
		result.status = algorithm->status();
		result.warnedNonFinite = log.contains("NaN or infinite");
		result.offset = s.offset;
		// Statistics in true values, less the storage's offset; the whole image is map 0.
		if (const auto* statistics = dynamic_cast<const LabelStatisticsAlgorithm*>(algorithm.get()))
			for (int map = 0; map < 2; ++map)
				for (int label = 0; label < 3; ++label)
				{
					const Statistics st = statistics->statistics(map, label);
					if (st.count == 0)
						continue;
					result.kinds.push_back("statistics of map " + std::to_string(map) + " label " + std::to_string(label));
					result.values.push_back({st.minimum - s.offset, st.maximum - s.offset, st.mean - s.offset,
											 st.standardDeviation, double(st.count)});
				}
		if (const auto* measuring = dynamic_cast<const Measuring*>(algorithm.get()))
		{
			result.kinds.push_back("points measured");
			std::vector<double> coordinates;
			for (const Eigen::Vector3d& p : measuring->resultPoints())
				coordinates.insert(coordinates.end(), {p.x(), p.y(), p.z()});
			result.values.push_back(std::move(coordinates));
		}
		OwningDataList output = algorithm->takeOutput();
		for (int i = 0; i < output.size(); ++i)
		{
			const Data* item = output.get(i);
			if (const auto* set = dynamic_cast<const SharedImageSet*>(item))
			{
				result.kinds.push_back("image " + std::to_string(i));
				result.values.push_back(trueValuesOf(*set));
			}
			else if (const auto* mesh = dynamic_cast<const Mesh*>(item))
			{
				result.kinds.push_back("mesh volume " + std::to_string(i));
				result.values.push_back({mesh->volume()});
			}
			else if (const auto* cloud = dynamic_cast<const PointCloud*>(item))
			{
				result.kinds.push_back("points " + std::to_string(i));
				std::vector<double> coordinates;
				for (const Eigen::Vector3d& p : cloud->points())
					coordinates.insert(coordinates.end(), {p.x(), p.y(), p.z()});
				result.values.push_back(std::move(coordinates));
			}
			else if (const auto* tensor = dynamic_cast<const Tensor<1>*>(item))
			{
				result.kinds.push_back("tensor " + std::to_string(i));
				Tensor<1>::ConstAccess access(tensor);
				result.values.push_back(std::vector<double>(access.data(), access.data() + tensor->count()));
			}
		}
		if (seeds)
		{
			result.kinds.push_back("seeds after the run");
			result.values.push_back(trueValuesOf(*seeds));
		}
		return result;
	}
}

class IdValueStorageSweep : public Testing::GlTest
{
protected:
	/// Runs `c` on the float volume and on every swept storage: each must give its result.
	static void expectEveryStorageGivesTheFloatVolumesResult(const IdCase& c)
	{
		std::string caseName = c.id;
		for (const auto& [key, value] : c.settings)
			caseName += " " + key + "=" + value;
		SCOPED_TRACE(caseName);
		const RunResult reference = runOn(c, referenceStorage);
		ASSERT_EQ(reference.status, Algorithm::Success) << "on the float volume";
		ASSERT_FALSE(reference.kinds.empty());
		for (const ValueStorage& s : sweptStorages)
		{
			if (c.absoluteValues && s.offset != 0.0)
				continue;
			SCOPED_TRACE(storageText(s));
			const RunResult run = runOn(c, s);
			EXPECT_EQ(run.status, reference.status);
			EXPECT_FALSE(run.warnedNonFinite);
			EXPECT_EQ(run.kinds, reference.kinds);
			if (run.status != reference.status || run.kinds != reference.kinds)
				continue;
			for (size_t k = 0; k < run.kinds.size(); ++k)
			{
				const std::vector<double>& want = reference.values[k];
				const std::vector<double>& got = run.values[k];
				EXPECT_EQ(got.size(), want.size()) << run.kinds[k];
				if (got.size() != want.size())
					continue;
				size_t differing = 0;
				double largest = 0.0;
				for (size_t i = 0; i < got.size(); ++i)
				{
					// Labels and whole true values must match to a millionth; a mesh's volume, whose
					// vertices come from smoothed values rounded to float, to a ten-thousandth;
					// centerline points, sampled from a path through float speeds, to a thousandth
					// of a millimetre.
					const double relative =
						run.kinds[k].starts_with("mesh") ? 1e-4 : run.kinds[k].starts_with("points") ? 1e-3 : 1e-6;
					// Statistics of true values near an offset hold them to float rounding.
					const double tolerance = relative * std::max(1.0, std::abs(want[i])) +
											 (run.kinds[k].starts_with("statistics") ? 0x1p-24 * std::abs(run.offset) : 0.0);
					const double difference = std::abs(got[i] - want[i]);
					if (!(difference <= tolerance))
					{
						++differing;
						largest = std::max(largest, difference);
					}
				}
				EXPECT_EQ(differing, 0u) << run.kinds[k] << ": largest difference " << largest;
			}
		}
	}
};

TEST_F(IdValueStorageSweep, EveryStorageOfTheSameTrueValuesGivesTheFloatVolumesResult)
{
	for (const IdCase& c : idCases)
		expectEveryStorageGivesTheFloatVolumesResult(c);
}

namespace
{
	/// Model configurations of tiny networks the test writes (tests/sdk/ml/TinyModel.h), one
	/// 3 × 3 convolution each, in a folder of the test's own.
	class SweepModels
	{
	public:
		SweepModels()
		{
			const Testing::Filter identity{{{0, 0, 0, 0, 1, 0, 0, 0, 0}}, 0.0f};
			const Testing::Filter half{{{0, 0, 0, 0, 0, 0, 0, 0, 0}}, 0.5f};
			// The centre less the mean of its four neighbours, and a constant: the edges of the
			// normalised values and the threshold 0.5 on them.
			const Testing::Filter edges{{{0, -0.25f, 0, -0.25f, 1, -0.25f, 0, -0.25f, 0}}, 0.0f};
			const int n = storagePhantomSize;
			zscoreLabels = write(n, {half, identity}, "normalisation = zscore\noutput = labels\n");
			minmaxProbabilities = write(n, {edges, identity}, "normalisation = minmax\n");
			// Resampled to half the grid and back: the resampling reads the true values too.
			zscoreHalfGrid = write(n / 2, {half, identity},
								   "normalisation = zscore\noutput = labels\ninputSize = 15 15 30\n");
			// x / 40 - 0.5 against 0.5: the ball (50) and nothing else, from the true values
			// themselves.
			linearLabels = write(n, {half, identity},
								 "normalisation = linear 0.025 -0.5\noutput = labels\n");
			noneProbabilities = write(n, {edges, identity}, "normalisation = none\n");
		}

		std::string zscoreLabels, minmaxProbabilities, zscoreHalfGrid, linearLabels, noneProbabilities;

	private:
		std::string write(int side, const std::vector<Testing::Filter>& filters, const std::string& extra)
		{
			m_dirs.push_back(std::make_unique<QTemporaryDir>());
			EXPECT_TRUE(m_dirs.back()->isValid());
			return Testing::writeTinyModel(*m_dirs.back(), side, side, 1, filters, extra);
		}

		std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
	};
}

TEST_F(IdValueStorageSweep, MachineLearningIdsGiveTheFloatVolumesResultInEveryStorage)
{
	const SweepModels models;
	const IdCase cases[] = {
		{"ML.MachineLearningModel", {{"configPath", models.zscoreLabels}}},
		{"ML.MachineLearningModel", {{"configPath", models.minmaxProbabilities}}},
		{"ML.MachineLearningModel", {{"configPath", models.zscoreHalfGrid}}},
		{"ML.MachineLearningModel", {{"configPath", models.linearLabels}}, false, true},
		{"ML.MachineLearningModel", {{"configPath", models.noneProbabilities}}, false, true},
		{"ML.LocalizeSegment",
		 {{"lowResNetPath", models.zscoreHalfGrid}, {"highResNetPath", models.zscoreLabels}, {"percentile", "0.05"}}},
	};
	for (const IdCase& c : cases)
		expectEveryStorageGivesTheFloatVolumesResult(c);
}

namespace
{
	// Fiducial extraction reads unsigned 16-bit volumes only: its storages are the raw true values
	// and the same true values under value scales and shifts of both signs, every one exact.
	const ValueStorage fiducialStorages[] = {
		{PixelType::UShort, 1.0, 0.0},	  {PixelType::UShort, 2.0, 0.0},	  {PixelType::UShort, 1.0, 30000.0},
		{PixelType::UShort, -1.0, -65535.0}, {PixelType::UShort, -3.0, -20000.0},
	};

	const Eigen::Vector3d fiducialSpacing(0.5, 0.6, 0.8);

	/// Four markers of 7 mm (true value 1200 in 200, noise of 25) at positions off the grid.
	const Testing::FiducialPhantom& fiducialTruth()
	{
		static const Testing::FiducialPhantom phantom = Testing::makeFiducialPhantom(
			Eigen::Vector3i(80, 70, 44), fiducialSpacing,
			{{{-7.13, -6.27, -5.02}, 3.5}, {{8.41, -5.66, 4.37}, 3.5}, {{-6.58, 8.03, 6.11}, 3.5}, {{7.77, 7.42, -4.86}, 3.5}},
			25.0);
		return phantom;
	}

	/// The phantom's true values (its raw voxels) stored as `s` says, on the phantom's grid.
	std::unique_ptr<SharedImageSet> storedFiducialPhantom(const ValueStorage& s)
	{
		const MemImage& truth = *fiducialTruth().image->mem();
		ImageDescriptor desc = truth.descriptor();
		desc.scale = s.scale;
		desc.shift = s.shift;
		auto image = TypedImage<unsigned short>::create(desc);
		for (size_t i = 0; i < truth.elementCount(); ++i)
		{
			const double stored = desc.originalToStorage(truth.valueAt(i));
			EXPECT_TRUE(stored >= 0.0 && stored <= 65535.0 && stored == std::round(stored)) << storageText(s);
			image->setValueAt(i, stored);
		}
		auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(image)));
		set->setMatrix(0, fiducialTruth().image->matrix());
		return set;
	}

	/// One way of running the extraction, with the markers (centre, radius) it must find.
	struct FiducialRun
	{
		std::string name;
		std::vector<std::pair<std::string, std::string>> settings;
		std::vector<Testing::Marker> expected;
		/// Whether the centres' z is checked (a 2D fit takes the slice's z).
		bool checkZ = true;
	};

	std::vector<FiducialRun> fiducialRuns()
	{
		const std::vector<Testing::Marker>& markers = fiducialTruth().markers;
		const SharedImage& image = *fiducialTruth().image;
		std::vector<FiducialRun> runs;
		runs.push_back({"3D detection, free radius",
						{{"mode", "1"}, {"diameter", "7"}, {"roiSize", "10"}, {"fixedDiameter", "false"}, {"sliceStep", "1"}},
						markers});
		// A click slightly off marker 1.
		const Eigen::Vector3d click = markers[1].center + Eigen::Vector3d(0.6, -0.5, 0.7);
		std::ostringstream point;
		point.imbue(std::locale::classic());
		point.precision(17);
		point << click.x() << " " << click.y() << " " << click.z();
		runs.push_back({"3D clicked point",
						{{"mode", "1"}, {"diameter", "7"}, {"roiSize", "10"}, {"fixedDiameter", "false"},
						 {"globalDetection", "false"}, {"point", point.str()}},
						{markers[1]}});
		// The slice nearest marker 2's centre cuts it, and marker 1 (1.74 mm lower), in circles of
		// the radii left at that height.
		const int slice = int(std::lround(image.worldToPixel(markers[2].center).z()));
		const double sliceZ = image.pixelToWorld(Eigen::Vector3d(0, 0, slice)).z();
		std::vector<Testing::Marker> sections;
		for (const Testing::Marker& m : markers)
			if (const double dz = sliceZ - m.center.z(); std::abs(dz) < m.radius)
				sections.push_back({m.center + Eigen::Vector3d(0, 0, dz), std::sqrt(m.radius * m.radius - dz * dz)});
		runs.push_back({"2D detection on slice " + std::to_string(slice),
						{{"mode", "0"}, {"diameter", "7"}, {"roiSize", "10"}, {"fixedDiameter", "false"}, {"slice", std::to_string(slice)}},
						sections,
						false});
		return runs;
	}
}

TEST(IdValueStorageSweepFiducials, EveryUnsignedShortStorageFindsThePhantomsMarkers)
{
	for (const FiducialRun& run : fiducialRuns())
	{
		SCOPED_TRACE(run.name);
		for (const ValueStorage& s : fiducialStorages)
		{
			SCOPED_TRACE(storageText(s));
			auto image = storedFiducialPhantom(s);
			SegAlgorithmFactory factory;
			std::unique_ptr<Algorithm> algorithm = factory.instantiateAlgorithm("Seg.FiducialExtraction", DataList{image.get()});
			ASSERT_TRUE(algorithm);
			Properties record;
			for (const auto& [key, value] : run.settings)
				record.setParamText(key, value, std::nullopt);
			algorithm->configure(&record);
			algorithm->compute();
			ASSERT_EQ(algorithm->status(), Algorithm::Success);
			const auto& found = dynamic_cast<const FiducialExtractionAlgorithm&>(*algorithm).fiducials();
			EXPECT_EQ(found.size(), run.expected.size());
			for (const Testing::Marker& m : run.expected)
			{
				const FiducialExtractionAlgorithm::Fiducial* nearest = nullptr;
				for (const auto& f : found)
					if (!nearest || (f.center - m.center).norm() < (nearest->center - m.center).norm())
						nearest = &f;
				if (!nearest)
				{
					ADD_FAILURE() << "no fiducial for the marker at " << m.center.transpose();
					continue;
				}
				// Within a tenth of a voxel and of a millimetre, as on the raw volume.
				const Eigen::Vector3d error = (nearest->center - m.center).cwiseQuotient(fiducialSpacing).cwiseAbs();
				EXPECT_LT(error.x(), 0.1) << nearest->center.transpose() << " vs " << m.center.transpose();
				EXPECT_LT(error.y(), 0.1) << nearest->center.transpose() << " vs " << m.center.transpose();
				if (run.checkZ)
				{
					EXPECT_LT(error.z(), 0.1) << nearest->center.transpose() << " vs " << m.center.transpose();
				}
				EXPECT_NEAR(nearest->radius, m.radius, 0.1);
			}
		}
	}
}
