#include "labelmap/LabelMapInterpolationAlgorithm.h"

#include "labelmap/MorphologicalInterpolationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/CombineImagesAsVolumeAlgorithm.h"
#include "sdk/lib/processing/ExtractImagesFromVolumeAlgorithm.h"
#include "sdk/lib/processing/LabelsOperationsAlgorithm.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelMapInterpolationAlgorithmCategory = "Seg.LabelMapInterpolationAlgorithm";
		using Labels = TypedImage<std::uint8_t>;
		using Gap = std::pair<int, int>;

		struct SliceStackData
		{
			std::unique_ptr<SharedImageSet> slices;
			int axis = 0;
		};

		const Labels& labelsOf(const SharedImageSet& stack, int index) { return *static_cast<const Labels*>(stack.mem(index)); }

		/// Pixels of the slice's inner part (the one-pixel border left out) that count as labelled;
		/// in a volume a pixel needs a non-zero diagonal neighbour too, so that the one-pixel-thin
		/// traces of slices labelled along another axis do not count.
		int labelledCount(const Labels& slice, bool volume)
		{
			const int w = slice.width();
			const int h = slice.height();
			int count = 0;
			for (int y = 1; y < h - 1; ++y)
				for (int x = 1; x < w - 1; ++x)
				{
					if (!slice.at(x, y))
						continue;
					if (!volume || slice.at(x - 1, y - 1) || slice.at(x + 1, y - 1) || slice.at(x - 1, y + 1) ||
						slice.at(x + 1, y + 1))
						++count;
				}
			return count;
		}

		std::string gapsText(const std::vector<Gap>& gaps)
		{
			std::string text;
			for (size_t i = 0; i < gaps.size(); ++i)
				text += (i ? ", " : "") + fmt::format("{} -> {}", gaps[i].first, gaps[i].second);
			return text;
		}

		/// A one-frame set holding 1 where the slice holds `label`, 0 elsewhere.
		std::unique_ptr<SharedImageSet> maskOf(const SharedImageSet& stack, int index, std::uint8_t label)
		{
			const Labels& slice = labelsOf(stack, index);
			auto mask = Labels::zeros(slice.descriptor());
			for (size_t i = 0; i < slice.elementCount(); ++i)
				mask->pointer()[i] = slice.pointer()[i] == label ? 1 : 0;
			auto set = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(mask)));
			set->setModality(Data::LABEL);
			return set;
		}

		/// Result of one gap: the gaps that still need filling, or a failure.
		struct GapResult
		{
			std::vector<Gap> remaining;
			bool failed = false;
		};
	}

	LabelMapInterpolationAlgorithm::LabelMapInterpolationAlgorithm(SharedImageSet* labelMap)
		: m_input(labelMap)
	{
		p_numInterpolationsPerStep.setLabel("Iterations per step");
		p_morphoKernelSize.setLabel("Kernel Size");
	}

	LabelMapInterpolationAlgorithm::~LabelMapInterpolationAlgorithm() = default;

	bool LabelMapInterpolationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		const auto sets = data.getImages(Data::UNKNOWN, Data::LABEL);
		if (sets.size() != 1 || sets[0]->empty())
			return false;
		SharedImageSet* set = sets[0];
		for (int i = 0; i < set->size(); ++i)
		{
			const Image* img = set->img(i);
			if (!img || img->type() != PixelType::UByte || img->channels() > 1)
				return false;
		}
		const int depth = set->img(-1)->slices();
		if (!((set->size() == 1 && depth > 1) || (set->size() >= 2 && depth == 1)))
			return false;
		if (algorithm)
			*algorithm = new LabelMapInterpolationAlgorithm(set);
		return true;
	}

	void LabelMapInterpolationAlgorithm::compute()
	{
		setStatus(Error);
		if (!m_input || m_input->empty() || !m_input->img(-1))
			return;
		Progress::Task task(progress(), 100, "Computing...");
		const bool volume = m_input->img(-1)->slices() > 1;

		std::vector<SliceStackData> stacks;
		if (volume)
		{
			for (int axis = 0; axis < 3; ++axis)
			{
				ExtractImagesFromVolumeAlgorithm extract(m_input);
				extract.p_axis.setValue(axis);
				extract.compute();
				auto slices = extract.takeOutput().extractFirstImage();
				if (!slices)
				{
					QV_LOG(Log::Warning, labelMapInterpolationAlgorithmCategory, "Could not extract slices from volume along axe " + std::to_string(axis));
					continue;
				}
				stacks.push_back({std::move(slices), axis});
			}
		}
		else if (m_input->size() > 1)
		{
			auto copy = m_input->clone(SharedImageSet::FullCopy);
			if (copy)
				stacks.push_back({std::move(copy), 0});
		}
		if (stacks.empty())
		{
			QV_LOG(Log::Error, labelMapInterpolationAlgorithmCategory, "No sets of slices could be generated from the input");
			return;
		}
		for (const auto& stack : stacks)
			for (int i = 0; i < stack.slices->size(); ++i)
				if (!stack.slices->mem(i) || stack.slices->mem(i)->type() != PixelType::UByte ||
					stack.slices->mem(i)->descriptor().dimensions() != stack.slices->mem(0)->descriptor().dimensions())
				{
					QV_LOG(Log::Error, labelMapInterpolationAlgorithmCategory, "The label map's frames must be unsigned 8-bit images of one size");
					return;
				}
		task.setCurrentStep(10);

		std::vector<std::unique_ptr<SharedImageSet>> results;
		for (size_t s = 0; s < stacks.size(); ++s)
		{
			task.setCurrentStep(int(std::trunc(double(s) * 85.0 / double(stacks.size()))) + 10);
			if (task.wasCanceled())
				return;
			SharedImageSet& stack = *stacks[s].slices;
			const int axis = stacks[s].axis;
			if (stack.size() < 2)
			{
				QV_LOG(Log::Warning, labelMapInterpolationAlgorithmCategory, "Invalid slices");
				return;
			}

			std::vector<Gap> gaps;
			int previous = -1;
			for (int j = 0; j < stack.size(); ++j)
			{
				if (labelledCount(labelsOf(stack, j), volume) < 1)
					continue;
				if (previous >= 0 && previous + 1 != j)
					gaps.emplace_back(previous, j);
				previous = j;
			}
			if (gaps.empty())
				QV_LOG(Log::Results, labelMapInterpolationAlgorithmCategory,
					   "No frame to interpolate in axis " + std::to_string(axis) + " (need at least two labelled frames)");
			else
				QV_LOG(Log::Results, labelMapInterpolationAlgorithmCategory,
					   "List of frames to be interpolated in axis " + std::to_string(axis) + ": " + gapsText(gaps));

			while (!gaps.empty())
			{
				// The gaps of one pass cover disjoint slices and read only their two ends, which no
				// gap of the pass writes: they are filled in parallel.
				std::vector<GapResult> gapResults(gaps.size());
				const int perStep = p_numInterpolationsPerStep.value;
				const int kernel = p_morphoKernelSize.value;
#pragma omp parallel for schedule(dynamic) if (gaps.size() > 1)
				for (long long g = 0; g < (long long)gaps.size(); ++g)
				{
					const auto [f, e] = gaps[size_t(g)];
					GapResult& out = gapResults[size_t(g)];
					QV_LOG(Log::Info, labelMapInterpolationAlgorithmCategory, "Interpolating between " + std::to_string(f) + " and " + std::to_string(e));
					const int cnt = std::min(e - f - 1, perStep);
					std::array<bool, 256> inFirst{}, inSecond{};
					const Labels& first = labelsOf(stack, f);
					const Labels& second = labelsOf(stack, e);
					for (size_t i = 0; i < first.elementCount(); ++i)
					{
						inFirst[first.pointer()[i]] = true;
						inSecond[second.pointer()[i]] = true;
					}
					bool gapAdded = false;
					for (int label = 1; label < 256 && !out.failed; ++label)
					{
						if (!inFirst[size_t(label)] || !inSecond[size_t(label)])
							continue;
						QV_LOG(Log::Info, labelMapInterpolationAlgorithmCategory, "Interpolating label " + std::to_string(label));
						auto maskFirst = maskOf(stack, f, std::uint8_t(label));
						auto maskSecond = maskOf(stack, e, std::uint8_t(label));
						MorphologicalInterpolationAlgorithm morph(maskFirst.get(), maskSecond.get());
						morph.p_numInterpolations.setValue(cnt);
						morph.p_morphoKernelSize.setValue(kernel);
						morph.compute();
						auto masks = morph.takeOutput().extractFirstImage();
						if (!masks || masks->empty() || masks->size() != std::max(cnt, 0))
						{
							out.failed = true;
							break;
						}
						int prev = f;
						for (int j = 1; j <= cnt; ++j)
						{
							const int pos = f + int(std::trunc(double(j) / double(cnt + 1) * double(e - f)));
							if (!gapAdded && prev + 1 < pos)
								out.remaining.emplace_back(prev, pos);
							prev = pos;
							// Only slices that received a mask are written: the larger label wins.
							const auto* m = static_cast<const Labels*>(masks->mem(j - 1));
							auto* target = static_cast<Labels*>(stack.mem(pos));
							for (size_t i = 0; i < target->elementCount(); ++i)
								if (m->pointer()[i])
									target->pointer()[i] = std::max<std::uint8_t>(target->pointer()[i], std::uint8_t(label));
						}
						if (!gapAdded && prev + 1 < e)
							out.remaining.emplace_back(prev, e);
						gapAdded = true;
					}
				}
				std::vector<Gap> next;
				for (const GapResult& r : gapResults)
				{
					if (r.failed)
						return;
					next.insert(next.end(), r.remaining.begin(), r.remaining.end());
				}
				gaps = std::move(next);
			}
			for (int i = 0; i < stack.size(); ++i)
				stack.get(i)->setDirtyMem();

			if (!volume)
			{
				results.push_back(std::move(stacks[s].slices));
				continue;
			}
			CombineImagesAsVolumeAlgorithm combine(stack.frames(), m_input->img(-1)->descriptor().spacing[axis]);
			combine.p_axis.setValue(axis);
			combine.compute();
			auto combined = combine.takeOutput().extractFirstImage();
			if (!combined)
				return;
			combined->get(0)->setSpacing(m_input->img(-1)->descriptor().spacing, m_input->img(-1)->descriptor().isMetric);
			combined->setMatrix(m_input->matrix());
			results.push_back(std::move(combined));
		}

		task.setCurrentStep(95);
		std::unique_ptr<SharedImageSet> output;
		if (!volume)
			output = std::move(results.front());
		else
		{
			std::vector<SharedImageSet*> maps;
			for (const auto& r : results)
				maps.push_back(r.get());
			LabelsOperationsAlgorithm merge(maps);
			merge.operation = LabelsOperationsAlgorithm::Union;
			merge.compute();
			output = merge.takeOutput().extractFirstImage();
		}
		if (output)
		{
			output->setModality(Data::LABEL);
			m_output = std::move(output);
		}
		setStatus(Success);
	}

	OwningDataList LabelMapInterpolationAlgorithm::takeOutput()
	{
		if (!m_output)
			return OwningDataList();
		m_output->setName("Interpolation");
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
