// The preparation of the random-walker segmentation: the focused frame's copies cut to the seeds,
// conditioned for the graph, and the inner solve built or given the new seeds only.
#include "graph/GraphBasedSegmentation.h"

#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/MessageText.h"
#include "graph/SegmentationLabels.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/StoredThreshold.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/BasicImageProcessing.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Quorvane
{
	/// The focused frame i with its label and prior frames, its object label L and background
	/// label B, and the revisions that tell whether copies cut from it are still current.
	struct GraphBasedSegmentation::FrameToSegment
	{
		int index = -1;
		SharedImage* image = nullptr;
		SharedImage* label = nullptr;
		SharedImage* prior = nullptr;
		uint8_t object = 0;
		uint8_t background = 0;
		Eigen::Vector3i size = Eigen::Vector3i::Zero();
		uint64_t imageRevision = 0;
		uint64_t priorRevision = 0;
	};

	/// The box the copies are cut to: the seeds' box when `crop`, else the whole frame.
	struct GraphBasedSegmentation::CropBox
	{
		bool crop = false;
		Eigen::Vector3i offset = Eigen::Vector3i::Zero();
		Eigen::Vector3i size = Eigen::Vector3i::Zero();
	};

	struct GraphBasedSegmentation::FrameCopies
	{
		std::shared_ptr<SharedImage> image;
		std::shared_ptr<SharedImage> labels;
		std::shared_ptr<SharedImage> prior;
	};

	/// The window and level to clamp to; `known` is false when no clamp applies.
	struct GraphBasedSegmentation::ClampWindow
	{
		bool known = false;
		double window = 0.0;
		double level = 0.0;
	};

	namespace
	{
		// A bound of the window as an element value: saturated to T's range, integers truncated.
		template <typename T>
		T boundAs(double value)
		{
			if constexpr (std::is_integral_v<T>)
			{
				if (!(value > double(std::numeric_limits<T>::lowest())))
					return std::numeric_limits<T>::lowest();
				if (value >= double(std::numeric_limits<T>::max()))
					return std::numeric_limits<T>::max();
				return T(std::trunc(value));
			}
			else if constexpr (std::is_same_v<T, float>)
				return float(std::clamp(value, double(std::numeric_limits<float>::lowest()),
										double(std::numeric_limits<float>::max())));
			else
				return value;
		}

		// Limits every element to the stored values of the true values level ∓ window / 2.
		template <typename T>
		void clampToWindowLevel(TypedImage<T>& image, double window, double level)
		{
			const auto [low, high] = storedRange(image.descriptor(), level - window / 2.0, level + window / 2.0);
			const T lo = boundAs<T>(low);
			const T hi = boundAs<T>(high);
			T* data = image.pointer();
			const long long n = (long long)image.elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long k = 0; k < n; ++k)
				data[k] = std::max(lo, std::min(data[k], hi));
		}

		void clampToWindowLevel(MemImage& image, double window, double level)
		{
			Utils::typeSwitch(image.type(), [&]<typename T>()
							  { clampToWindowLevel(static_cast<TypedImage<T>&>(image), window, level); });
		}

		// Object label and background label of a frame as bytes; false (with an error) when the
		// pair collides with the tentative mark or leaves the byte range.
		bool seedLabels(int32_t objectLabel, uint8_t& object, uint8_t& background)
		{
			object = uint8_t(objectLabel);
			background = uint8_t(object + 1);
			if (object == 254)
			{
				QV_LOG(Log::Error, "",
					   "Object label 254 cannot be segmented: its background label 255 marks the tentative result");
				return false;
			}
			if (object == 255)
			{
				QV_LOG(Log::Error, "",
					   "Object label 255 cannot be segmented: it marks the tentative result and has no background label");
				return false;
			}
			return true;
		}

		std::shared_ptr<SharedImage> copyFrame(const SharedImage& frame)
		{
			const MemImage* mem = frame.mem();
			std::unique_ptr<MemImage> clone = mem ? mem->clone() : nullptr;
			if (!clone)
				return nullptr;
			auto copy = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(clone)));
			copy->setMatrix(frame.matrix());
			return copy;
		}

		// The bounding box of the voxels that take part in the solve (seeds of the object and of
		// the background, and objects accepted before), with the counts of object seeds and of
		// the rest.
		struct SeedExtent
		{
			Eigen::Vector3i lower;
			Eigen::Vector3i upper = Eigen::Vector3i::Constant(-1);
			size_t objectCount = 0;
			size_t otherCount = 0;
		};

		SeedExtent scanSeedExtent(const uint8_t* labels, const uint8_t* snapshot, const Eigen::Vector3i& frameSize,
								  uint8_t L, uint8_t B)
		{
			SeedExtent extent;
			extent.lower = frameSize;
			size_t k = 0;
			for (int z = 0; z < frameSize.z(); ++z)
				for (int y = 0; y < frameSize.y(); ++y)
					for (int x = 0; x < frameSize.x(); ++x, ++k)
					{
						const uint8_t v = labels[k];
						const bool accepted = snapshot && SegmentationLabels::keepsAcceptedLabel(snapshot[k], v, L);
						if (!(v == L || v == B || accepted))
							continue;
						const Eigen::Vector3i p(x, y, z);
						extent.lower = extent.lower.cwiseMin(p);
						extent.upper = extent.upper.cwiseMax(p);
						if (v == L)
							++extent.objectCount;
						else
							++extent.otherCount;
					}
			return extent;
		}

		// The seed extent grown by `margin` of its extent on each axis and limited to the frame;
		// false when the box is too thin to solve in (a line, or a point).
		bool growSeedExtent(const SeedExtent& extent, const Eigen::Vector3i& frameSize, double margin,
							Eigen::Vector3i& lower, Eigen::Vector3i& size)
		{
			for (int a = 0; a < 3; ++a)
			{
				const double A = extent.lower[a], B = extent.upper[a];
				lower[a] = std::max(0, int(std::trunc(A - margin * (B - A) + 0.5)));
				const int upper = std::min(frameSize[a] - 1, int(std::trunc(B + margin * (B - lower[a]) + 0.5)));
				size[a] = upper - lower[a] + 1;
			}
			return frameSize.z() == 1 ? !(size.x() == 1 || size.y() == 1)
									  : (int(size.x() == 1) + int(size.y() == 1) + int(size.z() == 1)) < 2;
		}

		void logCropBox(const Eigen::Vector3i& lower, const Eigen::Vector3i& size, const Eigen::Vector3i& frameSize)
		{
			const auto percent = (long long)(std::trunc(double(size.x()) * size.y() * size.z() * 100.0 /
														(double(frameSize.x()) * frameSize.y() * frameSize.z())));
			QV_LOG(Log::Results, "",
				   text("Cropping offset [", lower.transpose(), "], size [", size.transpose(), "], ", percent,
						"% of image"));
		}

		void logCopiesOutOfMemory() { QV_LOG(Log::Error, "", "Not enough memory for the copies of the current frame"); }

		// A frame holding `image` with the matrix of `model`.
		std::shared_ptr<SharedImage> frameLike(std::unique_ptr<MemImage> image, const SharedImage& model)
		{
			auto frame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
			frame->setMatrix(model.matrix());
			return frame;
		}
	}

	void GraphBasedSegmentation::prepareForComputation()
	{
		m_prepared = false;
		FrameToSegment frame;
		CropBox box;
		if (!findFrameToSegment(frame) || !placeCropBox(frame, box))
			return;
		const ClampWindow window = clampWindow();
		if (solveTakesNewSeedsOnly(frame, box, window))
		{
			m_prepared = updateSeedsOnly(frame, box);
			return;
		}
		FrameCopies copies;
		if (!cutCopies(frame, box, copies) || !conditionImageCopy(copies.image, window))
			return;
		rebuildSolve(frame, box, window, std::move(copies));
		m_prepared = true;
	}

	bool GraphBasedSegmentation::findFrameToSegment(FrameToSegment& frame) const
	{
		if (!imageSet || !labelSet)
			return false;
		const int i = imageSet->focusedIndex();
		SharedImage* image = imageSet->get(i);
		SharedImage* label = labelSet->get(i);
		if (!image || !label || !image->mem() || !SegmentationLabels::asLabels(label->mem()))
		{
			QV_LOG(Log::Error, "", text("Frame ", i, " has no image or no unsigned 8-bit label map in memory"));
			return false;
		}
		const MemImage& labelMem = *label->mem();
		if (labelMem.elementCount() != image->mem()->elementCount() / size_t(image->mem()->channels()))
			return false;
		if (!frameObjectLabel(i))
		{
			QV_LOG(Log::Error, "", text("Frame ", i, " has no object label"));
			return false;
		}
		if (!seedLabels(currentObjectLabel(i), frame.object, frame.background))
			return false;
		frame.index = i;
		frame.image = image;
		frame.label = label;
		frame.prior = priorSet ? priorSet->get(i) : nullptr;
		frame.size = labelMem.dimensions();
		frame.imageRevision = image->revision();
		frame.priorRevision = frame.prior ? frame.prior->revision() : 0;
		return true;
	}

	bool GraphBasedSegmentation::placeCropBox(const FrameToSegment& frame, CropBox& box) const
	{
		box = CropBox{false, Eigen::Vector3i::Zero(), frame.size};
		if (!settings.autoCrop)
			return true;
		const MemImage& labelMem = *frame.label->mem();
		const uint8_t* snapshot = acceptedObjects(frame.index, labelMem.elementCount());
		const SeedExtent extent = scanSeedExtent(static_cast<const TypedImage<uint8_t>&>(labelMem).pointer(), snapshot,
												 frame.size, frame.object, frame.background);
		if (extent.objectCount + extent.otherCount == 0)
		{
			QV_LOG(Log::Error, "",
				   text("No seeds in frame ", frame.index, ": paint object label ", int(frame.object),
						" and background label ", int(frame.background)));
			return false;
		}
		// With object seeds only the solve has nothing to tell the object from: the whole frame
		// is solved.
		Eigen::Vector3i lower, size;
		if (extent.otherCount > 0 && growSeedExtent(extent, frame.size, settings.cropMargin, lower, size))
		{
			box = CropBox{true, lower, size};
			if (settings.verbose)
				logCropBox(lower, size, frame.size);
		}
		return true;
	}

	bool GraphBasedSegmentation::solveTakesNewSeedsOnly(const FrameToSegment& frame, const CropBox& box,
														const ClampWindow& window) const
	{
		// The clamp applies to every rebuilt copy, so a changed window or level needs new copies.
		const bool windowChanged = window.known && (window.window != m_lastWindow || window.level != m_lastLevel);
		const bool copiesCurrent = box.crop && box.offset == m_cropOffset && box.size == m_cropSize && m_imageCopy &&
								   m_labelCopy && m_copiedFrame == frame.index &&
								   m_copiedImageRevision == frame.imageRevision &&
								   m_copiedPriorRevision == frame.priorRevision;
		return m_graphAlgorithm && copiesCurrent && !windowChanged;
	}

	GraphBasedSegmentation::ClampWindow GraphBasedSegmentation::clampWindow() const
	{
		ClampWindow clamp{false, m_lastWindow, m_lastLevel};
		if (!settings.clampToDisplayWindow)
			return clamp;
		if (const auto* options = imageSet->components().get<DisplayOptions2d>())
		{
			clamp.window = options->window();
			clamp.level = options->level();
			clamp.known = true;
		}
		else
			clamp.known = m_lastWindow != 0.0 || m_lastLevel != 0.0;
		return clamp;
	}

	bool GraphBasedSegmentation::updateSeedsOnly(const FrameToSegment& frame, const CropBox& box)
	{
		std::shared_ptr<SharedImage> newLabels =
			box.crop ? std::shared_ptr<SharedImage>(
						   BasicImageProcessing::crop(*frame.label, box.offset, frame.size - box.offset - box.size))
					 : copyFrame(*frame.label);
		if (!newLabels)
		{
			logCopiesOutOfMemory();
			return false;
		}
		m_graphAlgorithm->updateLabels(*newLabels);
		m_labelCopy = newLabels;
		return true;
	}

	bool GraphBasedSegmentation::cutCopies(const FrameToSegment& frame, const CropBox& box, FrameCopies& copies) const
	{
		copies.image = copyFrame(*frame.image);
		copies.labels = copyFrame(*frame.label);
		copies.prior = frame.prior ? copyFrame(*frame.prior) : nullptr;
		if (!copies.image || !copies.labels || (frame.prior && !copies.prior))
		{
			logCopiesOutOfMemory();
			return false;
		}
		if (!box.crop)
			return true;
		SharedImageSet set;
		set.add(copies.image);
		set.add(copies.labels);
		set.add(copies.prior);
		BasicImageProcessing cropper(&set, BasicImageProcessing::Crop);
		cropper.setCropParams(box.offset, frame.size - box.offset - box.size);
		cropper.setCreateNew(false);
		cropper.compute();
		if (cropper.status() != Success)
		{
			QV_LOG(Log::Error, "", "Error in cropping");
			return false;
		}
		copies.image = set.getShared(0);
		copies.labels = set.getShared(1);
		copies.prior = copies.prior ? set.getShared(2) : nullptr;
		return true;
	}

	bool GraphBasedSegmentation::conditionImageCopy(std::shared_ptr<SharedImage>& image,
													const ClampWindow& window) const
	{
		// A NaN or infinite voxel has no intensity difference to its neighbours: its edges would
		// break the graph's equations. It takes the mean of its finite neighbours instead.
		if (const size_t broken = nonFiniteCount(*image->mem()); broken > 0)
		{
			// The copy holds true values less a reference near them, so that values float cannot
			// hold as they are (near 3.2e9, stored under 1e-31 or beyond the float range) keep
			// their contrast; its shift gives the true values back.
			std::unique_ptr<TypedImage<float>> filled = ImageProcessing::createFloatAboutReference(*image->mem());
			if (!filled)
			{
				logCopiesOutOfMemory();
				return false;
			}
			ImageProcessing::fillNonFinite(*filled);
			QV_LOG(Log::Warning, "", text(broken, " voxel(s) of the image are NaN or infinite; each takes the mean of its "
												  "finite neighbours"));
			image = frameLike(std::move(filled), *image);
		}
		if (window.known)
		{
			clampToWindowLevel(*image->mem(), window.window, window.level);
			image->setDirtyMem();
		}
		if (settings.boxFilterSize > 0)
		{
			const int size = settings.boxFilterSize;
			std::unique_ptr<MemImage> smoothed = Filters::boxFilter3d(*image->mem(), size, size, size);
			if (!smoothed)
			{
				QV_LOG(Log::Error, "", "Not enough memory to smooth the image");
				return false;
			}
			image = frameLike(std::move(smoothed), *image);
		}
		return true;
	}

	void GraphBasedSegmentation::rebuildSolve(const FrameToSegment& frame, const CropBox& box,
											  const ClampWindow& window, FrameCopies copies)
	{
		// The inner solve refers to the copies, so it goes before them.
		m_graphAlgorithm.reset();
		m_imageCopy = std::move(copies.image);
		m_labelCopy = std::move(copies.labels);
		m_priorCopy = std::move(copies.prior);
		m_copiedFrame = frame.index;
		m_copiedImageRevision = frame.imageRevision;
		m_copiedPriorRevision = frame.priorRevision;
		m_cropOffset = box.offset;
		m_cropSize = box.size;
		if (window.known)
		{
			m_lastWindow = window.window;
			m_lastLevel = window.level;
		}
		m_graphAlgorithm = std::make_unique<GraphLaplacianAlgorithm>(*m_imageCopy, *m_labelCopy, m_priorCopy.get());
		++m_solveBuilds;
	}
}
