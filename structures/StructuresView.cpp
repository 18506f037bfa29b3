/*
 * Owns the structures and keeps, for each label map, a record with plain pointers to its
 * structures, their sorted values and the signal connections. A change of a label map's component
 * leads to onLabelDataComponentChanged, which compares configured with recorded values and calls
 * removeStructure and addStructure for the differences. Both update the list and the record before
 * they emit, so listeners see a consistent view and may call back into it. The masks of other
 * labels are computed on the GPU, with a program and sampler kept between calls.
 */
#include "structures/StructuresView.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Sampler.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <map>

namespace Quorvane::Seg
{
	StructuresView::StructuresView(const std::vector<SharedImageSet*>& labelMaps)
	{
		setLabelMaps(labelMaps);
	}

	StructuresView::~StructuresView()
	{
		m_program.reset();
		m_sampler.reset();
		// Cut before the structures go, so that no signal of a component or label map reaches a
		// half-destroyed view.
		for (auto& [set, info] : m_labelMaps)
			for (auto& connection : info.connections)
				if (connection)
					connection->disconnect();
		m_labelMaps.clear();
		// Popped one by one because a vector's own destruction does not guarantee an order.
		while (!m_structures.empty())
			m_structures.pop_back();
	}

	StructuresView::LabelMapInfo* StructuresView::find(const SharedImageSet* labelMap)
	{
		// The result points into the vector m_labelMaps: adding or removing a label map can
		// invalidate it, so look it up again after anything that emits a signal.
		for (auto& [set, info] : m_labelMaps)
			if (set == labelMap)
				return &info;
		return nullptr;
	}

	const StructuresView::LabelMapInfo* StructuresView::labelMapInfo(const SharedImageSet* labelMap) const
	{
		return const_cast<StructuresView*>(this)->find(labelMap);
	}

	void StructuresView::setLabelMaps(const std::vector<SharedImageSet*>& labelMaps)
	{
		// labelMaps() returns a copy, which lets removeLabelMap erase entries during the loop. The
		// parameter hides the method's name, hence this->.
		for (SharedImageSet* set : this->labelMaps())
			removeLabelMap(set);
		for (SharedImageSet* set : labelMaps)
			addLabelMap(set);
	}

	void StructuresView::addLabelMap(SharedImageSet* labelMap)
	{
		if (!labelMap)
			return;
		if (labelMap->modality() != Data::LABEL)
		{
			QV_LOG(Log::Warning, "Seg.StructuresView",
				   "Skip adding image " + labelMap->name() + " because its modality is not LABEL");
			return;
		}
		// A label map given twice is registered and connected once.
		if (find(labelMap))
			return;
		auto& component = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labelMap);
		m_labelMaps.emplace_back(labelMap, LabelMapInfo{&component, {}, {}, {}});
		LabelMapInfo& info = m_labelMaps.back().second;
		info.connections.push_back(component.changed.connect(this, &StructuresView::onLabelDataComponentChanged));
		info.connections.push_back(
			labelMap->dataDeleted.connect(this, [this, labelMap](const Data*) { removeLabelMap(labelMap); }));
		// Values are copied out first, since a listener of structureAdded could change the
		// configurations while they are being walked. For the same reason `info` is not used once
		// structures are being added.
		std::vector<int> values;
		for (const auto& [value, config] : component.labelConfigs())
			if (value != 0)
				values.push_back(value);
		for (int value : values)
			addStructure(*labelMap, value);
	}

	Structure* StructuresView::addStructure(SharedImageSet& labelMap, int value)
	{
		auto& component = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(labelMap);
		// Configured here and not left to the Structure constructor, which would log a warning and
		// set the value while m_configuring is false.
		if (!component.hasLabel(value))
		{
			m_configuring = true;
			component.setLabelConfig(value, LabelDataComponent::defaultLabelConfig(value));
			m_configuring = false;
		}
		m_structures.push_back(std::make_unique<Structure>(labelMap, value));
		Structure* structure = m_structures.back().get();
		LabelMapInfo* info = find(&labelMap);
		if (!info)
		{
			m_labelMaps.emplace_back(&labelMap, LabelMapInfo{&component, {}, {}, {}});
			info = &m_labelMaps.back().second;
		}
		info->structures.push_back(structure);
		// Inserted in place to keep the order that the set differences in
		// onLabelDataComponentChanged need: 3 goes into {1, 2, 5} as {1, 2, 3, 5}.
		info->sortedValues.insert(std::lower_bound(info->sortedValues.begin(), info->sortedValues.end(), value), value);
		structure->changed.connect(this, [this, structure] { structureChanged.emitSignal(structure); });
		// Emitted last, when the structure can be found through both the list and the label map's
		// record.
		structureAdded.emitSignal(structure);
		return structure;
	}

	void StructuresView::removeStructure(Structure* structure)
	{
		// Only addresses are compared until a match is found, so a null or unknown pointer is
		// ignored without being read.
		auto it = std::find_if(m_structures.begin(), m_structures.end(),
							   [structure](const auto& s) { return s.get() == structure; });
		if (it == m_structures.end())
			return;
		// The record is updated while the structure still exists, as its label map and value are
		// read from it. The value's configuration in the component stays as it is.
		if (LabelMapInfo* info = find(structure->labelMap()))
		{
			auto s = std::find(info->structures.begin(), info->structures.end(), structure);
			if (s != info->structures.end())
				info->structures.erase(s);
			auto v = std::find(info->sortedValues.begin(), info->sortedValues.end(), structure->labelValue());
			if (v != info->sortedValues.end())
				info->sortedValues.erase(v);
		}
		m_structures.erase(it);
		structureRemoved.emitSignal(structure);
	}

	void StructuresView::removeLabelMap(const SharedImageSet* labelMap)
	{
		auto it = std::find_if(m_labelMaps.begin(), m_labelMaps.end(), [labelMap](const auto& e) { return e.first == labelMap; });
		if (it == m_labelMaps.end())
			return;
		// A copy, because erasing the entry destroys the record whose connections and structures
		// are still needed below. With the entry gone first, a listener that asks for this label
		// map no longer finds it.
		const LabelMapInfo info = it->second;
		m_labelMaps.erase(it);
		for (const auto& connection : info.connections)
			if (connection)
				connection->disconnect();
		for (Structure* structure : info.structures)
		{
			auto s = std::find_if(m_structures.begin(), m_structures.end(),
								  [structure](const auto& p) { return p.get() == structure; });
			// A listener called in an earlier round may already have removed this structure.
			if (s != m_structures.end())
				m_structures.erase(s);
			structureRemoved.emitSignal(structure);
		}
	}

	void StructuresView::onLabelDataComponentChanged(LabelDataComponent* component)
	{
		if (m_configuring)
			return;
		auto entry = std::find_if(m_labelMaps.begin(), m_labelMaps.end(),
								  [component](const auto& e) { return e.second.labelDataComponent == component; });
		if (entry == m_labelMaps.end())
			return;
		SharedImageSet* labelMap = entry->first;
		std::vector<int> configured;
		for (const auto& [value, config] : component->labelConfigs())
			if (value != 0)
				configured.push_back(value);
		// Copied because removeStructure edits the recorded values. set_difference needs both
		// ranges ascending, so labelConfigs() has to be walked in ascending order. With {1, 2, 5}
		// recorded and {1, 3, 5} configured, 2 is gone and 3 is added.
		const std::vector<int> current = entry->second.sortedValues;
		std::vector<int> gone, added;
		std::set_difference(current.begin(), current.end(), configured.begin(), configured.end(), std::back_inserter(gone));
		std::set_difference(configured.begin(), configured.end(), current.begin(), current.end(), std::back_inserter(added));
		for (int value : gone)
		{
			// Looked up in each round: removeStructure emits, and a listener may have dropped this
			// label map or moved the records.
			const LabelMapInfo* info = find(labelMap);
			if (!info)
				return;
			auto s = std::find_if(info->structures.begin(), info->structures.end(),
								  [value](const Structure* st) { return st->labelValue() == value; });
			if (s != info->structures.end())
				removeStructure(*s);
		}
		for (int value : added)
			if (find(labelMap))
				addStructure(*labelMap, value);
	}

	std::vector<Structure*> StructuresView::structures()
	{
		std::vector<Structure*> result;
		for (const auto& s : m_structures)
			result.push_back(s.get());
		return result;
	}

	std::vector<const Structure*> StructuresView::structures() const
	{
		std::vector<const Structure*> result;
		for (const auto& s : m_structures)
			result.push_back(s.get());
		return result;
	}

	std::vector<Structure*> StructuresView::structuresOf(const SharedImageSet* labelMap) const
	{
		// Filters the full list, so the result is in creation order, and empty for an unknown
		// label map.
		std::vector<Structure*> result;
		for (const auto& s : m_structures)
			if (s->labelMap() == labelMap)
				result.push_back(s.get());
		return result;
	}

	std::vector<SharedImageSet*> StructuresView::labelMaps()
	{
		std::vector<SharedImageSet*> result;
		for (const auto& entry : m_labelMaps)
			result.push_back(entry.first);
		return result;
	}

	std::vector<const SharedImageSet*> StructuresView::labelMaps() const
	{
		std::vector<const SharedImageSet*> result;
		for (const auto& entry : m_labelMaps)
			result.push_back(entry.first);
		return result;
	}

	std::unique_ptr<SharedImage> StructuresView::computeOtherLabelsMask(const Structure& structure,
																		 StructureSelection selection) const
	{
		std::vector<const Structure*> others;
		// The structure itself never counts as another one. Visible keeps those shown in 2D or 3D.
		for (const auto& s : m_structures)
			if (s.get() != &structure && (selection != Visible || s->isVisible()))
				others.push_back(s.get());
		return computeOtherLabelsMask(structure, others);
	}

	std::unique_ptr<SharedImage> StructuresView::computeOtherLabelsMask(const Structure& structure,
																		 const std::vector<const Structure*>& others) const
	{
		const SharedImage* reference = structure.labelMap()->get(-1);
		if (!reference)
			return nullptr;
		// Grouped so that each label map takes one pass, however many values it contributes:
		// values 2 and 5 of one map and 1 of another make two passes.
		std::map<const SharedImageSet*, std::vector<int>> groups;
		for (const Structure* other : others)
			groups[other->labelMap()].push_back(other->labelValue());

		// With no other structures the mask is 1 throughout and is filled in main memory, without
		// a shader pass.
		if (groups.empty())
		{
			auto result = std::make_unique<SharedImage>(reference->descriptor());
			result->setMatrix(reference->matrix());
			result->mem()->fill(1);
			result->setDirtyMem();
			return result;
		}

		const bool is3D = reference->descriptor().slices > 1;
		const std::string defines = GL::ImageProgram::genericSamplerDefine(is3D);
		if (!m_sampler)
			m_sampler = std::make_unique<GL::Sampler>(0x2600, 33071);
		// Rebuilt only when the defines differ, as when the reference changes between a single
		// slice and a volume.
		if (!m_program || m_program->defines() != defines)
			m_program = std::make_unique<GL::ImageProgram>("QuorvaneSeg/StructuresViewOtherLabelsMask.frag", defines);
		auto target = std::make_unique<GlImage>(reference->descriptor());
		// Taken before ownership moves into the result, which keeps the target alive during the
		// passes.
		GlImage* targetGl = target.get();
		auto result = std::make_unique<SharedImage>(std::unique_ptr<SharedImage::GpuSide>(std::move(target)));
		result->setMatrix(reference->matrix());

		GL::ImageProgram& program = *m_program;
		// Cleared only after a pass has run, so a label map skipped below does not use up the pass
		// that initialises the result.
		bool first = true;
		for (const auto& [labelMap, values] : groups)
		{
			const SharedImage* input = labelMap->get(-1);
			GlImage* inputGl = input ? input->gl() : nullptr;
			if (!inputGl || !program.enable())
				continue;
			// Read from right to left: reference texture to world, then world to input texture.
			// This lets label maps with another grid or position be sampled at the matching place.
			const Eigen::Matrix4d refToInput = input->worldToTextureMatrix() * reference->textureToWorldMatrix();
			program.setArgument("u_numLabels", int(values.size()));
			program.setArgument("u_activeLabels", values);
			program.setArgument("u_refToInput", refToInput);
			program.setArgument("u_input", inputGl->texture(), *m_sampler);
			// The first pass starts the result at 1 everywhere; later passes add their marks.
			program.setArgument("u_firstPass", first);
			// Clearing would wipe the marks that earlier label maps left in the shared target.
			program.setClearOutputEnabled(false);
			program.compute(targetGl->texture());
			program.unbindImages();
			program.disable();
			first = false;
		}
		// The passes wrote to the texture alone, so the GL side is the one marked as changed.
		result->setDirtyGl();
		return result;
	}
}
