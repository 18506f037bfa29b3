/*
 * Bakes any value scale and shift into an incoming 8-bit label set, decides which data selections
 * manual labeling accepts, and reports size and intensity figures per label. The selection check
 * admits a label set only if its frames match the image's grids; the statistics test the grid
 * again, because their frame comes from the caller. The measuring itself is left to
 * computeLabelStatistics. Its result is then sorted, stripped of the background, converted from
 * counts to physical sizes, and sent to the log or the caller's vector.
 */
#include "interactive/LabelingAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/processing/LabelStatistics.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/LU>

#include <map>

namespace Quorvane
{
	namespace
	{
		// Parallel vectors: entry j of both belongs to the same label.
		struct StatCount
		{
			std::vector<Eigen::Vector4d> values; // mean, standard deviation, minimum, maximum
			std::vector<uint64_t> counts;
		};

		// Six significant digits with a point before the fraction, whatever the global locale.
		std::string number(double value) { return String::general(value, 6); }

		// The label frame as a one-frame set that shares it without owning it.
		std::unique_ptr<SharedImageSet> wrapFrame(const SharedImage* frame)
		{
			// The set takes a non-const frame, hence the cast. The frame must outlive the returned
			// set.
			return std::make_unique<SharedImageSet>(
				std::shared_ptr<SharedImage>(const_cast<SharedImage*>(frame), [](SharedImage*) {}));
		}
	}

	LabelingAlgorithm::LabelingAlgorithm(SharedImageSet& image, SharedImageSet* labels,
										 std::unique_ptr<std::map<std::string, int>> classNames)
		: m_image(image)
		, m_labels(labels)
		, m_classNames(std::move(classNames))
		, m_hasClassNames(m_classNames != nullptr)
	{
		if (!m_labels)
			return;
		for (int i = 0; i < m_labels->size(); ++i)
		{
			auto* frame = dynamic_cast<TypedImage<unsigned char>*>(m_labels->mem(i));
			if (!frame || (frame->scale() == 1.0 && frame->shift() == 0.0))
				continue;
			const double scale = frame->scale(), shift = frame->shift();
			unsigned char* data = frame->pointer();
			const long long n = (long long)frame->elementCount();
#pragma omp parallel for schedule(static)
			// Turns each stored value into its label. Adding 0.5 makes the truncating cast round
			// to nearest: at scale 0.5 and shift 0, a stored 3 gives 6.5 and so label 6.
			for (long long k = 0; k < n; ++k)
				data[k] = (unsigned char)(long long)(double(data[k]) / scale - shift + 0.5);
			// Reset together with the rewritten data; with the old pair left in place, the values
			// would be converted twice.
			frame->setShift(0.0);
			frame->setScale(1.0);
			m_labels->get(i)->setDirtyMem();
			m_labels->setModality(Data::LABEL);
		}
	}

	LabelingAlgorithm::~LabelingAlgorithm() = default;

	bool LabelingAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		// Rejects a selection that also holds something other than image sets.
		if (int(sets.size()) != data.size())
			return false;
		if (sets.size() == 2)
		{
			// The position decides the role: the image comes first, the labels second.
			SharedImageSet& image = *sets[0];
			SharedImageSet& labels = *sets[1];
			if (image.size() != labels.size() || labels.modality() != Data::LABEL)
				return false;
			for (int i = 0; i < image.size(); ++i)
				if (!labels.img(i) || labels.img(i)->type() != PixelType::UByte || !sameWorldGrid(image.get(i), labels.get(i)))
					return false;
			// A null `algorithm` only asks whether the data fits; otherwise the caller receives
			// the new object.
			if (algorithm)
				*algorithm = new LabelingAlgorithm(image, &labels);
			return true;
		}
		if (sets.size() == 1 && !sets[0]->empty())
		{
			if (algorithm)
				*algorithm = new LabelingAlgorithm(*sets[0]);
			return true;
		}
		return false;
	}

	void LabelingAlgorithm::compute() {}

	void LabelingAlgorithm::statistics(const SharedImage* labelFrame, std::vector<std::vector<double>>* out) const
	{
		if (!labelFrame)
			return;
		const MemImage* image = m_image.mem(-1);
		const auto* labels = dynamic_cast<const TypedImage<unsigned char>*>(labelFrame->mem());
		if (!image || !labels || !sameWorldGrid(m_image.get(-1), labelFrame))
			return;

		const auto wrapped = wrapFrame(labelFrame);
		const auto maps = computeLabelStatistics(&m_image, {wrapped.get()});
		StatCount stats;
		if (!maps.empty())
		{
			// In ascending label order, background left out.
			std::map<int, Statistics> sorted(maps.front().begin(), maps.front().end());
			for (const auto& [label, s] : sorted)
			{
				// Sorting and skipping labels below 1 makes the rows start at the lowest painted
				// label.
				if (label < 1)
					continue;
				stats.values.emplace_back(s.mean, s.standardDeviation, s.minimum, s.maximum);
				stats.counts.push_back(s.count);
			}
		}
		const size_t n = stats.counts.size();

		uint64_t sum = 0;
		int nonEmpty = 0;
		for (uint64_t c : stats.counts)
		{
			sum += c;
			nonEmpty += c != 0;
		}
		const bool volume = image->slices() > 1;
		// An integer, so that the summary prints it in full (never "4.1943e+06").
		const uint64_t total =
			uint64_t(image->width()) * uint64_t(image->height()) * uint64_t(image->slices()) * uint64_t(image->channels());
		const char* unit = volume ? "voxels" : "pixels";
		const char* areaUnit = volume ? " mm3" : " mm2";
		// Counts times spacing give the size in the frame's own axes, and dividing by the
		// determinant corrects for a matrix that scales. For example, 1000 voxels of 0.5 x 0.5 x 2
		// mm are 500 mm3, and 250 mm3 under a determinant of 2.
		const double inverseDeterminant = 1.0 / m_image.get(-1)->matrix().determinant();

		if (!out && Log::enabled(Log::Results, ""))
		{
			QV_LOG(Log::Results, "",
				   std::to_string(nonEmpty) + " labels comprising " + std::to_string(sum) + " of " + std::to_string(total) +
					   " " + unit + " (" + number(double(sum) * 100.0 / double(total)) + "%)");
		}
		const Eigen::Vector3d spacing = image->spacing();
		for (size_t j = 0; j < n; ++j)
		{
			// The row is added before the empty-label test, so a label without voxels keeps a row
			// of zeros.
			if (out)
				out->push_back(std::vector<double>(6, 0.0));
			const uint64_t count = stats.counts[j];
			if (count == 0)
				continue;
			double size = double(count) * spacing.x() * spacing.y();
			if (volume)
				size *= spacing.z();
			const double physical = size * inverseDeterminant;
			const Eigen::Vector4d& v = stats.values[j];
			if (out)
			{
				out->at(j) = {physical, v[0], v[1], v[2], v[3], v[0] / v[1]};
			}
			else if (Log::enabled(Log::Results, ""))
			{
				QV_LOG(Log::Results, "",
					   std::to_string(j + 1) + ": " + std::to_string(count) + " " + unit + " (" +
						   number(double(count) * 100.0 / double(total)) + "%), " + number(physical) + areaUnit + ", mean " +
						   number(v[0]) + ", std " + number(v[1]) + ", min " + number(v[2]) + ", max " + number(v[3]) +
						   ", snr " + number(v[0] / v[1]));
			}
		}
	}
}
