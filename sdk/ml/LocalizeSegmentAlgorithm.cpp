#include "sdk/ml/LocalizeSegmentAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/ml/MachineLearningModelAlgorithm.h"
#include "sdk/ml/ModelConfiguration.h"
#include "sdk/ml/ModelLabels.h"
#include "sdk/ml/ModelRuntime.h"
#include "sdk/ml/SingleImageCompatibility.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Quorvane::ML
{
	namespace
	{
		constexpr const char* localizeSegmentCategory = "ML.LocalizeSegment";

		// Labels of a model's output: as they are for a label map, else from its probabilities.
		std::unique_ptr<SharedImageSet> labelsOf(std::unique_ptr<SharedImageSet> output)
		{
			if (!output || output->modality() == Data::LABEL)
				return output;
			return labelsOfModelOutput(std::move(output));
		}

		// The box of frame 0 of `image` as a set of its own, placed where it lies in the world.
		std::unique_ptr<SharedImageSet> crop(const SharedImageSet& image, const Eigen::AlignedBox3i& box)
		{
			const MemImage* source = image.mem(0);
			if (!source)
				return nullptr;
			ImageDescriptor desc = source->descriptor();
			const Eigen::Vector3i size = box.sizes() + Eigen::Vector3i::Ones();
			desc.setDimensions(size);
			std::shared_ptr<MemImage> target = MemImage::create(desc);
			if (!target)
				return nullptr;
			const size_t rowBytes = size_t(size.x()) * size_t(desc.channels) * desc.typeSize();
			for (int z = 0; z < size.z(); ++z)
				for (int y = 0; y < size.y(); ++y)
				{
					const auto* from = static_cast<const char*>(source->pointer()) +
									   source->index(box.min().x(), box.min().y() + y, box.min().z() + z) * desc.typeSize();
					auto* to = static_cast<char*>(target->pointer()) + target->index(0, y, z) * desc.typeSize();
					std::copy(from, from + rowBytes, to);
				}
			// Image coordinates are centred on a frame: the crop's centre moves by this much.
			const Eigen::Vector3d d = source->dimensions().cast<double>(), s = size.cast<double>();
			const Eigen::Vector3d shift =
				(box.min().cast<double>() + (s - Eigen::Vector3d::Ones()) / 2.0 - (d - Eigen::Vector3d::Ones()) / 2.0)
					.cwiseProduct(desc.spacing);
			Eigen::Matrix4d move = Eigen::Matrix4d::Identity();
			move.block<3, 1>(0, 3) = -shift;
			auto set = std::make_unique<SharedImageSet>(target);
			set->setModality(image.modality());
			set->setMatrix(0, move * image.matrix(0));
			return set;
		}
	}

	LocalizeSegmentAlgorithm::LocalizeSegmentAlgorithm(const SharedImageSet* image)
		: m_image(image)
	{
		lowResNetPath.paramType = PropertiesDetail::ParamType::Path;
		highResNetPath.paramType = PropertiesDetail::ParamType::Path;
		percentile.setRange(0.0, 0.5);
	}

	LocalizeSegmentAlgorithm::~LocalizeSegmentAlgorithm() = default;

	bool LocalizeSegmentAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		return createOnSingleImage<LocalizeSegmentAlgorithm>(data, algorithm);
	}

	std::optional<Eigen::AlignedBox3i> LocalizeSegmentAlgorithm::objectBox(const MemImage& labels, double fraction)
	{
		// How many found voxels lie at each coordinate along each axis: the quantiles of their
		// positions without keeping the positions.
		const Eigen::Vector3i dims = labels.dimensions();
		std::vector<size_t> counts[3] = {std::vector<size_t>(size_t(dims.x())), std::vector<size_t>(size_t(dims.y())),
										 std::vector<size_t>(size_t(dims.z()))};
		size_t found = 0;
		for (int z = 0; z < labels.slices(); ++z)
			for (int y = 0; y < labels.height(); ++y)
			{
				size_t inRow = 0;
				for (int x = 0; x < labels.width(); ++x)
					if (labels.valueAt(labels.index(x, y, z)) != 0.0)
					{
						++counts[0][size_t(x)];
						++inRow;
					}
				counts[1][size_t(y)] += inRow;
				counts[2][size_t(z)] += inRow;
				found += inRow;
			}
		if (found == 0)
			return std::nullopt;
		// The k-th smallest coordinate (from 0) of the found voxels along an axis.
		const auto rank = [](const std::vector<size_t>& count, size_t k) {
			size_t seen = 0;
			for (size_t c = 0; c < count.size(); ++c)
				if ((seen += count[c]) > k)
					return int(c);
			return int(count.size()) - 1;
		};
		// The quantiles place the object and leave stray voxels out; they also cut off the
		// object's own extremes, so the box then grows over every found voxel that touches it.
		Eigen::AlignedBox3i box;
		const size_t last = found - 1;
		for (int a = 0; a < 3; ++a)
		{
			box.min()[a] = rank(counts[a], size_t(std::floor(fraction * double(last))));
			box.max()[a] = rank(counts[a], size_t(std::ceil((1.0 - fraction) * double(last))));
		}
		auto foundIn = [&labels](const Eigen::Vector3i& lo, const Eigen::Vector3i& hi) {
			for (int z = lo.z(); z <= hi.z(); ++z)
				for (int y = lo.y(); y <= hi.y(); ++y)
					for (int x = lo.x(); x <= hi.x(); ++x)
						if (labels.valueAt(labels.index(x, y, z)) != 0.0)
							return true;
			return false;
		};
		for (bool grown = true; grown;)
		{
			grown = false;
			for (int a = 0; a < 3; ++a)
				for (int side : {-1, 1})
				{
					const int layer = side < 0 ? box.min()[a] - 1 : box.max()[a] + 1;
					if (layer < 0 || layer >= dims[a])
						continue;
					// The layer beside the box, one voxel wider on each side to take diagonal neighbours.
					Eigen::Vector3i lo = (box.min() - Eigen::Vector3i::Ones()).cwiseMax(0);
					Eigen::Vector3i hi = (box.max() + Eigen::Vector3i::Ones()).cwiseMin(dims - Eigen::Vector3i::Ones());
					lo[a] = hi[a] = layer;
					if (foundIn(lo, hi))
					{
						(side < 0 ? box.min() : box.max())[a] = layer;
						grown = true;
					}
				}
		}
		for (int a = 0; a < 3; ++a)
		{
			const int margin = int(std::ceil((box.max()[a] - box.min()[a] + 1) * 0.1));
			box.min()[a] = std::max(box.min()[a] - margin, 0);
			box.max()[a] = std::min(box.max()[a] + margin, dims[a] - 1);
		}
		return box;
	}

	bool LocalizeSegmentAlgorithm::fail(int status, const std::string& message)
	{
		setStatus(status);
		QV_LOG(Log::Error, localizeSegmentCategory, message);
		return false;
	}

	void LocalizeSegmentAlgorithm::compute()
	{
		m_output.reset();
		if (!(percentile.value >= 0.0 && percentile.value < 0.5))
		{
			fail(InvalidInput, "percentile must lie in [0, 0.5), got: " + String::number(double(percentile.value)));
			return;
		}
		if (!hasFiniteVoxel(*m_image))
		{
			fail(InvalidInput, std::string("Cannot localize the object: ") + kNoFiniteVoxelMessage);
			return;
		}
		std::string error;
		const auto low = ModelConfiguration::read(lowResNetPath.value, error);
		if (!low)
		{
			fail(IncompleteInput, error);
			return;
		}
		const auto high = ModelConfiguration::read(highResNetPath.value, error);
		if (!high)
		{
			fail(IncompleteInput, error);
			return;
		}
		if (!low->inputSize)
		{
			fail(IncompleteInput, "The low-resolution model's configuration needs an 'inputSize'");
			return;
		}
		const auto lowRuntime = ModelRuntime::load(*low, error);
		if (!lowRuntime)
		{
			fail(Error, "Low-resolution model: " + error);
			return;
		}
		const auto highRuntime = ModelRuntime::load(*high, error);
		if (!highRuntime)
		{
			fail(Error, "High-resolution model: " + error);
			return;
		}

		// The bar counts voxel visits: the coarse model on the whole image, the empty label map
		// and the object's box over it, then the fine model on the box with its crop and copy
		// back, planned on the whole frame until the box is known.
		const MemImage* frame = m_image->mem(0);
		const double frameVoxels = frame ? frame->dimensions().cast<double>().prod() : 0.0;
		double imageVoxels = 0.0;
		for (int i = 0; i < m_image->size(); ++i)
			imageVoxels += m_image->get(i)->descriptor().dimensions().cast<double>().prod();
		const auto labelsWork = [](const ModelConfiguration& c, double voxels) { return c.labelsOutput ? 0.0 : voxels * c.outputChannels; };
		const double coarseWork = MachineLearningModelAlgorithm::predictionWork(*m_image, *low, *lowRuntime);
		// The labels of a coarse output that gives none, the empty label map (a copy and a fill)
		// and the object's box.
		const double mapWork = labelsWork(*low, imageVoxels) + 2.0 * imageVoxels + frameVoxels;
		// Crop and copy back visit the box once each.
		const auto fineWork = [&](double prediction, double voxels) {
			return 2.0 * voxels + prediction + labelsWork(*high, voxels);
		};
		const double finePlanned =
			fineWork(MachineLearningModelAlgorithm::predictionWork(*m_image, *high, *highRuntime), imageVoxels);
		Progress::Task task(progress(), 1000, "Localizing and segmenting...");
		WorkShare share(task, coarseWork + mapWork + finePlanned);

		std::unique_ptr<SharedImageSet> found;
		{
			WorkShareProgress coarseProgress(share, coarseWork);
			found = MachineLearningModelAlgorithm::predict(*m_image, *low, *lowRuntime, error, &coarseProgress);
		}
		found = labelsOf(std::move(found));
		if (!found)
		{
			fail(Error, "Low-resolution model: " + error);
			return;
		}
		share.add(labelsWork(*low, imageVoxels));

		auto output = found->clone(SharedImageSet::FullCopy);
		for (int i = 0; output && i < output->size(); ++i)
			output->mem(i)->fill(0.0);
		share.add(2.0 * imageVoxels);
		const MemImage* foundLabels = found->mem(0);
		const auto box = foundLabels ? objectBox(*foundLabels, percentile.value) : std::nullopt;
		if (!output || !box)
		{
			if (!output)
				fail(OutOfMemoryHost, "Not enough memory for the label map");
			else
			{
				QV_LOG(Log::Warning, localizeSegmentCategory, "The low-resolution model found no object");
				task.advanceTo(task.steps());
				m_output = std::move(output);
				setStatus(Success);
			}
			return;
		}
		share.add(frameVoxels);
		auto part = crop(*m_image, *box);
		if (!part)
		{
			fail(Error, "High-resolution model: cannot crop the image");
			return;
		}
		const double boxVoxels = (box->sizes() + Eigen::Vector3i::Ones()).cast<double>().prod();
		const double finePrediction = MachineLearningModelAlgorithm::predictionWork(*part, *high, *highRuntime);
		share.replan(finePlanned, fineWork(finePrediction, boxVoxels));
		share.add(boxVoxels);
		std::unique_ptr<SharedImageSet> labels;
		{
			WorkShareProgress fineProgress(share, finePrediction);
			labels = MachineLearningModelAlgorithm::predict(*part, *high, *highRuntime, error, &fineProgress);
		}
		labels = labelsOf(std::move(labels));
		share.add(labelsWork(*high, boxVoxels));
		const MemImage* partLabels = labels ? labels->mem(0) : nullptr;
		if (!partLabels)
		{
			fail(Error, "High-resolution model: " + error);
			return;
		}
		MemImage* target = output->mem(0);
		for (int z = 0; z < partLabels->slices(); ++z)
			for (int y = 0; y < partLabels->height(); ++y)
				for (int x = 0; x < partLabels->width(); ++x)
					target->setValue(partLabels->value(x, y, z), box->min().x() + x, box->min().y() + y, box->min().z() + z);
		output->get(0)->setDirtyMem();
		task.advanceTo(task.steps());
		output->setName(m_image->name() + " segmentation");
		m_output = std::move(output);
		setStatus(Success);
	}

	OwningDataList LocalizeSegmentAlgorithm::takeOutput()
	{
		OwningDataList list;
		list.add(std::move(m_output));
		return list;
	}
}
