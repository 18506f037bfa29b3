#include "labelmap/LabelMapInterpolationAlgorithm.h"

#include "labelmap/LargeLabelImage.h"
#include "labelmap/MorphologicalInterpolationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ExtractImagesFromVolumeAlgorithm.h"
#include "sdk/lib/processing/SliceStack.h"

#include <fmt/format.h>

#include <omp.h>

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
			/// Pairs of labelled slices with unlabelled slices between them.
			std::vector<std::pair<int, int>> gaps;
		};

		const Labels& labelsOf(const SharedImageSet& stack, int index) { return *static_cast<const Labels*>(stack.mem(index)); }

		/// Whether a frame of a 2D sequence holds a nonzero pixel in its inner part (the one-pixel
		/// border left out).
		bool hasLabelledPixel(const Labels& slice)
		{
			for (int y = 1; y < slice.height() - 1; ++y)
				for (int x = 1; x < slice.width() - 1; ++x)
					if (slice.at(x, y))
						return true;
			return false;
		}

		/// Whether each slice of `volume` along each axis holds a labelled pixel: a nonzero pixel of
		/// the slice's inner part (the one-pixel border left out) with a nonzero diagonal neighbour
		/// in the slice, so that the one-pixel-thin traces of slices labelled along another axis do
		/// not count. Read from the volume in one pass, without cutting it into slices.
		std::array<std::vector<bool>, 3> labelledSlices(const Labels& volume)
		{
			const Eigen::Vector3i size = volume.dimensions();
			const std::array<long long, 3> stride{1, size.x(), (long long)size.x() * size.y()};
			// Diagonal neighbours within the plane across each axis.
			std::array<std::array<long long, 4>, 3> diagonals;
			for (int axis = 0; axis < 3; ++axis)
			{
				const long long p = stride[size_t((axis + 1) % 3)], q = stride[size_t((axis + 2) % 3)];
				diagonals[size_t(axis)] = {-p - q, p - q, -p + q, p + q};
			}
			std::array<std::vector<std::uint8_t>, 3> labelled;
			for (int axis = 0; axis < 3; ++axis)
				labelled[size_t(axis)].assign(size_t(size[axis]), 0);
			const std::uint8_t* v = volume.pointer();
			// Each thread flags slices in its own copy, made before the region: nothing inside
			// allocates, so nothing there can throw and the loop runs unwrapped.
			std::vector<std::array<std::vector<std::uint8_t>, 3>> locals(size_t(std::max(1, omp_get_max_threads())), labelled);
#pragma omp parallel if ((long long)volume.elementCount() > kParallelElements)
			{
				std::array<std::vector<std::uint8_t>, 3>& local = locals[size_t(omp_get_thread_num())];
#pragma omp for schedule(static)
				for (int z = 0; z < size.z(); ++z)
					for (int y = 0; y < size.y(); ++y)
					{
						const long long row = (long long)volume.index(0, y, z);
						for (int x = 0; x < size.x(); ++x)
						{
							if (!v[row + x])
								continue;
							const Eigen::Vector3i c(x, y, z);
							for (int axis = 0; axis < 3; ++axis)
							{
								std::uint8_t& flag = local[size_t(axis)][size_t(c[axis])];
								const int p = (axis + 1) % 3, q = (axis + 2) % 3;
								if (flag || c[p] < 1 || c[q] < 1 || c[p] > size[p] - 2 || c[q] > size[q] - 2)
									continue;
								for (const long long d : diagonals[size_t(axis)])
									if (v[row + x + d])
									{
										flag = 1;
										break;
									}
							}
						}
					}
			}
			for (const auto& local : locals)
				for (int axis = 0; axis < 3; ++axis)
					for (size_t k = 0; k < local[size_t(axis)].size(); ++k)
						labelled[size_t(axis)][k] = labelled[size_t(axis)][k] | local[size_t(axis)][k];
			std::array<std::vector<bool>, 3> result;
			for (int axis = 0; axis < 3; ++axis)
				result[size_t(axis)].assign(labelled[size_t(axis)].begin(), labelled[size_t(axis)].end());
			return result;
		}

		/// The slices of `volume` along z as frames over its own memory: writing a frame writes the volume.
		std::unique_ptr<SharedImageSet> sliceViews(Labels& volume)
		{
			ImageDescriptor desc = volume.descriptor();
			desc.slices = 1;
			auto set = std::make_unique<SharedImageSet>();
			for (int z = 0; z < volume.slices(); ++z)
			{
				auto view = MemImage::wrap(desc, volume.pointer() + volume.index(0, 0, z));
				if (!view)
					return nullptr;
				set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(view))));
			}
			set->setModality(Data::LABEL);
			return set;
		}

		/// Each voxel of `volume` raised to the value of its pixel in the slices along `axis`.
		void mergeSlices(Labels& volume, const SharedImageSet& slices, int axis)
		{
			const Eigen::Vector2i plane = SliceStack::planeAxes(axis);
			const Eigen::Vector3i size = volume.dimensions();
			const std::array<size_t, 3> stride{1, size_t(size.x()), size_t(size.x()) * size_t(size.y())};
			const size_t sp = stride[size_t(plane.x())], sq = stride[size_t(plane.y())];
			const int w = size[plane.x()], h = size[plane.y()];
			std::uint8_t* out = volume.pointer();
			// The slices' pixels are looked up before the region: inside, nothing allocates or
			// throws, so the loop runs unwrapped.
			std::vector<const std::uint8_t*> inputs(size_t(slices.size()));
			for (int k = 0; k < slices.size(); ++k)
				inputs[size_t(k)] = labelsOf(slices, k).pointer();
#pragma omp parallel for schedule(static) if ((long long)volume.elementCount() > kParallelElements)
			for (int k = 0; k < slices.size(); ++k)
			{
				const std::uint8_t* in = inputs[size_t(k)];
				std::uint8_t* base = out + size_t(k) * stride[size_t(axis)];
				for (int j = 0; j < h; ++j)
					for (int i = 0; i < w; ++i)
					{
						std::uint8_t& o = base[size_t(i) * sp + size_t(j) * sq];
						o = std::max(o, in[size_t(j) * size_t(w) + size_t(i)]);
					}
			}
		}

		std::vector<Gap> gapsOf(const std::vector<bool>& labelled)
		{
			std::vector<Gap> gaps;
			int previous = -1;
			for (int j = 0; j < int(labelled.size()); ++j)
			{
				if (!labelled[size_t(j)])
					continue;
				if (previous >= 0 && previous + 1 != j)
					gaps.emplace_back(previous, j);
				previous = j;
			}
			return gaps;
		}

		std::string gapsText(const std::vector<Gap>& gaps)
		{
			std::string text;
			for (size_t i = 0; i < gaps.size(); ++i)
				text += (i ? ", " : "") + fmt::format("{} -> {}", gaps[i].first, gaps[i].second);
			return text;
		}

		/// The pixels of one label in two slices as two one-frame masks (1 on the label, 0
		/// elsewhere), cropped to a window of the slices. The morph between the masks moves each
		/// by half the distance of their rounded centroids and grows only within them, so a window
		/// around both masks widened by that half distance gives the same shapes as the whole slice.
		struct LabelMaskPair
		{
			std::unique_ptr<SharedImageSet> first;
			std::unique_ptr<SharedImageSet> second;
			/// Slice pixel of the window's corner.
			Eigen::Vector2i origin = Eigen::Vector2i::Zero();
		};

		LabelMaskPair croppedMasks(const Labels& a, const Labels& b, std::uint8_t label)
		{
			const int w = a.width(), h = a.height();
			Eigen::Vector2i lo(w, h), hi(-1, -1);
			Eigen::Vector2d sumA = Eigen::Vector2d::Zero(), sumB = Eigen::Vector2d::Zero();
			double countA = 0.0, countB = 0.0;
			for (int y = 0; y < h; ++y)
			{
				const std::uint8_t* rowA = a.pointer() + a.index(0, y);
				const std::uint8_t* rowB = b.pointer() + b.index(0, y);
				for (int x = 0; x < w; ++x)
				{
					const bool inA = rowA[x] == label, inB = rowB[x] == label;
					if (!inA && !inB)
						continue;
					lo = lo.cwiseMin(Eigen::Vector2i(x, y));
					hi = hi.cwiseMax(Eigen::Vector2i(x, y));
					if (inA)
					{
						sumA += Eigen::Vector2d(x, y);
						++countA;
					}
					if (inB)
					{
						sumB += Eigen::Vector2d(x, y);
						++countB;
					}
				}
			}
			LabelMaskPair pair;
			if (countA == 0.0 || countB == 0.0)
				return pair;
			auto rounded = [](const Eigen::Vector2d& mean)
			{ return Eigen::Vector2i(int(std::trunc(mean.x() + 0.5)), int(std::trunc(mean.y() + 0.5))); };
			const Eigen::Vector2i d = rounded(sumB / countB) - rounded(sumA / countA);
			const int margin = (std::max(std::abs(d.x()), std::abs(d.y())) + 1) / 2 + 1;
			lo = (lo.array() - margin).cwiseMax(0);
			hi = hi.array() + margin;
			hi = hi.cwiseMin(Eigen::Vector2i(w - 1, h - 1));
			ImageDescriptor desc = a.descriptor();
			desc.width = hi.x() - lo.x() + 1;
			desc.height = hi.y() - lo.y() + 1;
			auto maskA = Labels::create(desc);
			auto maskB = Labels::create(desc);
			if (!maskA || !maskB)
				return pair;
			for (int y = 0; y < desc.height; ++y)
			{
				const std::uint8_t* rowA = a.pointer() + a.index(lo.x(), lo.y() + y);
				const std::uint8_t* rowB = b.pointer() + b.index(lo.x(), lo.y() + y);
				std::uint8_t* outA = maskA->pointer() + maskA->index(0, y);
				std::uint8_t* outB = maskB->pointer() + maskB->index(0, y);
				for (int x = 0; x < desc.width; ++x)
				{
					outA[x] = rowA[x] == label ? 1 : 0;
					outB[x] = rowB[x] == label ? 1 : 0;
				}
			}
			pair.first = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(maskA)));
			pair.second = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(maskB)));
			pair.first->setModality(Data::LABEL);
			pair.second->setModality(Data::LABEL);
			pair.origin = lo;
			return pair;
		}

		/// Result of one gap: the gaps that still need filling, or a failure.
		struct GapResult
		{
			std::vector<Gap> remaining;
			bool failed = false;
			/// Slices filled, and of those the ones whose growth stopped short of a mask.
			int filled = 0;
			int stopped = 0;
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

		// Every axis's result holds the input and adds interpolated slices; the output is their
		// union. It starts as a copy of the input whose slices along z are filled in place; the
		// slices along x and y are cut from the input and merged into it afterwards. An axis
		// without gaps adds nothing and is skipped.
		std::vector<SliceStackData> stacks;
		std::unique_ptr<SharedImageSet> output;
		if (volume)
		{
			const auto* labels = static_cast<const Labels*>(m_input->mem(-1));
			if (!labels || labels->type() != PixelType::UByte || labels->channels() != 1)
			{
				QV_LOG(Log::Error, labelMapInterpolationAlgorithmCategory, "The label map's frames must be unsigned 8-bit images of one size");
				return;
			}
			if ((labels->dimensions().array() < 2).any())
			{
				QV_LOG(Log::Warning, labelMapInterpolationAlgorithmCategory, "Invalid slices");
				return;
			}
			// The copy is made on huge pages: its first writes are most of the cost of copying.
			output = m_input->clone(SharedImageSet::NoFrames);
			auto copy = output ? Seg::cloneLargeLabelImage(*labels) : nullptr;
			if (!copy)
				return;
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(copy)));
			frame->setMatrix(m_input->get(-1)->matrix());
			output->add(frame);
			const auto labelled = labelledSlices(*labels);
			for (int axis = 0; axis < 3; ++axis)
			{
				auto gaps = gapsOf(labelled[size_t(axis)]);
				if (gaps.empty())
				{
					QV_LOG(Log::Results, labelMapInterpolationAlgorithmCategory,
						   "No frame to interpolate in axis " + std::to_string(axis) + " (need at least two labelled frames)");
					continue;
				}
				std::unique_ptr<SharedImageSet> slices;
				if (axis == 2)
					slices = sliceViews(*static_cast<Labels*>(output->mem(-1)));
				else
				{
					ExtractImagesFromVolumeAlgorithm extract(m_input);
					extract.p_axis.setValue(axis);
					extract.compute();
					slices = extract.takeOutput().extractFirstImage();
				}
				if (!slices)
				{
					QV_LOG(Log::Warning, labelMapInterpolationAlgorithmCategory, "Could not extract slices from volume along axe " + std::to_string(axis));
					continue;
				}
				stacks.push_back({std::move(slices), axis, std::move(gaps)});
			}
			if (stacks.empty())
			{
				output->setModality(Data::LABEL);
				m_output = std::move(output);
				task.setCurrentStep(100);
				setStatus(Success);
				return;
			}
		}
		else if (m_input->size() > 1)
		{
			auto copy = m_input->clone(SharedImageSet::FullCopy);
			if (copy)
			{
				std::vector<bool> labelled;
				for (int j = 0; j < copy->size(); ++j)
					labelled.push_back(copy->mem(j) && copy->mem(j)->type() == PixelType::UByte &&
									   hasLabelledPixel(labelsOf(*copy, j)));
				auto gaps = gapsOf(labelled);
				stacks.push_back({std::move(copy), 0, std::move(gaps)});
			}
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

		// Steps 10 to 95 follow the slices filled: each fills once, whichever thread fills it.
		int slicesToFill = 0;
		for (const auto& stack : stacks)
			for (const Gap& gap : stack.gaps)
				slicesToFill += gap.second - gap.first - 1;
		std::atomic<int> slicesFilled{0}, slicesStopped{0};
		auto countFilled = [&](int filled)
		{
			const int before = slicesFilled.fetch_add(filled);
			task.incrementStep(85 * (before + filled) / slicesToFill - 85 * before / slicesToFill);
		};

		for (size_t s = 0; s < stacks.size(); ++s)
		{
			if (task.wasCanceled())
				return;
			SharedImageSet& stack = *stacks[s].slices;
			const int axis = stacks[s].axis;
			if (stack.size() < 2)
			{
				QV_LOG(Log::Warning, labelMapInterpolationAlgorithmCategory, "Invalid slices");
				return;
			}

			std::vector<Gap> gaps = std::move(stacks[s].gaps);
			if (gaps.empty())
				QV_LOG(Log::Results, labelMapInterpolationAlgorithmCategory,
					   "No frame to interpolate in axis " + std::to_string(axis) + " (need at least two labelled frames)");
			else
				QV_LOG(Log::Results, labelMapInterpolationAlgorithmCategory,
					   "List of frames to be interpolated in axis " + std::to_string(axis) + ": " + gapsText(gaps));

			// Each gap is filled pass by pass down to single slices. Gaps cover disjoint slices and
			// read only their two ends, which no gap writes: they are filled in parallel, each by one
			// thread from start to end without waiting for the others between passes.
			const int perStep = p_numInterpolationsPerStep.value;
			const int kernel = p_morphoKernelSize.value;
			auto fillGap = [&](int f, int e)
			{
				GapResult out;
				QV_LOG(Log::Info, labelMapInterpolationAlgorithmCategory, "Interpolating between " + std::to_string(f) + " and " + std::to_string(e));
				const int cnt = std::min(e - f - 1, perStep);
				std::array<bool, 256> inFirst{}, inSecond{};
				const Labels& first = labelsOf(stack, f);
				const Labels& second = labelsOf(stack, e);
				const size_t pixels = first.elementCount();
				for (size_t i = 0; i < pixels; ++i)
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
					auto masks = croppedMasks(first, second, std::uint8_t(label));
					if (!masks.first || !masks.second)
					{
						out.failed = true;
						break;
					}
					MorphologicalInterpolationAlgorithm morph(masks.first.get(), masks.second.get());
					morph.p_numInterpolations.setValue(cnt);
					morph.p_morphoKernelSize.setValue(kernel);
					morph.setWarnsOfStoppedGrowth(false);
					morph.compute();
					if (morph.growthStopped())
						out.stopped = cnt;
					auto interpolated = morph.takeOutput().extractFirstImage();
					if (!interpolated || interpolated->empty() || interpolated->size() != std::max(cnt, 0))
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
						const auto* m = static_cast<const Labels*>(interpolated->mem(j - 1));
						auto* target = static_cast<Labels*>(stack.mem(pos));
						for (int y = 0; y < m->height(); ++y)
						{
							const std::uint8_t* in = m->pointer() + m->index(0, y);
							std::uint8_t* row = target->pointer() + target->index(masks.origin.x(), masks.origin.y() + y);
							for (int x = 0; x < m->width(); ++x)
								if (in[x])
									row[x] = std::max<std::uint8_t>(row[x], std::uint8_t(label));
						}
					}
					if (!gapAdded && prev + 1 < e)
						out.remaining.emplace_back(prev, e);
					if (!gapAdded)
						out.filled = cnt;
					gapAdded = true;
				}
				return out;
			};
			std::atomic<bool> failed{false};
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(dynamic) if (gaps.size() > 1)
			for (long long g = 0; g < (long long)gaps.size(); ++g)
				exceptions.run([&] {
					std::vector<Gap> pending{gaps[size_t(g)]};
					while (!pending.empty() && !failed.load())
					{
						const Gap gap = pending.back();
						pending.pop_back();
						GapResult result = fillGap(gap.first, gap.second);
						if (result.failed)
							failed = true;
						countFilled(result.filled);
						slicesStopped += result.stopped;
						pending.insert(pending.end(), result.remaining.begin(), result.remaining.end());
					}
				});
			exceptions.rethrow();
			if (failed.load())
				return;
			if (!volume)
			{
				for (int i = 0; i < stack.size(); ++i)
					stack.get(i)->setDirtyMem();
				output = std::move(stacks[s].slices);
			}
			else if (axis != 2)
				mergeSlices(*static_cast<Labels*>(output->mem(-1)), stack, axis);
		}

		task.setCurrentStep(95);
		if (slicesStopped > 0)
			QV_LOG(Log::Warning, labelMapInterpolationAlgorithmCategory,
				   std::string(MorphologicalInterpolationAlgorithm::stoppedGrowthWarning) + " (" +
					   std::to_string(slicesStopped.load()) + " slices)");
		if (!output)
			return;
		if (volume)
			output->get(-1)->setDirtyMem();
		output->setModality(Data::LABEL);
		m_output = std::move(output);
		task.setCurrentStep(100);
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
