#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"

#include "graph/GraphLaplacianAlgorithm.h"
#include "graph/MessageText.h"
#include "interactive/WatershedSegmentationAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>

namespace Quorvane
{
	bool InteractiveSegmentationWatershedAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		SharedImageSet *image = nullptr, *labels = nullptr;
		if (!compatibleInputs(data, &image, &labels))
			return false;
		if (algorithm)
			*algorithm = new InteractiveSegmentationWatershedAlgorithm(*image, labels, nullptr);
		return true;
	}

	void InteractiveSegmentationWatershedAlgorithm::compute()
	{
		Progress::Task task(progress(), 100, "Computing...");
		if (!imageSet || !labelSet || !objectLabelLeft())
			return;
		prepareForComputation();
		const int f = imageSet->focusedIndex();
		SharedImage* label = labelSet->get(f);
		const MemImage* image = imageSet->mem(f);
		auto* labels = label ? dynamic_cast<TypedImage<uint8_t>*>(label->mem()) : nullptr;
		if (!image || !labels)
			return;
		const size_t voxels = image->elementCount() / size_t(image->channels());
		if (labels->elementCount() != voxels)
		{
			QV_LOG(Log::Error, "", text(labels->elementCount(), " different from ", voxels));
			setStatus(InvalidInput);
			return;
		}

		// The flood keeps the frame's outer layer as its barrier: a frame with no voxel inside it
		// (narrower than 3 along x or y, or a volume of 2 slices) floods nothing, and accepting
		// that empty result would turn every object seed into background.
		const Eigen::Vector3i size = image->dimensions();
		if (size.x() < 3 || size.y() < 3 || size.z() == 2)
		{
			QV_LOG(Log::Error, "",
				   text("The image frame (", size.x(), "x", size.y(), "x", size.z(),
						") is too thin for the watershed: it needs 3 voxels along x and y and 1 or at least 3 slices"));
			setStatus(Error);
			return;
		}

		// Object seeds alone would flood the whole frame as the object; background seeds alone
		// would leave no object.
		const int objectLabel = focusedObjectLabel();
		if (const std::string missing = GraphLaplacianAlgorithm::missingSeedsMessage(
				GraphLaplacianAlgorithm::findSeeds(labels, objectLabel), objectLabel);
			!missing.empty())
		{
			QV_LOG(Log::Error, "", missing);
			setStatus(IncompleteInput);
			return;
		}

		// Only the current object's seeds flood, as only they are seeds of the random walker:
		// other objects and an earlier result neither block nor take part in the flood, and the
		// accept keeps the objects' voxels. The other frames are shared, not copied.
		const uint8_t seedL = uint8_t(objectLabel), seedB = uint8_t(objectLabel + 1);
		std::unique_ptr<MemImage> ownSeeds = labels->clone();
		auto* seedFrame = dynamic_cast<TypedImage<uint8_t>*>(ownSeeds.get());
		if (!seedFrame)
		{
			setStatus(OutOfMemoryHost);
			return;
		}
		std::replace_if(seedFrame->pointer(), seedFrame->pointer() + seedFrame->elementCount(),
						[&](uint8_t v) { return v != seedL && v != seedB; }, uint8_t(0));
		SharedImageSet seedSet;
		for (int j = 0; j < labelSet->size(); ++j)
			seedSet.add(j == f ? std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(ownSeeds)))
							   : labelSet->getShared(j),
						labelSet->matrix(j));
		WatershedSegmentationAlgorithm watershed(*imageSet, seedSet);
		watershed.setCreateNewLabels(true);
		// The flood is most of the work: it moves this bar up to step 70.
		SubTaskProgress floodProgress(task, task.currentStep(), 70);
		watershed.setProgress(&floodProgress);
		watershed.compute();
		std::unique_ptr<SharedImageSet> flooded = watershed.takeOutput().extractFirstImage();
		const auto* floodedFrame = flooded ? dynamic_cast<const TypedImage<uint8_t>*>(flooded->mem(f)) : nullptr;
		if (!floodedFrame || floodedFrame->elementCount() != labels->elementCount())
		{
			setStatus(watershed.status() > Success ? watershed.status() : int(Error));
			return;
		}
		task.setCurrentStep(70);

		// The flooded region of the object label is the object; other labels (earlier objects,
		// the background) are not. Outside the crop box only the object's own seeds count.
		const uint8_t L = uint8_t(focusedObjectLabel());
		std::unique_ptr<SharedImageSet> probability = seedProbabilityMap(*labels, L);
		if (!probability)
		{
			setStatus(OutOfMemoryHost);
			return;
		}
		const int W = labels->width(), H = labels->height();
		const Preparation prepared = preparation();
		const Eigen::Vector3i begin = prepared.cropOffset, end = prepared.cropOffset + prepared.cropSize;
		float* p = static_cast<TypedImage<float>*>(probability->mem(0))->pointer();
		const uint8_t* flood = floodedFrame->pointer();
		const bool parallelBox = (long long)prepared.cropSize.prod() >= kParallelElements;
		const size_t slice = size_t(W) * size_t(H);
#pragma omp parallel for schedule(static) if (parallelBox)
		for (int z = begin.z(); z < end.z(); ++z)
			for (int y = begin.y(); y < end.y(); ++y)
				for (int x = begin.x(); x < end.x(); ++x)
				{
					const size_t k = size_t(x) + size_t(W) * size_t(y) + slice * size_t(z);
					p[k] = flood[k] == L ? 1.f : 0.f;
				}
		probabilitySet = std::move(probability);
		probabilitySet->get(0)->setDirtyMem();
		probabilitySet->setName("Probability");
		probabilitySet->setMatrix(0, label->matrix());
		task.setCurrentStep(90);

		gate().writeResult(f, [&] { markResultOutline(*label); });
		task.setCurrentStep(100);
		setStatus(Success);
	}
}
