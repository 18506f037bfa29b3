/*
 * Edits one label of a label map in place, in the focused frame or a chosen range of frames. Most
 * operations go through forEachFrame, which copies the label into a scratch image, lets the
 * operation change that copy, and merges the result back while respecting the mask and the locked
 * labels. fillHoles instead writes straight into the frame under the same two restrictions. Label,
 * mask, locked labels and frame range are shared state, to be set before an operation is called. A
 * frame that cannot be processed is skipped and the others continue.
 */
#include "labelmap/LabelMapRefinement.h"

#include "interactive/WatershedSegmentationAlgorithm.h"
#include "labelmap/EnclosedRuns.h"
#include "labelmap/LargeLabelImage.h"
#include "labelmap/MajorityVote.h"
#include "labelmap/MorphologyPasses.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ConnectedComponentsAlgorithm.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/MinimumBoundingBox.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr const char* labelMapRefinementCategory = "LabelMapRefinement";
		/// Outside seeds of the image-based refinement; the watershed keeps 254 and 255 for itself.
		constexpr std::uint8_t outsideSeed = 253;
		bool holds(const TypedImage<std::uint8_t>& frame, std::uint8_t label)
		{
			const std::uint8_t* p = frame.pointer();
			return std::find(p, p + frame.elementCount(), label) != p + frame.elementCount();
		}
	}

	LabelMapRefinement::LabelMapRefinement(const SharedImageSet* image, SharedImageSet& labelMap)
		: m_image(image)
		, m_labelMap(labelMap)
	{
	}

	// The old mask is dropped first, so null or an incompatible mask leaves none set. Only one
	// frame is tested here; frameToEdit checks the size again for each frame.
	void LabelMapRefinement::setMask(ExplicitMask* mask)
	{
		m_mask = nullptr;
		const SharedImage* focused = m_labelMap.get(-1);
		if (mask && focused && mask->isCompatible(*focused))
			m_mask = mask;
	}

	// The range is half open: with 10 frames, (2, 5) selects 2, 3 and 4, (9, 10) selects the last
	// frame, and (3, 3) is rejected. A first frame of -1 returns to the focused frame. A rejected
	// range leaves the previous one in force.
	bool LabelMapRefinement::setAffectedFrames(int first, int last)
	{
		if (first == -1)
		{
			m_firstFrame = -1;
			return true;
		}
		if (first < 0 || first >= m_labelMap.size())
		{
			QV_LOG(Log::Error, labelMapRefinementCategory, "Invalid frame range, firstFrame is outside of the frame range");
			return false;
		}
		if (first >= last)
		{
			QV_LOG(Log::Error, labelMapRefinementCategory, "Invalid frame range, lastFrame must be bigger than firstFrame");
			return false;
		}
		if (last > m_labelMap.size())
		{
			QV_LOG(Log::Error, labelMapRefinementCategory, "Invalid frame range, lastFrame is outside of the frame range");
			return false;
		}
		m_firstFrame = first;
		m_lastFrame = last;
		return true;
	}

	std::vector<int> LabelMapRefinement::affectedFrames() const
	{
		std::vector<int> frames;
		if (m_firstFrame == -1)
		{
			const int focus = m_labelMap.focusedIndex();
			// A negative or INT_MAX focus is not taken as a frame; the list is then empty and the
			// operations do nothing.
			if (focus >= 0 && focus != INT_MAX)
				frames.push_back(focus);
			return frames;
		}
		// Bounded again by the current size, which may have shrunk since the range was set.
		for (int f = m_firstFrame; f < std::min(m_lastFrame, m_labelMap.size()); ++f)
			frames.push_back(f);
		return frames;
	}

	// Returns null when the frame must not be edited. A null `mask` next to a valid frame means
	// that no mask restricts it.
	LabelMapRefinement::Labels* LabelMapRefinement::frameToEdit(int frame, const std::uint8_t*& mask) const
	{
		mask = nullptr;
		MemImage* mem = m_labelMap.mem(frame);
		if (!mem || mem->type() != PixelType::UByte || mem->channels() != 1)
			return nullptr;
		if (!m_mask)
			return static_cast<Labels*>(mem);
		const auto& image = m_mask->maskImageTyped();
		// Mask and frame are read with the same linear index, so their sizes must match. Skipping
		// the frame avoids editing pixels the mask was meant to protect.
		if (image.dimensions() != mem->dimensions() || image.channels() != 1)
		{
			QV_LOG(Log::Error, labelMapRefinementCategory, "The mask does not fit frame " + std::to_string(frame) + "; it is left unchanged");
			return nullptr;
		}
		mask = image.pointer();
		return static_cast<Labels*>(mem);
	}

	// Runs `operation` on a scratch copy in which the affected label is `insideValue` and
	// everything else 0, then uses `isInside` to decide which result values mean the label.
	void LabelMapRefinement::forEachFrame(std::uint8_t insideValue,
										  const std::function<bool(Labels& scratch, int frame)>& operation,
										  const std::function<bool(std::uint8_t)>& isInside)
	{
		const std::uint8_t label = m_affectedLabel;
		std::array<bool, 256> inside{};
		// Evaluated once per possible value, so the pixel loop needs a table lookup instead of a
		// std::function call.
		for (int v = 0; v < 256; ++v)
			inside[size_t(v)] = isInside(std::uint8_t(v));
		// One scratch image for the call, made anew only when a frame's geometry differs.
		std::unique_ptr<Labels> scratch;
		for (int f : affectedFrames())
		{
			const std::uint8_t* mask = nullptr;
			Labels* edited = frameToEdit(f, mask);
			// A frame without the label is passed over, so an operation always gets a scratch
			// image made from at least one labelled pixel.
			if (!edited || !holds(*edited, label))
				continue;
			Labels& frame = *edited;
			if (!scratch || scratch->descriptor().dimensions() != frame.descriptor().dimensions())
				scratch = createLargeLabelImage(frame.descriptor());
			if (!scratch)
				continue;
			// Needed for a reused scratch image too, as frames of equal size can differ in
			// spacing.
			scratch->setSpacing(frame.descriptor().spacing, frame.descriptor().isMetric);
			const long long n = (long long)frame.elementCount();
			std::uint8_t* out = frame.pointer();
			std::uint8_t* work = scratch->pointer();
#pragma omp parallel for schedule(static) if (n > kParallelElements)
			for (long long i = 0; i < n; ++i)
				work[i] = out[i] == label ? insideValue : 0;
			// Nothing has been written to the frame yet, so an operation that returns false leaves
			// it untouched.
			if (!operation(*scratch, f))
				continue;
			const bool* locked = m_lockedLabels.data();
			const std::uint8_t* result = scratch->pointer();
#pragma omp parallel for schedule(static) if (n > kParallelElements)
			for (long long i = 0; i < n; ++i)
			{
				// The lock is tested on the value the pixel holds now, so locked labels are not
				// overwritten by a growing one.
				if ((mask && !mask[i]) || locked[out[i]])
					continue;
				// With label 3, an unlocked 5 inside the result becomes 3, a 3 outside it becomes
				// 0, and a 5 outside it stays 5.
				if (inside[result[i]])
					out[i] = label;
				else if (out[i] == label)
					out[i] = 0;
			}
			m_labelMap.get(f)->setDirtyMem();
		}
	}

	void LabelMapRefinement::removeSmallComponents(std::optional<int> keepLargest, std::optional<std::uint64_t> minimumSize)
	{
		forEachFrame(
			1,
			[&](Labels& scratch, int)
			{
				// The set takes shared ownership of its image, while the scratch belongs to
				// forEachFrame, hence the clone.
				SharedImageSet set(std::shared_ptr<MemImage>(scratch.clone()));
				ConnectedComponentsAlgorithm components(&set);
				if (keepLargest)
					components.setNumberOfLargestComponents(*keepLargest);
				if (minimumSize)
					components.setMinimumComponentSize(int(std::min<std::uint64_t>(*minimumSize, INT_MAX)));
				components.compute();
				auto result = components.takeOutput().extractFirstImage();
				if (!result || !result->mem(0) || result->mem(0)->elementCount() != scratch.elementCount())
					return false;
				const MemImage& kept = *result->mem(0);
				// Whatever values the components carry, each nonzero pixel becomes 1, so the
				// result is binary again.
				for (size_t i = 0; i < scratch.elementCount(); ++i)
					scratch.pointer()[i] = kept.valueAt(i) != 0.0 ? 1 : 0;
				return true;
			},
			[](std::uint8_t v) { return v != 0; });
	}

	void LabelMapRefinement::morphoOp(bool dilate, int size)
	{
		if (size < 1)
			return;
		forEachFrame(
			255,
			[&](Labels& scratch, int)
			{
				morphologyInPasses(scratch, dilate, size);
				return true;
			},
			[](std::uint8_t v) { return v != 0; });
	}

	void LabelMapRefinement::smooth(int size, SmoothingMode mode)
	{
		// An unknown mode changes nothing; the error is logged once for each frame that holds the
		// label.
		if (mode != GpuFilter && mode != MajorityVote)
		{
			forEachFrame(
				255,
				[](Labels&, int)
				{
					QV_LOG(Log::Error, "", "Invalid Smoothing mode");
					return false;
				},
				[](std::uint8_t) { return false; });
			return;
		}
		forEachFrame(
			255,
			[&](Labels& scratch, int)
			{
				const bool volume = scratch.slices() > 1;
				if (mode == GpuFilter)
				{
					// Smoothed into a separate image, never read and written in one buffer.
					const int width = 2 * std::max(0, size) + 1;
					auto smoothed = Filters::boxFilter3d(scratch, width, width, volume ? width : 1);
					if (!smoothed)
						return false;
					std::copy_n(static_cast<const std::uint8_t*>(smoothed->pointer()), scratch.elementCount(), scratch.pointer());
					return true;
				}
				// Here `size` is closer to a diameter, with a radius of at least 1. Size 5 in 2D
				// gives m = 2, w = 5 and a threshold of 12, half of 25 truncated; size 3 in a
				// volume gives 13 from 27.
				const int m = std::max(1, size / 2);
				const int w = 2 * m + 1;
				const int d = volume ? 3 : (scratch.height() > 1 ? 2 : 1);
				const long long threshold = (long long)std::trunc(std::pow(double(w), d) * 0.5);
				const MinimumBoundingBox box(scratch, 0.0);
				return box.isEmpty() ||
					   majorityVote(scratch, box.minimum(), box.maximum(), Eigen::Vector3i(m, d >= 2 ? m : 0, volume ? m : 0), threshold);
			},
			[](std::uint8_t v) { return v > 128; });
	}

	// Shrinks both the label and its background to seeds, leaving an undecided band of zeros
	// between them, and lets the watershed on the image divide that band.
	void LabelMapRefinement::imageBasedRefinement(int size)
	{
		if (!m_image)
		{
			QV_LOG(Log::Error, "LabelmapRefinement", "imageBaseRefinement can only be executed when an image is set");
			return;
		}
		const std::uint8_t label = m_affectedLabel;
		// A label of 253 could not be told from the outside seeds, so 252 is the highest one
		// accepted.
		if (label >= outsideSeed)
		{
			QV_LOG(Log::Error, "LabelmapRefinement",
				   "Labels 253 to 255 are reserved by the watershed and cannot be refined by the image");
			return;
		}
		forEachFrame(
			label,
			[&](Labels& inside, int f)
			{
				const SharedImage* imageFrame = f < m_image->size() ? m_image->get(f) : nullptr;
				if (!imageFrame || imageFrame->descriptor().dimensions() != inside.dimensions())
				{
					QV_LOG(Log::Error, "LabelmapRefinement",
						   "The image has no frame " + std::to_string(f) + " of the label map's size; it is left unchanged");
					return false;
				}
				auto outside = inside.clone();
				// The complement must be taken before the label is eroded, or the band would count
				// as background.
				for (size_t i = 0; i < outside->elementCount(); ++i)
					outside->pointer()[i] = inside.pointer()[i] ? 0 : outsideSeed;
				morphologyInPasses(inside, false, size);
				morphologyInPasses(*outside, false, size);
				bool haveInside = false, haveOutside = false;
				for (size_t i = 0; i < inside.elementCount(); ++i)
				{
					haveInside = haveInside || inside.pointer()[i];
					haveOutside = haveOutside || outside->pointer()[i];
					// Both seed kinds go into one image. They cannot overlap, since each is an
					// erosion of one of two disjoint regions.
					if (outside->pointer()[i])
						inside.pointer()[i] = outside->pointer()[i];
				}
				if (!haveInside || !haveOutside)
				{
					// One seed kind alone would flood the whole frame with it.
					QV_LOG(Log::Warning, "LabelmapRefinement",
						   "The band of " + std::to_string(size) + " pixels leaves no " +
							   (haveInside ? "background" : "label") + " seeds in frame " + std::to_string(f) +
							   "; it is left unchanged");
					return false;
				}
				SharedImageSet image(m_image->getShared(f));
				SharedImageSet seeds(std::shared_ptr<MemImage>(inside.clone()));
				WatershedSegmentationAlgorithm watershed(image, seeds);
				watershed.compute();
				if (watershed.status() != Algorithm::Success)
					return false;
				// The watershed leaves its result in the seed set, from where it returns to the
				// scratch image.
				std::copy_n(static_cast<const std::uint8_t*>(seeds.mem(0)->pointer()), inside.elementCount(), inside.pointer());
				return true;
			},
			[label](std::uint8_t v) { return v == label; });
	}

	// Gives the label to pixels it encloses, whatever unlocked value they hold, so another label
	// inside a hole is replaced too.
	void LabelMapRefinement::fillHoles()
	{
		const std::uint8_t label = m_affectedLabel;
		for (int f : affectedFrames())
		{
			const std::uint8_t* mask = nullptr;
			Labels* edited = frameToEdit(f, mask);
			if (!edited)
				continue;
			Labels& frame = *edited;
			const auto boxes = MinimumBoundingBox::ofLabels(frame);
			const Eigen::AlignedBox3i& box = boxes[label];
			// An empty box means that the frame does not hold the label.
			if (box.isEmpty())
				continue;
			bool changed = false;
			// A run is a stretch of linear pixel indices: start 120 and length 3 cover 120, 121
			// and 122.
			for (const EnclosedRun& run : enclosedRuns(frame, label, box.min(), box.max()))
				for (size_t i = run.start; i < run.start + size_t(run.length); ++i)
				{
					std::uint8_t& v = frame.pointer()[i];
					if ((mask && !mask[i]) || m_lockedLabels[v])
						continue;
					v = label;
					changed = true;
				}
			// Marked only after a real change, so a frame without fillable holes is not reported
			// as modified.
			if (changed)
				m_labelMap.get(f)->setDirtyMem();
		}
	}
}
