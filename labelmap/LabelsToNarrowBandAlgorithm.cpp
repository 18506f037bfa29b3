/*
 * Cuts a label map down to a shell around its foreground. For each unsigned 8-bit frame, compute()
 * makes a binary mask of the non-zero labels, erodes and dilates that one mask by the same size,
 * and clears every voxel of the output copy that is not between the two results. The size comes
 * from operationSize(), which turns millimetres into voxels with the frame's mean spacing. The
 * work happens on a full copy of the input, so frames that are skipped come out as they went in.
 * takeOutput() then hands that copy over.
 */
#include "labelmap/LabelsToNarrowBandAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace Quorvane
{
	namespace
	{
		constexpr const char* WidthKey = "Narrow Band Width";
		// The morphology's largest structuring element, in voxels.
		constexpr int maxBandVoxels = 100;

		// The first frame of a morphology run on `set`, or null.
		std::unique_ptr<SharedImageSet> morphology(SharedImageSet& set, int mode, int size)
		{
			MorphologicalOperationsAlgorithm algorithm(&set);
			algorithm.setOpMode(mode);
			algorithm.setOpSize(size);
			// The erosion and the dilation both start from the same mask, so neither may write its
			// result back into it.
			algorithm.setInPlace(false);
			algorithm.compute();
			if (algorithm.status() != Algorithm::Success)
				return nullptr;
			return algorithm.takeOutput().extractFirstImage();
		}
	}

	LabelsToNarrowBandAlgorithm::LabelsToNarrowBandAlgorithm(SharedImageSet* input)
		: m_input(input)
	{
	}

	LabelsToNarrowBandAlgorithm::~LabelsToNarrowBandAlgorithm() = default;

	bool LabelsToNarrowBandAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1 || data.getImages().size() != 1)
			return false;
		// The caller owns the new algorithm; a null pointer asks only whether the data fits.
		if (algorithm)
			*algorithm = new LabelsToNarrowBandAlgorithm(data.getImage());
		return true;
	}

	void LabelsToNarrowBandAlgorithm::configure(const Properties* properties)
	{
		if (properties)
			properties->param(WidthKey, m_width);
	}

	void LabelsToNarrowBandAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam(WidthKey, m_width, 3.0);
		// A band needs a positive width and at most the morphology's largest element at the
		// input's spacing; the host refuses values outside.
		std::string range = "min: 0.01";
		if (m_input && !m_input->empty())
		{
			const Eigen::Vector3d spacing = m_input->get(0)->spacing();
			// Inverts operationSize() for the largest size: at spacing 1 x 1 x 2 mm the mean is
			// 4/3 mm, so the limit is 266.67 mm, and half of that is 100 voxels. Only the first
			// frame's spacing counts here; compute() checks each frame against its own.
			range += ", max: " + String::number(2.0 * maxBandVoxels * spacing.sum() / 3.0);
		}
		properties->setParamAttributes(WidthKey, range);
	}

	// Half the width goes to each side of the boundary, divided by the mean spacing and rounded to
	// the nearest voxel. A width of 10 mm at 1 x 1 x 2 mm gives 5 / 1.333 + 0.5 = 4.25, hence 4.
	int LabelsToNarrowBandAlgorithm::operationSize(double width, const Eigen::Vector3d& spacing)
	{
		// In double first: a huge width must not wrap round to a small band.
		const double voxels = width * 0.5 / (spacing.sum() / 3.0) + 0.5;
		// Written as a negated comparison so that NaN also ends up here; the largest int is then
		// refused by compute() as too many voxels.
		if (!(voxels < double(std::numeric_limits<int>::max())))
			return std::numeric_limits<int>::max();
		// Thin bands are widened to 2 voxels: 0.01 mm at 1 mm spacing would otherwise truncate to
		// 0.
		return std::max(2, int(voxels));
	}

	void LabelsToNarrowBandAlgorithm::compute()
	{
		if (!m_input)
			return;
		m_output = m_input->clone(SharedImageSet::FullCopy);
		if (!m_output)
		{
			QV_LOG(Log::Error, "", "Not enough memory to copy the label map");
			setStatus(OutOfMemoryHost);
			return;
		}
		// Four steps a frame: the mask, its erosion, its dilation and the band between them.
		constexpr int stepsPerFrame = 4;
		Progress::Task task(progress(), m_input->size() * stepsPerFrame, "Computing...");
		for (int k = 0; k < m_input->size(); ++k)
		{
			const auto* frame = dynamic_cast<const TypedImage<unsigned char>*>(m_input->mem(k));
			const int frameDone = (k + 1) * stepsPerFrame;
			if (!frame)
			{
				// A frame of another pixel type keeps its copied content, but its four steps must
				// still count for the progress to reach the end.
				task.advanceTo(frameDone);
				continue;
			}
			const unsigned char* values = frame->pointer();
			const size_t n = frame->elementCount();
			// One pass over the voxels marks the values in use; both the count of distinct values
			// and the largest label are read from this table.
			std::array<bool, 256> present{};
			for (size_t l = 0; l < n; ++l)
				present[values[l]] = true;
			const int distinct = int(std::count(present.begin(), present.end(), true));
			// With a single value, background or label, there is no boundary to lay a band around,
			// so the frame stays as copied.
			if (distinct == 1)
			{
				QV_LOG(Log::Warning, "", "Only one value in the labels map");
				task.advanceTo(frameDone);
				continue;
			}
			// Every non-zero label is foreground: the threshold lies just above the largest value.
			int largest = 255;
			while (largest > 0 && !present[size_t(largest)])
				--largest;
			// For labels 0, 2 and 5 the threshold is 5.5, which keeps 2 and 5 while zero is
			// excluded explicitly.
			auto thresholded = ImageProcessing::createThresholded(
				*frame, largest + 0.5, ImageProcessing::KeepBelow | ImageProcessing::ExcludeZero);
			if (!thresholded)
			{
				QV_LOG(Log::Error, "", "Not enough memory for the narrow band");
				setStatus(OutOfMemoryHost);
				return;
			}
			// The spacing has to be read before the mask is moved into its image set below, which
			// leaves this pointer null.
			const int size = operationSize(m_width, thresholded->spacing());
			if (size > maxBandVoxels)
			{
				QV_LOG(Log::Error, "",
					   "A narrow band of " + String::number(m_width) + " mm spans " + std::to_string(size) +
						   " voxels at this spacing, more than the " + std::to_string(maxBandVoxels) +
						   " the band can take");
				// Frames before this one may already be done; dropping the output keeps a
				// half-processed set from being taken.
				m_output.reset();
				setStatus(InvalidInput);
				return;
			}
			SharedImageSet mask{std::shared_ptr<MemImage>(std::move(thresholded))};
			task.incrementStep();
			auto eroded = morphology(mask, MorphologicalOperationsAlgorithm::Erosion, size);
			task.incrementStep();
			auto dilated = morphology(mask, MorphologicalOperationsAlgorithm::Dilation, size);
			task.incrementStep();
			// Null here stands for a failed morphology as well as for a result that is not
			// unsigned 8-bit.
			const auto* e = eroded ? dynamic_cast<const TypedImage<unsigned char>*>(eroded->mem(0)) : nullptr;
			const auto* d = dilated ? dynamic_cast<const TypedImage<unsigned char>*>(dilated->mem(0)) : nullptr;
			if (!e || !d)
			{
				QV_LOG(Log::Error, "", "The narrow band cannot be computed");
				setStatus(Error);
				return;
			}
			// The cast holds because the output is a full copy and the input frame k was found to
			// be unsigned 8-bit above.
			auto* target = static_cast<TypedImage<unsigned char>*>(m_output->mem(k));
			unsigned char* out = target->pointer();
			const unsigned char* ep = e->pointer();
			const unsigned char* dp = d->pointer();
#pragma omp parallel for schedule(static)
			// Kept are voxels that the erosion removed and the dilation covers. With labels on
			// voxels 10 to 30 of a row and size 4, the erosion leaves 14 to 26, so 10 to 13 and 27
			// to 30 survive. The loop only writes zeros, so voxels of the band outside the
			// foreground stay background.
			for (long long l = 0; l < (long long)n; ++l)
				if (!(ep[l] == 0 && dp[l] == 1))
					out[l] = 0;
			m_output->get(k)->setDirtyMem();
			task.advanceTo(frameDone);
		}
		signalOutputChanged.emitSignal();
		setStatus(Success);
	}

	OwningDataList LabelsToNarrowBandAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
