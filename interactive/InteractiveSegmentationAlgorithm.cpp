/*
 * Runs the random walker on the focused frame, as often as the user asks, while its label writes
 * pass through the panel's gate. `compute` first lets `objectLabelLeft` check the grid and the
 * gate's decision, then solves inside the gate's `writeResult`, so a refused frame is left alone.
 * The label set is known to the base class, the statistics object and the gate's record;
 * `setLabels` moves them together and is the way to change it. The object label lives in the gate,
 * and the overrides near the end read it from there.
 */
#include "interactive/InteractiveSegmentationAlgorithm.h"

#include "graph/MessageText.h"
#include "interactive/LabelingAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/core/Timer.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/Image.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ImageProcessing.h"

#include <algorithm>

namespace Quorvane
{
	InteractiveSegmentationAlgorithm::InteractiveSegmentationAlgorithm(SharedImageSet& image, SharedImageSet* labels,
																	   SharedImageSet* prior)
		: GraphBasedSegmentation(&image, labels, prior)
		, m_labelsGiven(labels != nullptr)
		, m_labeling(std::make_unique<LabelingAlgorithm>(image, labels))
		, m_gate(std::make_unique<InteractivePanelGate>(*this))
	{
		settings.verbose = false;
		// The copies are cut now, so that the first Compute only solves. A label map without
		// seeds yet (the usual start of the panel) has nothing to prepare, which is no error.
		const auto* frame = labels ? dynamic_cast<const TypedImage<uint8_t>*>(labels->mem(-1)) : nullptr;
		// No object label has been decided yet at this point, so the plain seed values 1 and 2 are
		// looked for, in the focused frame.
		if (frame && std::any_of(frame->pointer(), frame->pointer() + frame->elementCount(),
								 [](uint8_t v) { return v == 1 || v == 2; }))
			InteractiveSegmentationAlgorithm::prepareForComputation();
	}

	// Defined here because the header declares `LabelingAlgorithm` and `SharedImageSet` without
	// their definitions, which the `unique_ptr` members need to delete them.
	InteractiveSegmentationAlgorithm::~InteractiveSegmentationAlgorithm() = default;

	bool InteractiveSegmentationAlgorithm::compatibleInputs(const DataList& data, SharedImageSet** image,
															SharedImageSet** labels)
	{
		const std::vector<SharedImageSet*> sets = data.getImages();
		// Fewer image sets than items means the list also holds something else, such as a mesh,
		// and is refused.
		if (int(sets.size()) != data.size())
			return false;
		if (sets.size() == 2)
		{
			if (sets[0]->size() != sets[1]->size())
				return false;
			for (int i = 0; i < sets[0]->size(); ++i)
			{
				const ImageDescriptor label = sets[1]->get(i)->descriptor();
				if (label.channels != 1 || label.pixelType != PixelType::UByte ||
					!sameWorldGrid(sets[0]->get(i), sets[1]->get(i)))
					return false;
			}
			*image = sets[0];
			*labels = sets[1];
			return true;
		}
		if (sets.size() == 1 && !sets[0]->empty())
		{
			*image = sets[0];
			*labels = nullptr;
			return true;
		}
		return false;
	}

	bool InteractiveSegmentationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		SharedImageSet *image = nullptr, *labels = nullptr;
		if (!compatibleInputs(data, &image, &labels))
			return false;
		// A null `algorithm` asks just for the compatibility answer; otherwise the new object is
		// handed out through it.
		if (algorithm)
			*algorithm = new InteractiveSegmentationAlgorithm(*image, labels, nullptr);
		return true;
	}

	void InteractiveSegmentationAlgorithm::setLabels(SharedImageSet* labels)
	{
		if (labels == labelSet)
			return;
		// The pointers move to the new set before the owned one is destroyed at the end, so
		// neither the base class nor the statistics is left on a deleted set.
		labelSet = labels;
		m_labeling->setLabels(labels);
		// The record of objects belonged to the map replaced.
		m_gate->forget();
		if (!m_labelsGiven && labels != m_ownedLabels.get())
			m_ownedLabels.reset(labels);
	}

	void InteractiveSegmentationAlgorithm::adoptLabels(std::unique_ptr<SharedImageSet> labels)
	{
		// Cleared first, since `setLabels` takes ownership only while this flag is false.
		m_labelsGiven = false;
		setLabels(labels.release());
	}

	void InteractiveSegmentationAlgorithm::prepareForComputation()
	{
		if (!imageSet || !labelSet)
			return;
		// Asking for the CPU images downloads them when the GPU side is newer.
		imageSet->mem(-1);
		labelSet->mem(-1);
		GraphBasedSegmentation::prepareForComputation();
	}

	void InteractiveSegmentationAlgorithm::compute()
	{
		if (!labelSet || !objectLabelLeft())
			return;
		setStatus(Success);
		const auto* frame = dynamic_cast<const TypedImage<uint8_t>*>(labelSet->mem(-1));
		if (!frame)
		{
			QV_LOG(Log::Error, "", "The label map has no unsigned 8-bit frame to segment");
			setStatus(InvalidInput);
			return;
		}
		const uint8_t* values = frame->pointer();
		// A single voxel of value 0 is enough for a run.
		const bool unlabelled = std::find(values, values + frame->elementCount(), uint8_t(0)) != values + frame->elementCount();
		if (unlabelled)
		{
			std::lock_guard lock(m_solverLock);
			Timer timer;
			const MemImage* image = imageSet ? imageSet->mem(-1) : nullptr;
			settings.solverId = 4;
			// A 2D image gets twice the iterations; a volume, or a missing image, gets 500.
			settings.solverIterations = image && image->descriptor().dimension() == 2 ? 1000 : 500;
			settings.solverTolerance = 1e-5;
			m_gate->writeResult(imageSet->focusedIndex(), [this] { GraphBasedSegmentation::compute(); });
			QV_LOG(Log::Results, "", text("Segmentation computed in ", timer.getPassedMs() / 1000.0, "s"));
			return;
		}
		QV_LOG(Log::Warning, "", "No unlabeled pixels");
		// Nothing left to decide: the probability is the label frame itself, inverted.
		std::unique_ptr<TypedImage<float>> inverted = ImageProcessing::createFloat(*frame, ImageProcessing::UnitRange);
		if (inverted)
		{
			float* p = inverted->pointer();
			std::transform(p, p + inverted->elementCount(), p, [](float v) { return 1.f - v; });
			probabilitySet = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(inverted)));
			probabilitySet->setMatrix(0, labelSet->matrix(-1));
		}
		// The status is an error although a probability may have been published, so the panel
		// offers no result to accept.
		setStatus(Error);
	}

	bool InteractiveSegmentationAlgorithm::acceptSegmentation() { return m_gate->accept(); }

	bool InteractiveSegmentationAlgorithm::seedsAllowed() { return m_gate->decideFocused(); }

	bool InteractiveSegmentationAlgorithm::objectLabelLeft()
	{
		// The grid is checked before the gate's decision, so a frame off the grid ends with
		// InvalidInput and one refused for its labels with Error.
		if (!m_gate->onImageGrid(imageSet ? imageSet->focusedIndex() : -1))
		{
			setStatus(InvalidInput);
			return false;
		}
		if (seedsAllowed())
			return true;
		setStatus(Error);
		return false;
	}

	std::vector<std::vector<double>> InteractiveSegmentationAlgorithm::getStatistics(const SharedImage* labelFrame) const
	{
		std::vector<std::vector<double>> statistics;
		if (labelFrame)
			m_labeling->statistics(labelFrame, &statistics);
		return statistics;
	}

	bool InteractiveSegmentationAlgorithm::isPredictionAvailable() const
	{
		const AlgorithmFactory::Descriptor* descriptor =
			FactoryRegistry::get().algorithmDescriptor("ML.MachineLearningModel", false);
		return descriptor && !descriptor->id.empty();
	}

	void InteractiveSegmentationAlgorithm::setCurrentObjectLabel(int label, int frame)
	{
		m_gate->setObjectLabel(frame, label);
	}

	std::optional<int32_t> InteractiveSegmentationAlgorithm::frameObjectLabel(int frame) const
	{
		return m_gate->objectLabel(frame);
	}

	const uint8_t* InteractiveSegmentationAlgorithm::acceptedObjects(int frame, size_t voxels) const
	{
		return m_gate->running() ? m_gate->objects(frame, voxels) : GraphBasedSegmentation::acceptedObjects(frame, voxels);
	}

	void InteractiveSegmentationAlgorithm::objectsAccepted(int frame)
	{
		// The gate keeps its own record of objects during a session, so the base class's
		// bookkeeping is used only outside one.
		if (!m_gate->running())
			GraphBasedSegmentation::objectsAccepted(frame);
	}

	int InteractiveSegmentationAlgorithm::focusedObjectLabel() const
	{
		return imageSet ? currentObjectLabel(imageSet->focusedIndex()) : 1;
	}
}
