/*
 * Turns 8-bit image sets into label maps in place. Construction scans the value range of the
 * selected sets and derives from it whether the background should be swapped and to which label;
 * configure can then override that choice before compute uses it. compute works in two passes: the
 * first checks the swap lists and gathers label frames for the whole selection, and the second
 * changes the sets, so a refused run leaves them as they were. The sets are held as plain
 * pointers, so they must outlive the algorithm.
 */
#include "labelmap/MarkAsLabelMapAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/data/HistogramDataComponent.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/LabelStorage.h"
#include "sdk/lib/processing/ReplaceValuesAlgorithm.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <optional>

namespace Quorvane
{
	namespace
	{
		constexpr const char* markAsLabelMapCategory = "Seg.MarkAsLabelMapAlgorithm";
	}

	MarkAsLabelMapAlgorithm::MarkAsLabelMapAlgorithm(std::vector<SharedImageSet*> sets)
		: m_sets(std::move(sets))
	{
		computeMinMax();
		// The scan has to run first, since both defaults come from its result.
		m_swapBackgroundValues = m_maxValue == 1 && m_minValue == 0;
		// Label values end at 255: with 255 in use no value above is free for the background.
		if (m_maxValue > 0 && m_maxValue < 255)
		{
			// Prepared even when swapping starts off, so that switching it on later finds a usable
			// pair. A 0/1 mask gets 0 → 2, a map with labels up to 7 gets 0 → 8.
			m_swapValuesIn = {0};
			m_swapValuesOut = {uint16_t(m_maxValue + 1)};
		}
	}

	MarkAsLabelMapAlgorithm::~MarkAsLabelMapAlgorithm() = default;

	// One range spans all sets, so the background receives the same new label in each of them.
	// Both bounds start at 0, so the minimum never exceeds 0 even if no pixel is 0.
	void MarkAsLabelMapAlgorithm::computeMinMax()
	{
		for (SharedImageSet* set : m_sets)
		{
			if (!set)
				continue;
			auto* histogram = set->components().get<HistogramDataComponent>();
			// A set without a histogram component gains one here, merely by constructing the
			// algorithm.
			if (!histogram)
				histogram = set->components().add(std::make_unique<HistogramDataComponent>(set));
			for (int i = 0; i < set->size(); ++i)
			{
				const Eigen::Vector2d range = histogram->minmaxOriginal(i);
				m_minValue = std::min(m_minValue, int(range[0] + 0.5));
				m_maxValue = std::max(m_maxValue, int(range[1] + 0.5));
			}
		}
	}

	bool MarkAsLabelMapAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		// The count differs when the selection also holds something other than images.
		if (sets.empty() || int(sets.size()) != data.size())
			return false;
		for (const SharedImageSet* set : sets)
			if (set->empty() || set->modality() == Data::LABEL || !set->img(-1) ||
				set->img(-1)->descriptor().typeSize() != 1)
				return false;
		// Without an output pointer this is a pure compatibility test.
		if (algorithm)
			*algorithm = new MarkAsLabelMapAlgorithm(sets);
		return true;
	}

	void MarkAsLabelMapAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		properties->param("swapBackgroundValues", m_swapBackgroundValues);
		properties->param("swapValuesIn", m_swapValuesIn);
		properties->param("swapValuesOut", m_swapValuesOut);
	}

	void MarkAsLabelMapAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		properties->setParam("swapBackgroundValues", m_swapBackgroundValues);
		properties->setParamAttributes("swapBackgroundValues", "label: 'Swap background label values'");
		// The lists are written only while swapping is on.
		if (m_swapBackgroundValues)
		{
			properties->setParam("swapValuesIn", m_swapValuesIn);
			properties->setParamAttributes("swapValuesIn", "label: 'Label substitution input values'");
			properties->setParam("swapValuesOut", m_swapValuesOut);
			properties->setParamAttributes("swapValuesOut", "label: 'Label substitution output values'");
		}
	}

	void MarkAsLabelMapAlgorithm::compute()
	{
		if (m_swapBackgroundValues)
		{
			if (m_swapValuesIn.size() != m_swapValuesOut.size())
			{
				QV_LOG(Log::Error, markAsLabelMapCategory,
					   "The label substitution lists differ in length (" + std::to_string(m_swapValuesIn.size()) +
						   " input and " + std::to_string(m_swapValuesOut.size()) + " output values)");
				setStatus(Error);
				return;
			}
			// The lists hold 16-bit numbers, but labels are stored as single bytes.
			if (std::any_of(m_swapValuesOut.begin(), m_swapValuesOut.end(), [](uint16_t v) { return v > 255; }))
			{
				QV_LOG(Log::Error, markAsLabelMapCategory, "Label substitution output values must lie between 0 and 255");
				setStatus(Error);
				return;
			}
		}
		// The labels are the values the user sees, the true values, as for a label map read from a
		// file: frames under a value scale or shift, or of signed bytes, are stored as labels
		// first, so that the swap below and every reader of the label map meet the same values.
		// A value that is no label refuses the whole selection before any set changes.
		std::vector<std::vector<std::shared_ptr<SharedImage>>> labelFrames;
		for (SharedImageSet* set : m_sets)
		{
			std::string why;
			// A null set contributes an empty list, which keeps labelFrames[k] aligned with
			// m_sets[k].
			auto frames = set ? LabelStorage::labelFramesOf(*set, why)
							  : std::make_optional<std::vector<std::shared_ptr<SharedImage>>>();
			if (!frames)
			{
				QV_LOG(Log::Error, markAsLabelMapCategory, "Cannot mark \"" + set->name() + "\" as a label map: " + why);
				setStatus(InvalidInput);
				return;
			}
			labelFrames.push_back(std::move(*frames));
		}
		for (size_t k = 0; k < m_sets.size(); ++k)
		{
			SharedImageSet* set = m_sets[k];
			if (!set)
				continue;
			// A null entry leaves that frame untouched.
			for (int i = 0; i < int(labelFrames[k].size()); ++i)
				if (const auto& frame = labelFrames[k][size_t(i)])
					set->replace(i, frame);
			// Must be read before the next line overwrites it.
			const Data::Modality previous = set->modality();
			set->setModality(Data::LABEL);
			auto& labels = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*set);
			labels.setSourceModality(previous);
			if (!m_swapBackgroundValues)
				continue;
			ReplaceValuesAlgorithm replace(set, nullptr);
			replace.setReplaceValues(std::vector<double>(m_swapValuesIn.begin(), m_swapValuesIn.end()),
									 std::vector<double>(m_swapValuesOut.begin(), m_swapValuesOut.end()));
			replace.compute();
			// Hides the largest output label in 3D: with the default lists that is the new
			// background, so for a 0/1 mask label 2 is hidden and label 1 is left alone. The lists
			// can be empty, for example when the largest value is 0 or 255, and there is then no
			// maximum to take.
			if (!m_swapValuesOut.empty())
			{
				const uint16_t largest = *std::max_element(m_swapValuesOut.begin(), m_swapValuesOut.end());
				labels.setVisibility3d(largest & 0xFF, false);
			}
		}
		signalOutputChanged.emitSignal();
		setStatus(Success);
	}
}
