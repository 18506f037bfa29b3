/*
 * Binds one StructuresView to a data model and edits the structures of its label maps, where a
 * structure stands for one label value of one label map. Creating, detecting and deleting go
 * through the label map's LabelDataComponent, and structure objects are looked up in the view
 * afterwards. m_referenceImages, shared with the panel, records which image a label map was made
 * for, so that createStructure can put further structures into the same map. Creating and deleting
 * need a data model and give up without one.
 */
#include "structures/StructuresViewAlgorithm.h"

#include "interactive/LabelMapCompatibility.h"
#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/geometry/MeshProcessing.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Quorvane::Seg
{
	namespace
	{
		std::vector<SharedImageSet*> structuresViewLabelMapsOf(const DataModel& model)
		{
			return model.getAll().getImages(Data::UNKNOWN, Data::LABEL);
		}
	}

	// A single item of another kind makes the two counts differ and rejects the selection. With a
	// null `algorithm` this is a pure check; otherwise the caller receives a raw pointer from
	// `new`.
	bool StructuresViewAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const std::vector<SharedImageSet*> labelMaps = data.getImages(Data::UNKNOWN, Data::LABEL);
		if (int(labelMaps.size()) != data.size())
			return false;
		if (algorithm)
			*algorithm = new StructuresViewAlgorithm(labelMaps);
		return true;
	}

	StructuresViewAlgorithm::StructuresViewAlgorithm(const std::vector<SharedImageSet*>& labelMaps)
		: m_view(std::make_unique<StructuresView>(labelMaps))
	{
	}

	StructuresViewAlgorithm::StructuresViewAlgorithm(DataModel& model)
		: m_view(std::make_unique<StructuresView>())
	{
		setDataModel(&model);
	}

	StructuresViewAlgorithm::~StructuresViewAlgorithm()
	{
		m_referenceImages.clear();
		m_view.reset();
	}

	void StructuresViewAlgorithm::setDataModel(DataModel* model)
	{
		// Detaches from the previous model first: its label maps leave the view and its
		// connections are cut, so its signals no longer reach this object.
		if (m_dataModel)
		{
			m_view->setLabelMaps({});
			for (auto& connection : m_modelConnections)
				if (connection)
					connection->disconnect();
			m_modelConnections.clear();
		}
		m_dataModel = model;
		if (!model)
			return;
		const std::vector<SharedImageSet*> labelMaps = structuresViewLabelMapsOf(*model);
		m_modelConnections.push_back(model->signalDataAdded.connect(this, &StructuresViewAlgorithm::onDataAdded));
		for (SharedImageSet* labelMap : labelMaps)
			m_modelConnections.push_back(labelMap->dataDeleted.connect(this, &StructuresViewAlgorithm::onDataDeleted));
		m_view->setLabelMaps(labelMaps);
	}

	void StructuresViewAlgorithm::onDataAdded(Data* data)
	{
		if (data && data->modality() == Data::LABEL)
			if (auto* set = dynamic_cast<SharedImageSet*>(data))
				m_view->addLabelMap(set);
	}

	void StructuresViewAlgorithm::onDataDeleted(const Data* data)
	{
		// Compares addresses only; nothing is read through `data`.
		for (SharedImageSet* labelMap : m_view->labelMaps())
			if (labelMap == data)
				m_view->removeLabelMap(labelMap);
	}

	void StructuresViewAlgorithm::detectLabels()
	{
		// Without a data model, only the label maps already in the view are scanned.
		if (m_dataModel)
		{
			const std::vector<SharedImageSet*> shown = m_view->labelMaps();
			for (SharedImageSet* labelMap : structuresViewLabelMapsOf(*m_dataModel))
				if (std::find(shown.begin(), shown.end(), labelMap) == shown.end())
					m_view->addLabelMap(labelMap);
		}
		for (SharedImageSet* labelMap : m_view->labelMaps())
			LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labelMap).detectLabels(*labelMap);
	}

	bool StructuresViewAlgorithm::addReferenceImage(const SharedImageSet* labelMap, const SharedImageSet* referenceImage)
	{
		// An existing entry is kept, so the first reference image recorded for a label map wins
		// until the entry is erased.
		if (!labelMap || !referenceImage || m_referenceImages.count(labelMap))
			return false;
		m_referenceImages[labelMap] = referenceImage;
		labelMap->dataDeleted.connect(this, [this](const Data* data) {
			m_referenceImages.erase(static_cast<const SharedImageSet*>(data));
		});
		return true;
	}

	Structure* StructuresViewAlgorithm::createStructure(const SharedImageSet& referenceImage, bool reuseLabelMap)
	{
		if (!m_dataModel)
		{
			QV_LOG(Log::Error, "Seg.StructuresViewAlgorithm", "Can not create a new Structure if no DataModel is set.");
			return nullptr;
		}
		SharedImageSet* labelMap = nullptr;
		int value = 0;
		// Only the first label map found for this reference image is tried. Its lowest unused
		// value from 1 to 255 is taken: with 1, 2 and 4 in use, the new structure gets 3. If all
		// 255 are in use, labelMap stays null and a new label map is made below.
		if (reuseLabelMap)
			for (const auto& [candidate, reference] : m_referenceImages)
			{
				if (reference != &referenceImage)
					continue;
				const auto& component =
					LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*candidate);
				for (int v = 1; v <= 255 && !value; ++v)
					if (!component.hasLabel(v))
						value = v;
				if (value)
					labelMap = const_cast<SharedImageSet*>(candidate);
				break;
			}
		if (!labelMap)
		{
			std::unique_ptr<SharedImageSet> created = createCompatibleLabelMap(referenceImage);
			if (!created)
				return nullptr;
			// The raw pointer is taken before ownership moves into the model.
			labelMap = created.get();
			m_dataModel->add(std::move(created), "", nullptr);
			m_dataModel->linkData<LinkPose>({const_cast<SharedImageSet*>(&referenceImage), labelMap});
			addReferenceImage(labelMap, &referenceImage);
			value = 1;
		}
		// No Structure is constructed here: the value is configured in the label map, then the
		// view is asked for the structure with that value. The result is null if the view has
		// none, for example because it does not show the label map.
		LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labelMap).setLabelConfig(
			value, LabelDataComponent::defaultLabelConfig(value));
		for (Structure* structure : m_view->structuresOf(labelMap))
			if (structure->labelValue() == value)
				return structure;
		return nullptr;
	}

	std::string StructuresViewAlgorithm::generateUniqueName() const
	{
		const std::vector<const Structure*> structures = std::as_const(*m_view).structures();
		auto taken = [&](const std::string& name) {
			for (const Structure* s : structures)
				if (s->name() == name)
					return true;
			return false;
		};
		std::string candidate = "Structure";
		// With "Structure" and "Structure1" taken, the loop tries both and ends at "Structure2".
		for (int counter = 1; taken(candidate); ++counter)
			candidate = "Structure" + std::to_string(counter);
		return candidate;
	}

	void StructuresViewAlgorithm::deleteStructure(Structure* structure)
	{
		if (!m_dataModel || !structure)
			return;
		// The pointer is looked up in the view before it is dereferenced, so a pointer the view
		// does not know ends here.
		const std::vector<Structure*> all = m_view->structures();
		if (std::find(all.begin(), all.end(), structure) == all.end())
			return;
		// Both are read before removeLabel, because the structure may be gone once its label is
		// removed.
		const int value = structure->labelValue();
		SharedImageSet* labelMap = structure->labelMap();
		LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labelMap).removeLabel(value);
		// If that was the last structure, the whole label map leaves the model and its voxels need
		// no clearing.
		if (m_view->structuresOf(labelMap).empty())
		{
			if (m_dataModel->contains(labelMap))
				m_dataModel->remove(labelMap);
			return;
		}
		MemImage* frame = labelMap->mem(-1);
		if (!frame)
			return;
		const std::size_t n = frame->elementCount();
		for (std::size_t i = 0; i < n; ++i)
			if (frame->valueAt(i) == value)
				frame->setValueAt(i, 0);
		// The voxels were written directly in memory, so the image has to be told that its memory
		// changed.
		labelMap->get(-1)->setDirtyMem();
	}

	const SharedImageSet* StructuresViewAlgorithm::referenceImageOf(const Structure& structure) const
	{
		auto it = m_referenceImages.find(structure.labelMap());
		return it == m_referenceImages.end() ? nullptr : it->second;
	}

	// Counts voxels in the focused frame, then takes the box and the component count from the
	// mesh. A mesh the structure already has is used; otherwise one is extracted only for a frame
	// with several slices. A one-slice label without a mesh therefore keeps a zero box and zero
	// components.
	StructureStatistics StructuresViewAlgorithm::computeStatistics(const Structure& structure) const
	{
		StructureStatistics statistics;
		Progress::Task task(progress(), 3, "Computing statistics");
		const MemImage* frame = structure.labelMap()->mem(-1);
		if (!frame)
		{
			statistics.is3D = true;
			return statistics;
		}
		const std::size_t n = frame->elementCount();
		const double value = structure.labelValue();
		for (std::size_t i = 0; i < n; ++i)
			statistics.voxelCount += frame->valueAt(i) == value;
		statistics.is3D = frame->descriptor().slices > 1;
		task.incrementStep();

		std::shared_ptr<const Mesh> mesh = structure.mesh();
		if (!mesh && statistics.is3D)
			mesh = structure.extractMesh();
		Eigen::AlignedBox3d box;
		if (mesh)
		{
			box = mesh->boundingBox();
			MeshProcessing::connectedComponents(*mesh, &statistics.numConnectedComponents);
		}
		task.incrementStep();
		// A default-constructed Eigen box is empty, with its minimum above its maximum, so its
		// size and centre would be meaningless. The zeros of StructureStatistics stay instead.
		if (!box.isEmpty())
		{
			statistics.boundingBoxExtent = box.sizes();
			statistics.boundingBoxCenter = box.center();
		}
		// A one-slice frame has an area: its slice thickness is no extent of the label.
		const Eigen::Vector3d spacing = frame->descriptor().spacing;
		// 1000 voxels at a spacing of 0.5 × 0.5 × 2 give 500 mm³; in a one-slice frame they give
		// 250 mm².
		statistics.volume = spacing.x() * spacing.y() * (statistics.is3D ? spacing.z() : 1.0) * statistics.voxelCount;
		return statistics;
	}
}
