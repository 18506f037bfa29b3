/*
 * Draws the structures of a StructuresView on two levels: a fill and an outline renderer per label
 * map, shared by its structures, and in mesh mode one GlMesh per structure. The view's signals
 * create, update and remove these objects, while AsyncMeshFromStructure computes the meshes and
 * reports through onMeshComputationStarted and onMeshReady. updateViews then decides which label
 * maps appear as volumes in the 3D view. The display is given raw pointers to objects owned here,
 * so an object must be removed from the display before it is destroyed.
 */
#include "structures/StructuresViewRenderer.h"

#include "interactive/GlIsolineRenderer.h"
#include "interactive/GlLabelRenderer.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlMesh.h"
#include "sdk/gl/GlVolumeView.h"
#include "sdk/gl/View.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/data/DisplayOptions3d.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/Structure.h"
#include "structures/StructuresView.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace Quorvane::Seg
{
	struct StructuresViewRenderer::Impl
	{
		// The context object of this connection is the 3D view, not the renderer, so it does not
		// end with the renderer and the destructor has to cut it.
		QMetaObject::Connection visibleDataChanged;
		/// Deletion connections of the label maps put into the volume rendering.
		std::map<const SharedImageSet*, std::shared_ptr<SignalConnection>> volumeDeletion;
	};

	StructuresViewRenderer::StructuresViewRenderer(DisplayWidgetMulti& display)
		: m_impl(std::make_unique<Impl>())
		, m_display(display)
	{
		// The direct connection runs updateViews inside the emitting call, so the volume entries
		// are brought back in line before the signal returns.
		if (GUI::View* view3D = display.view3D(0))
			m_impl->visibleDataChanged = QObject::connect(
				view3D, &GUI::View::visibleDataChanged, view3D, [this](const DataList&) { updateViews(); },
				Qt::DirectConnection);
	}

	StructuresViewRenderer::~StructuresViewRenderer()
	{
		if (QCoreApplication::instance())
			QCoreApplication::processEvents();
		// The order matters from here: first no more calls from the 3D view, then no running mesh
		// computation, then setStructuresView(nullptr) takes the objects out of the display.
		// m_mesher is kept until the end because onStructureDeleted still uses it.
		QObject::disconnect(m_impl->visibleDataChanged);
		if (m_mesher)
			m_mesher->join();
		setStructuresView(nullptr);
		// These handlers capture `this`, so those left over must be cut before the renderer goes.
		for (auto& [labelMap, connection] : m_impl->volumeDeletion)
			if (connection)
				connection->disconnect();
		m_labelMaps.clear();
		m_structures.clear();
		m_mesher.reset();
	}

	GlVolumeView* StructuresViewRenderer::volumeView() const
	{
		// The result is null without a 3D view, or if that view does not hold a GlVolumeView;
		// updateViews then does nothing.
		GUI::View* view3D = m_display.view3D(0);
		return view3D ? dynamic_cast<GlVolumeView*>(view3D->view()) : nullptr;
	}

	const StructuresViewRenderer::PerLabelMapRenderer* StructuresViewRenderer::labelMapRenderer(
		const SharedImageSet* labelMap) const
	{
		// An entry exists from the label map's first structure until its last one is removed.
		auto it = m_labelMaps.find(labelMap);
		return it == m_labelMaps.end() ? nullptr : &it->second;
	}

	const StructuresViewRenderer::PerStructureRenderer* StructuresViewRenderer::structureRenderer(
		const Structure* structure) const
	{
		auto it = m_structures.find(structure);
		return it == m_structures.end() ? nullptr : &it->second;
	}

	void StructuresViewRenderer::setStructuresView(StructuresView* view)
	{
		if (m_view)
		{
			m_view->structureAdded.disconnect(this);
			m_view->structureRemoved.disconnect(this);
			m_view->structureChanged.disconnect(this);
			// m_view still points to the old view here, so the updateViews call inside
			// onStructureDeleted can take the old label maps out of the 3D view. After the switch
			// they would no longer be visited.
			for (Structure* structure : m_view->structures())
				onStructureDeleted(structure);
		}
		m_view = view;
		if (m_view)
		{
			// Structures already in the view go through the same handler that the signal calls for
			// later ones.
			for (Structure* structure : m_view->structures())
				onStructureAdded(structure);
			m_view->structureAdded.connect(this, &StructuresViewRenderer::onStructureAdded);
			m_view->structureRemoved.connect(this, &StructuresViewRenderer::onStructureDeleted);
			m_view->structureChanged.connect(this, &StructuresViewRenderer::onStructureChanged);
		}
		updateViews();
	}

	void StructuresViewRenderer::setLabelRendererOpacity(double opacity)
	{
		// Kept for label maps whose renderers are created later.
		m_opacity = opacity;
		for (auto& [labelMap, renderer] : m_labelMaps)
			renderer.fill->setOpacity(opacity);
		m_display.update();
	}

	void StructuresViewRenderer::setLineThicknessPx(double thickness)
	{
		m_thickness = thickness;
		for (auto& [labelMap, renderer] : m_labelMaps)
			renderer.outline->setThicknessPx(thickness);
		// The width is rounded to float precision here as in makeMeshObject, so existing and later
		// mesh objects get the same value: 0.1 becomes about 0.1000000015.
		for (auto& [structure, renderer] : m_structures)
			if (renderer.meshObject)
				renderer.meshObject->setLineWidth(double(float(thickness)));
		m_display.update();
	}

	// Returns an object that is already registered with the display. The caller owns it and must
	// call removeObject before destroying it. It starts hidden because it has no mesh yet.
	std::unique_ptr<GlMesh> StructuresViewRenderer::makeMeshObject(const Structure& structure) const
	{
		auto object = std::make_unique<GlMesh>();
		object->setLineWidth(double(float(m_thickness)));
		object->setColor(structure.color());
		object->setVisible(false);
		m_display.addObject(object.get());
		return object;
	}

	void StructuresViewRenderer::onStructureAdded(Structure* structure)
	{
		const SharedImageSet* labelMap = structure->labelMap();
		// Only the first structure of a label map creates the fill and the outline; later ones
		// share them. The outline is hidden in mesh mode, the fill is not.
		if (!m_labelMaps.count(labelMap))
		{
			const SharedImage* frame = labelMap->get(-1);
			const auto* component = &LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*labelMap);
			PerLabelMapRenderer renderer;
			renderer.fill = std::make_unique<GlLabelRenderer>(frame);
			renderer.fill->setOpacity(m_opacity);
			renderer.fill->setLabelDataComponent(component);
			renderer.outline = std::make_unique<GlIsolineRenderer>(frame);
			renderer.outline->setLabelDataComponent(component);
			renderer.outline->setThicknessPx(m_thickness);
			renderer.outline->setVisible(!m_meshMode);
			// A frame with several slices or a single row goes to the slice views, other frames to
			// the 2D view: 256 × 256 × 40 is shown in slices, 512 × 512 × 1 in 2D. A null frame
			// counts as 2D.
			const bool slices = frame && (frame->descriptor().slices >= 2 || frame->descriptor().height <= 1);
			const int filter = slices ? GUI::View::ViewSlice : GUI::View::View2D;
			m_display.addObject(renderer.fill.get(), filter);
			m_display.addObject(renderer.outline.get(), filter);
			m_labelMaps.emplace(labelMap, std::move(renderer));
		}
		// A structure added again reuses its entry, so the old mesh object leaves the display
		// before the assignment below destroys it.
		PerStructureRenderer& entry = m_structures[structure];
		if (entry.meshObject)
			m_display.removeObject(entry.meshObject.get());
		entry = PerStructureRenderer();
		entry.labelMap = labelMap;
		entry.poseLink = std::make_unique<LinkPose>();
		if (m_meshMode)
		{
			entry.meshObject = makeMeshObject(*structure);
			if (m_mesher)
				m_mesher->addStructure(structure);
		}
		// Comes last because onStructureChanged returns early unless both the structure and its
		// label map have entries.
		onStructureChanged(structure);
	}

	void StructuresViewRenderer::onStructureChanged(Structure* structure)
	{
		auto it = m_structures.find(structure);
		if (it == m_structures.end() || !m_labelMaps.count(structure->labelMap()))
			return;
		if (GlMesh* object = it->second.meshObject.get())
		{
			object->setColor(structure->color());
			// A visible structure still keeps its mesh object hidden until a mesh has been
			// delivered.
			object->setVisible(structure->isVisible() && it->second.mesh != nullptr);
		}
		updateViews();
		m_display.update();
	}

	// Nothing is read through the structure pointer here: it serves as a key, and the label map is
	// taken from the entry, since the structure may be on its way out.
	void StructuresViewRenderer::onStructureDeleted(Structure* structure)
	{
		auto it = m_structures.find(structure);
		if (it == m_structures.end())
		{
			updateViews();
			return;
		}
		if (it->second.meshObject)
			m_display.removeObject(it->second.meshObject.get());
		const SharedImageSet* labelMap = it->second.labelMap;
		// The entry being deleted is still counted, so 1 means it is the last. With three
		// structures the counts are 3, 2 and 1, and the third deletion drops the shared fill and
		// outline.
		if (getNumberOfStructuresSharedByLabelMap(labelMap) == 1)
		{
			auto lm = m_labelMaps.find(labelMap);
			if (lm != m_labelMaps.end())
			{
				m_display.removeObject(lm->second.fill.get());
				m_display.removeObject(lm->second.outline.get());
				m_labelMaps.erase(lm);
			}
		}
		// Erased before updateViews, so that the count for the label map no longer includes this
		// structure.
		m_structures.erase(it);
		if (m_mesher)
			m_mesher->removeStructure(structure);
		updateViews();
	}

	void StructuresViewRenderer::setUseMeshBasedVisualization(bool on)
	{
		if (on == m_meshMode)
			return;
		if (!on)
		{
			// The computation is joined before the mesher and the meshes it works for are
			// released.
			if (m_mesher)
				m_mesher->join();
			m_mesher.reset();
			for (auto& [structure, renderer] : m_structures)
			{
				if (renderer.meshObject)
					m_display.removeObject(renderer.meshObject.get());
				renderer.meshObject.reset();
				// Only the entry's reference is dropped. The structure keeps its own mesh, which
				// can be shown at once when mesh mode is switched on again.
				renderer.mesh.reset();
			}
		}
		m_meshMode = on;
		for (auto& [labelMap, renderer] : m_labelMaps)
			renderer.outline->setVisible(!on);
		if (on && m_view)
		{
			// All mesh objects are made before the mesher exists, so that its callbacks find an
			// object to fill. A mesh the structure already has is shown meanwhile, but the entry's
			// mesh stays null until onMeshReady, so the label map counts as unfinished until then.
			for (Structure* structure : m_view->structures())
			{
				auto it = m_structures.find(structure);
				if (it == m_structures.end())
					continue;
				it->second.meshObject = makeMeshObject(*structure);
				if (structure->mesh())
				{
					it->second.meshObject->setMesh(std::const_pointer_cast<Mesh>(structure->mesh()));
					it->second.meshObject->setVisible(structure->isVisible());
				}
			}
			m_mesher = std::make_unique<AsyncMeshFromStructure>();
			m_mesher->meshReady.connect(this, &StructuresViewRenderer::onMeshReady);
			m_mesher->meshComputationStarted.connect(this, &StructuresViewRenderer::onMeshComputationStarted);
			// Queued only after both signals are connected, otherwise an early result could be
			// missed.
			for (Structure* structure : m_view->structures())
				m_mesher->addStructure(structure);
		}
		else if (on)
		{
			// Without a view there is nothing to queue yet; onStructureAdded feeds this mesher
			// later.
			m_mesher = std::make_unique<AsyncMeshFromStructure>();
			m_mesher->meshReady.connect(this, &StructuresViewRenderer::onMeshReady);
			m_mesher->meshComputationStarted.connect(this, &StructuresViewRenderer::onMeshComputationStarted);
		}
		updateViews();
		if (!on)
			m_display.update();
	}

	// Drops the outdated mesh from the display object, the entry and the structure. With the
	// entry's mesh null, areAllMeshesReady turns false, and updateViews brings the label map back
	// as a volume until the new mesh arrives.
	void StructuresViewRenderer::onMeshComputationStarted(const Structure* structure)
	{
		auto it = m_structures.find(structure);
		if (it == m_structures.end() || !it->second.meshObject)
			return;
		it->second.meshObject->setMesh(nullptr);
		it->second.meshObject->setVisible(false);
		it->second.mesh.reset();
		const_cast<Structure*>(structure)->setMesh(nullptr);
		updateViews();
		m_display.update();
	}

	void StructuresViewRenderer::onMeshReady(const Structure* structure)
	{
		// A result that arrives after mesh mode was switched off is ignored.
		if (!m_meshMode || !m_mesher)
			return;
		auto it = m_structures.find(structure);
		if (it == m_structures.end())
			return;
		PerStructureRenderer& entry = it->second;
		entry.mesh = m_mesher->getMesh(structure);
		if (entry.meshObject)
		{
			entry.meshObject->setMesh(std::const_pointer_cast<Mesh>(entry.mesh));
			entry.meshObject->setVisible(entry.mesh && structure->isVisible());
		}
		// The old pose link is replaced by one over the label map and the new mesh; if no mesh
		// came back, it holds the label map alone.
		DataList linked;
		linked.add(const_cast<SharedImageSet*>(entry.labelMap));
		if (entry.mesh)
			linked.add(const_cast<Mesh*>(entry.mesh.get()));
		entry.poseLink = std::make_unique<LinkPose>(linked);
		const_cast<Structure*>(structure)->setMesh(entry.mesh);
		updateViews();
		m_display.update();
	}

	bool StructuresViewRenderer::areAllMeshesReady(const SharedImageSet* labelMap) const
	{
		for (const auto& [structure, renderer] : m_structures)
			if (renderer.labelMap == labelMap && !renderer.mesh)
				return false;
		// Also true for a label map without structures, which is why updateViews checks the count
		// separately.
		return true;
	}

	int StructuresViewRenderer::getNumberOfStructuresSharedByLabelMap(const SharedImageSet* labelMap) const
	{
		return int(std::count_if(m_structures.begin(), m_structures.end(),
								 [labelMap](const auto& entry) { return entry.second.labelMap == labelMap; }));
	}

	// Works on a copy of the 3D view's entries, touches only those of the current view's label
	// maps, and writes the copy back only if something changed.
	void StructuresViewRenderer::updateViews()
	{
		GlVolumeView* volumes = volumeView();
		// m_updating stops re-entry: if setData makes the 3D view emit visibleDataChanged, the
		// direct connection calls this method again from within.
		if (!m_view || !volumes || m_updating)
			return;
		m_updating = true;
		std::vector<GlVolumeView::Entry> entries = volumes->data();
		bool changed = false;
		for (SharedImageSet* labelMap : m_view->labelMaps())
		{
			// A label map with structures is shown as a volume unless meshes replace it
			// completely. In mesh mode with three structures, two finished meshes keep the volume
			// and the third removes it.
			const bool wanted =
				getNumberOfStructuresSharedByLabelMap(labelMap) > 0 && (!m_meshMode || !areAllMeshesReady(labelMap));
			auto it = std::find_if(entries.begin(), entries.end(), [labelMap](const auto& e) { return e.data == labelMap; });
			const bool present = it != entries.end();
			if (wanted && !present)
			{
				entries.push_back({labelMap, &LazyInstantiatedDataComponent<DisplayOptions3d, SharedImageSet>::get(*labelMap)});
				// A deleted label map has to leave the 3D view through its own signal, because the
				// loop here visits only label maps the structures view still lists.
				m_impl->volumeDeletion[labelMap] = labelMap->dataDeleted.connect(this, [this](const Data* data) {
					if (GlVolumeView* view = volumeView())
					{
						std::vector<GlVolumeView::Entry> remaining = view->data();
						std::erase_if(remaining, [data](const auto& e) { return e.data == data; });
						view->setData(std::move(remaining));
					}
					m_impl->volumeDeletion.erase(static_cast<const SharedImageSet*>(data));
				});
				changed = true;
			}
			else if (!wanted && present)
			{
				std::erase_if(entries, [labelMap](const auto& e) { return e.data == labelMap; });
				auto connection = m_impl->volumeDeletion.find(labelMap);
				if (connection != m_impl->volumeDeletion.end())
				{
					// The handler goes together with the entry, so that showing the label map
					// again does not leave two handlers connected.
					if (connection->second)
						connection->second->disconnect();
					m_impl->volumeDeletion.erase(connection);
				}
				changed = true;
			}
		}
		if (changed)
			volumes->setData(std::move(entries));
		m_updating = false;
	}
}
