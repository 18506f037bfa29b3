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
		std::vector<int> positions[3];
		for (int z = 0; z < labels.slices(); ++z)
			for (int y = 0; y < labels.height(); ++y)
				for (int x = 0; x < labels.width(); ++x)
					if (labels.valueAt(labels.index(x, y, z)) != 0.0)
					{
						positions[0].push_back(x);
						positions[1].push_back(y);
						positions[2].push_back(z);
					}
		if (positions[0].empty())
			return std::nullopt;
		// The quantiles place the object and leave stray voxels out; they also cut off the
		// object's own extremes, so the box then grows over every found voxel that touches it.
		Eigen::AlignedBox3i box;
		for (int a = 0; a < 3; ++a)
		{
			auto& p = positions[a];
			std::sort(p.begin(), p.end());
			const size_t last = p.size() - 1;
			box.min()[a] = p[size_t(std::floor(fraction * double(last)))];
			box.max()[a] = p[size_t(std::ceil((1.0 - fraction) * double(last)))];
		}
		const Eigen::Vector3i dims = labels.dimensions();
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
		// The coarse model on the whole image (with its resampling) takes from half to nine
		// tenths of the run, the more the more cores there are; the fine one on the object's box
		// the rest.
		Progress::Task task(progress(), 100, "Localizing and segmenting...");
		SubTaskProgress lowProgress(task, 0, 70);
		auto found = labelsOf(MachineLearningModelAlgorithm::predict(*m_image, *low, error, &lowProgress));
		if (!found)
		{
			fail(Error, "Low-resolution model: " + error);
			return;
		}

		auto output = found->clone(SharedImageSet::FullCopy);
		for (int i = 0; output && i < output->size(); ++i)
			output->mem(i)->fill(0.0);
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
		task.advanceTo(70);
		auto part = crop(*m_image, *box);
		SubTaskProgress highProgress(task, 70, 95);
		auto labels = part ? labelsOf(MachineLearningModelAlgorithm::predict(*part, *high, error, &highProgress)) : nullptr;
		const MemImage* partLabels = labels ? labels->mem(0) : nullptr;
		if (!partLabels)
		{
			fail(Error, "High-resolution model: " + (part ? error : std::string("cannot crop the image")));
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
