#include "labelmap/LabelMapRefinement.h"

#include "interactive/WatershedSegmentationAlgorithm.h"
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

	void LabelMapRefinement::setMask(ExplicitMask* mask)
	{
		m_mask = nullptr;
		const SharedImage* focused = m_labelMap.get(-1);
		if (mask && focused && mask->isCompatible(*focused))
			m_mask = mask;
	}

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
			if (focus >= 0 && focus != INT_MAX)
				frames.push_back(focus);
			return frames;
		}
		for (int f = m_firstFrame; f < std::min(m_lastFrame, m_labelMap.size()); ++f)
			frames.push_back(f);
		return frames;
	}

	LabelMapRefinement::Labels* LabelMapRefinement::frameToEdit(int frame, const std::uint8_t*& mask) const
	{
		mask = nullptr;
		MemImage* mem = m_labelMap.mem(frame);
		if (!mem || mem->type() != PixelType::UByte || mem->channels() != 1)
			return nullptr;
		if (!m_mask)
			return static_cast<Labels*>(mem);
		const auto& image = m_mask->maskImageTyped();
		if (image.dimensions() != mem->dimensions() || image.channels() != 1)
		{
			QV_LOG(Log::Error, labelMapRefinementCategory, "The mask does not fit frame " + std::to_string(frame) + "; it is left unchanged");
			return nullptr;
		}
		mask = image.pointer();
		return static_cast<Labels*>(mem);
	}

	void LabelMapRefinement::forEachFrame(std::uint8_t insideValue,
										  const std::function<bool(Labels& scratch, int frame)>& operation,
										  const std::function<bool(std::uint8_t)>& isInside)
	{
		const std::uint8_t label = m_affectedLabel;
		for (int f : affectedFrames())
		{
			const std::uint8_t* mask = nullptr;
			Labels* edited = frameToEdit(f, mask);
			if (!edited || !holds(*edited, label))
				continue;
			Labels& frame = *edited;
			auto scratch = Labels::zeros(frame.descriptor());
			if (!scratch)
				continue;
			for (size_t i = 0; i < frame.elementCount(); ++i)
				scratch->pointer()[i] = frame.pointer()[i] == label ? insideValue : 0;
			if (!operation(*scratch, f))
				continue;
			std::uint8_t* out = frame.pointer();
			const std::uint8_t* result = scratch->pointer();
			for (size_t i = 0; i < frame.elementCount(); ++i)
			{
				if ((mask && !mask[i]) || m_lockedLabels[out[i]])
					continue;
				if (isInside(result[i]))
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
				const int m = std::max(1, size / 2);
				const int w = 2 * m + 1;
				const int d = volume ? 3 : (scratch.height() > 1 ? 2 : 1);
				const long long threshold = (long long)std::trunc(std::pow(double(w), d) * 0.5);
				const MinimumBoundingBox box(scratch, 0.0);
				if (box.isEmpty())
					return true;
				auto source = scratch.clone();
				const Eigen::Vector3i lo = box.minimum();
				const Eigen::Vector3i hi = box.maximum();
				const int maxX = scratch.width() - 1, maxY = scratch.height() - 1, maxZ = scratch.slices() - 1;
				const int mz = volume ? m : 0;
				const int my = d >= 2 ? m : 0;
				auto vote = [&](int x, int y, int z)
				{
					long long inside = 0, outside = 0;
					for (int dz = -mz; dz <= mz; ++dz)
						for (int dy = -my; dy <= my; ++dy)
							for (int dx = -m; dx <= m; ++dx)
							{
								const int sx = std::clamp(x + dx, 0, maxX);
								const int sy = std::clamp(y + dy, 0, maxY);
								const int sz = std::clamp(z + dz, 0, maxZ);
								if (source->at(sx, sy, sz))
									++inside;
								else
									++outside;
								if (inside > threshold)
								{
									scratch.at(x, y, z) = 255;
									return;
								}
								if (outside > threshold)
								{
									scratch.at(x, y, z) = 0;
									return;
								}
							}
				};
				const long long boxVoxels = (long long)(hi - lo + Eigen::Vector3i::Ones()).prod();
				if (volume)
				{
#pragma omp parallel for schedule(static) if (boxVoxels > kParallelElements)
					for (int z = lo.z(); z <= hi.z(); ++z)
						for (int y = lo.y(); y <= hi.y(); ++y)
							for (int x = lo.x(); x <= hi.x(); ++x)
								vote(x, y, z);
				}
				else
				{
#pragma omp parallel for schedule(static) if (boxVoxels > kParallelElements)
					for (int y = lo.y(); y <= hi.y(); ++y)
						for (int x = lo.x(); x <= hi.x(); ++x)
							vote(x, y, 0);
				}
				return true;
			},
			[](std::uint8_t v) { return v > 128; });
	}

	void LabelMapRefinement::imageBasedRefinement(int size)
	{
		if (!m_image)
		{
			QV_LOG(Log::Error, "LabelmapRefinement", "imageBaseRefinement can only be executed when an image is set");
			return;
		}
		const std::uint8_t label = m_affectedLabel;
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
				for (size_t i = 0; i < outside->elementCount(); ++i)
					outside->pointer()[i] = inside.pointer()[i] ? 0 : outsideSeed;
				morphologyInPasses(inside, false, size);
				morphologyInPasses(*outside, false, size);
				bool haveInside = false, haveOutside = false;
				for (size_t i = 0; i < inside.elementCount(); ++i)
				{
					haveInside = haveInside || inside.pointer()[i];
					haveOutside = haveOutside || outside->pointer()[i];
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
				std::copy_n(static_cast<const std::uint8_t*>(seeds.mem(0)->pointer()), inside.elementCount(), inside.pointer());
				return true;
			},
			[label](std::uint8_t v) { return v == label; });
	}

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
			if (box.isEmpty())
				continue;
			const Eigen::Vector3i lo = box.min();
			const Eigen::Vector3i hi = box.max();
			const bool volume = frame.slices() > 1;
			// Reached: pixels connected to the box border without crossing L.
			const Eigen::Vector3i extent = hi - lo + Eigen::Vector3i::Ones();
			std::vector<std::uint8_t> reached(size_t(extent.prod()), 0);
			auto local = [&](int x, int y, int z)
			{ return (size_t(z - lo.z()) * size_t(extent.y()) + size_t(y - lo.y())) * size_t(extent.x()) + size_t(x - lo.x()); };
			std::vector<Eigen::Vector3i> stack;
			auto push = [&](int x, int y, int z)
			{
				if (x < lo.x() || y < lo.y() || z < lo.z() || x > hi.x() || y > hi.y() || z > hi.z())
					return;
				std::uint8_t& r = reached[local(x, y, z)];
				if (r || frame.at(x, y, z) == label)
					return;
				r = 1;
				stack.emplace_back(x, y, z);
			};
			for (int z = lo.z(); z <= hi.z(); ++z)
				for (int y = lo.y(); y <= hi.y(); ++y)
					for (int x = lo.x(); x <= hi.x(); ++x)
					{
						const bool border = x == lo.x() || x == hi.x() || y == lo.y() || y == hi.y() ||
											(volume && (z == lo.z() || z == hi.z()));
						if (border)
							push(x, y, z);
					}
			while (!stack.empty())
			{
				const Eigen::Vector3i p = stack.back();
				stack.pop_back();
				for (int dz = volume ? -1 : 0; dz <= (volume ? 1 : 0); ++dz)
				{
					const int z = p.z() + dz;
					push(p.x() - 1, p.y(), z);
					push(p.x() + 1, p.y(), z);
					push(p.x(), p.y() - 1, z);
					push(p.x(), p.y() + 1, z);
				}
			}
			bool changed = false;
			for (int z = lo.z(); z <= hi.z(); ++z)
				for (int y = lo.y(); y <= hi.y(); ++y)
					for (int x = lo.x(); x <= hi.x(); ++x)
					{
						std::uint8_t& v = frame.at(x, y, z);
						if (v == label || reached[local(x, y, z)])
							continue;
						if ((mask && !mask[frame.index(x, y, z)]) || m_lockedLabels[v])
							continue;
						v = label;
						changed = true;
					}
			if (changed)
				m_labelMap.get(f)->setDirtyMem();
		}
	}
}
