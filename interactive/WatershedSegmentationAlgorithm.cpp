/*
 * Runs one flood synchronously: the focused image frame is quantised to 8 bits, the label frame of
 * the same index serves as seeds, and a local WatershedComputer floods a copy of them on its
 * worker. compute() checks its input first, waits for the pass, and writes labels only when the
 * pass ended as Finished. Each earlier exit leaves the label set as it was and, where a status is
 * set, says why through it. With new labels requested, the result goes into a copy that
 * takeOutput() hands over.
 */
#include "interactive/WatershedSegmentationAlgorithm.h"

#include "interactive/Watershed.h"
#include "interactive/WatershedComputer.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <optional>

namespace Quorvane
{
	namespace
	{
		constexpr const char* CreateNewLabelsKey = "Create New Labels";
		constexpr const char* watershedSegmentationCategory = "Seg.WatershedSegmentationAlgorithm";
	}

	WatershedSegmentationAlgorithm::WatershedSegmentationAlgorithm(SharedImageSet& image, SharedImageSet& labels)
		: m_image(image)
		, m_labels(labels)
	{
		configureDefaults();
	}

	WatershedSegmentationAlgorithm::~WatershedSegmentationAlgorithm() = default;

	// With a null `algorithm` this only answers whether the data fits. Otherwise the caller
	// receives a new object that keeps references to both sets, so the sets must outlive it.
	bool WatershedSegmentationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (data.size() != 2 || sets.size() != 2 || sets[0]->size() != sets[1]->size())
			return false;
		for (int i = 0; i < sets[0]->size(); ++i)
		{
			const Image* label = sets[1]->img(i);
			if (!label || label->type() != PixelType::UByte || !sameWorldGrid(sets[0]->get(i), sets[1]->get(i)))
				return false;
		}
		if (algorithm)
			*algorithm = new WatershedSegmentationAlgorithm(*sets[0], *sets[1]);
		return true;
	}

	void WatershedSegmentationAlgorithm::configure(const Properties* properties)
	{
		if (properties)
			properties->param(CreateNewLabelsKey, m_createNewLabels);
	}

	void WatershedSegmentationAlgorithm::configuration(Properties* properties) const
	{
		if (properties)
			properties->setParam(CreateNewLabelsKey, m_createNewLabels, false);
	}

	void WatershedSegmentationAlgorithm::compute()
	{
		setStatus(Unknown);
		const int i = m_image.focusedIndex();
		// NaN and infinities quantise to nothing: a flood over them would be labels made of nothing.
		if (const MemImage* focused = m_image.mem(-1); focused && !hasFiniteVoxel(*focused))
		{
			QV_LOG(Log::Error, watershedSegmentationCategory, std::string("Cannot flood: ") + kNoFiniteVoxelMessage);
			setStatus(InvalidInput);
			return;
		}

		double window = 0.0, level = 0.0;
		if (const auto* display = m_image.components().get<DisplayOptions2d>())
		{
			window = display->window();
			level = display->level();
		}
		else
		{
			// The finite values only: one infinite voxel would stretch the window until every
			// other voxel quantises alike and the flood follows no edge.
			double lo = 0.0, hi = 1.0;
			if (const MemImage* focused = m_image.mem(-1))
			{
				// The range is found in stored values but quantising expects true ones, hence the
				// conversion. A finite range of 100 to 300 gives window 200 and level 200, so 100
				// maps to 0 and 300 to 255.
				const Eigen::Vector2d stored = ImageProcessing::finiteValueRange(*focused);
				lo = focused->descriptor().storageToOriginal(stored[0]);
				hi = focused->descriptor().storageToOriginal(stored[1]);
			}
			window = hi - lo;
			level = (lo + hi) / 2.0;
		}
		const MemImage* focused = m_image.mem(-1);
		std::unique_ptr<TypedImage<unsigned char>> source =
			focused ? Watershed::quantizeAndBakeWindowLevel(*focused, window, level) : nullptr;

		// The index comes from the image set, so it is checked against the label set's own size
		// before use.
		const auto* frame = i >= 0 && i < m_labels.size() ? dynamic_cast<const TypedImage<unsigned char>*>(m_labels.mem(i))
														  : nullptr;
		if (!frame)
		{
			QV_LOG(Log::Error, watershedSegmentationCategory, "The label set has no unsigned 8-bit frame at index " + std::to_string(i));
			setStatus(InvalidInput);
			return;
		}
		// Without a single seed there is nothing to flood from: the label map would come back unchanged.
		const unsigned char* seeds = frame->pointer();
		// This also holds for a frame without voxels, which is refused in the same way.
		if (std::all_of(seeds, seeds + frame->elementCount(), [](unsigned char v) { return v == 0; }))
		{
			QV_LOG(Log::Error, watershedSegmentationCategory, "The label map holds no seeds (every voxel of frame " + std::to_string(i) + " is 0)");
			setStatus(IncompleteInput);
			return;
		}

		std::unique_ptr<TypedImage<unsigned char>> result;
		std::optional<WatershedComputer::StopReason> reason;
		{
			WatershedComputer computer(progress());
			computer.finished.connect([&reason](WatershedComputer::StopReason r, int) { reason = r; });
			// A null source is ignored by setSource, so the pass then ends with NoSource, which is
			// handled below. The seeds are cloned because the flood writes over its seed image;
			// the label frame stays untouched until success.
			computer.setSource(std::move(source));
			computer.setSeeds(frame->clone());
			// start(true) returns once the worker has taken the request, so getResult(true) cannot
			// run ahead of the pass and find nothing; it waits for the end. No box is set, so the
			// whole image is flooded.
			computer.start(true);
			result = computer.getResult(true);
		}
		// The computer's worker has been joined: `reason` is final.
		if (reason == WatershedComputer::NoSource)
		{
			QV_LOG(Log::Error, watershedSegmentationCategory, "The image cannot be turned into an 8-bit source image");
			return;
		}
		if (reason == WatershedComputer::Failed)
		{
			// The computer logged why the pass failed.
			setStatus(Error);
			return;
		}
		if (reason != WatershedComputer::Finished || !result)
		{
			// Unflooded seeds are never written back as if they were a result.
			QV_LOG(Log::Error, watershedSegmentationCategory, "The seed image does not fit the image; nothing was flooded");
			setStatus(Error);
			return;
		}

		if (m_createNewLabels)
		{
			// All frames are copied, then only the flooded one is overwritten, so the new set
			// keeps the other frames' labels.
			m_output = m_labels.clone(SharedImageSet::FullCopy);
			if (!m_output)
			{
				setStatus(OutOfMemoryHost);
				return;
			}
			m_output->get(i)->update(*result);
		}
		else
			m_labels.get(i)->update(*result);
		setStatus(Success);
	}

	OwningDataList WatershedSegmentationAlgorithm::takeOutput()
	{
		return OwningDataList(std::move(m_output));
	}
}
