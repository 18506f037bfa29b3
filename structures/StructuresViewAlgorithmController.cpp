/*
 * Builds the structures panel and passes its input on: the buttons and the table reach the
 * algorithm or a segmentation tool, the adjusters and the mesh box reach the renderer, and the
 * hide box reaches the main window's data filter. init has to run first, because it creates the
 * renderer and the widgets; configure and configuration return at once without a renderer.
 * Settings flow back into the widgets through updateGUI. The algorithm must outlive the panel,
 * since the destructor still reads its view.
 */
#include "structures/StructuresViewAlgorithmController.h"

#include "interactive/LabelingController.h"
#include "sdk/core/Log.h"
#include "sdk/core/PluginBase.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/gui/DoubleAdjusterWidget.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/gui/QtHelpers.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/StructuresView.h"
#include "structures/StructuresViewAlgorithm.h"
#include "structures/StructuresViewRenderer.h"
#include "structures/StructuresViewWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace Quorvane::Seg
{
	StructuresViewAlgorithmController::StructuresViewAlgorithmController(StructuresViewAlgorithm* algorithm)
		: AlgorithmController(algorithm)
		, m_structuresAlgorithm(algorithm)
	{
		setObjectName("StructuresViewAlgorithmController");
	}

	StructuresViewAlgorithmController::~StructuresViewAlgorithmController()
	{
		// Pending events are handled while the renderer and the view are still in place, not in
		// the middle of the teardown.
		if (QCoreApplication::instance())
			QCoreApplication::processEvents();
		// With the flag off, updateFilterModel erases this view's label maps from the filter
		// instead of inserting them.
		m_hideLabelMaps = false;
		updateFilterModel();
		// This has to be done by hand: m_ownDisplay is declared after m_renderer and would
		// otherwise be destroyed first, while the renderer still has to take its objects out of
		// that display.
		m_renderer.reset();
		disconnectAllSignals();
	}

	StructuresView& StructuresViewAlgorithmController::view() const
	{
		return m_structuresAlgorithm->view();
	}

	void StructuresViewAlgorithmController::init()
	{
		// The renderer doubles as the mark that init has run; a second pass would connect every
		// signal twice.
		if (m_renderer)
			return;
		// Label maps given to the algorithm earlier take precedence; the host's data model is
		// bound only when the view is empty.
		if (view().labelMaps().empty() && dataModel())
			m_structuresAlgorithm->setDataModel(dataModel());

		view().structureAdded.connect(this, [this](Structure*) { updateFilterModel(); });
		// The update after a removal is handed to the main thread and may run once the panel is
		// gone. The QPointer is null by then and the update is dropped.
		QPointer<StructuresViewAlgorithmController> self(this);
		view().structureRemoved.connect(this, [self](Structure*) {
			QtHelpers::runOnMainThread([self] {
				if (self)
					self->updateFilterModel();
			});
		});

		DisplayWidgetMulti* host = display();
		if (!host)
		{
			m_ownDisplay = std::make_unique<DisplayWidgetMulti>();
			host = m_ownDisplay.get();
		}
		m_renderer = std::make_unique<StructuresViewRenderer>(*host);
		m_renderer->setStructuresView(&view());

		auto* layout = new QGridLayout(this);
		m_table = new StructuresViewWidget(host, m_structuresAlgorithm, this);
		m_table->setStructuresView(&view());
		layout->addWidget(m_table, 0, 0, 1, 2);

		auto* buttons = new QHBoxLayout();
		m_create = new QPushButton(tr("Create New Label Map"), this);
		m_detect = new QPushButton(tr("Detect Structures"), this);
		buttons->addWidget(m_create);
		buttons->addWidget(m_detect);
		layout->addLayout(buttons, 1, 0, 1, 2);

		auto* boxes = new QHBoxLayout();
		m_hide = new QCheckBox(tr("Hide in Data Model"), this);
		m_mesh = new QCheckBox(tr("Use Meshes for Visualization"), this);
		boxes->addWidget(m_hide);
		boxes->addWidget(m_mesh);
		layout->addLayout(boxes, 11, 0, 1, 2);

		m_thickness = new DoubleAdjusterWidget(0.0, 5.0, 0.1, "px", this);
		m_opacity = new DoubleAdjusterWidget(0.0, 1.0, 0.01, QString(), this);
		layout->addWidget(new QLabel("Outline Thickness", this), 20, 0);
		layout->addWidget(m_thickness, 20, 1);
		layout->addWidget(new QLabel("Fill Opacity", this), 21, 0);
		layout->addWidget(m_opacity, 21, 1);

		connect(m_create, &QPushButton::clicked, this, [this] { triggerSegmentationAlgo(nullptr); });
		connect(m_detect, &QPushButton::clicked, this, [this] { m_structuresAlgorithm->detectLabels(); });
		connect(m_thickness, &DoubleAdjusterWidget::valueChanged, this, [this](double v) { m_renderer->setLineThicknessPx(v); });
		connect(m_opacity, &DoubleAdjusterWidget::valueChanged, this, [this](double v) { m_renderer->setLabelRendererOpacity(v); });
		connect(m_hide, &QCheckBox::stateChanged, this, [this](int state) { setHideLabelMapsInDataModel(state != 0); });
		connect(m_mesh, &QCheckBox::stateChanged, this, [this](int state) {
			m_renderer->setUseMeshBasedVisualization(state != 0);
			updateGUI();
		});
		connect(m_table, &StructuresViewWidget::editStructureSignal, this,
				[this](Structure* structure) { triggerSegmentationAlgo(structure); });

		// The widgets start from the renderer's settings. The filter update covers label maps that
		// entered the view before structureAdded was connected.
		updateGUI();
		updateFilterModel();
	}

	void StructuresViewAlgorithmController::setHideLabelMapsInDataModel(bool hide)
	{
		if (hide == m_hideLabelMaps)
			return;
		m_hideLabelMaps = hide;
		updateFilterModel();
	}

	void StructuresViewAlgorithmController::updateFilterModel()
	{
		MainWindowBase* window = mainWindow();
		if (!window)
			return;
		// Starts from the window's current set and changes only the entries of this view's label
		// maps, so that what others have filtered out stays filtered.
		std::set<const Data*> hidden = window->dataFilterModel().filterOutData();
		for (const SharedImageSet* labelMap : std::as_const(m_structuresAlgorithm->view()).labelMaps())
		{
			if (m_hideLabelMaps)
				hidden.insert(labelMap);
			else
				hidden.erase(labelMap);
		}
		window->dataFilterModel().setFilterOutData(std::move(hidden));
	}

	void StructuresViewAlgorithmController::updateGUI()
	{
		// m_thickness stands for all four widgets: init creates the two check boxes before it and
		// the opacity adjuster right after it.
		if (!m_renderer || !m_thickness)
			return;
		// init wires these widgets' change signals to setters of the renderer and the panel, so a
		// loud update would write the values straight back.
		QtHelpers::setSilent(m_thickness, [this](DoubleAdjusterWidget* w) { w->setValue(m_renderer->lineThicknessPx()); });
		QtHelpers::setSilent(m_opacity, [this](DoubleAdjusterWidget* w) { w->setValue(m_renderer->labelRendererOpacity()); });
		QtHelpers::setSilent(m_hide, [this](QCheckBox* w) { w->setChecked(m_hideLabelMaps); });
		QtHelpers::setSilent(m_mesh, [this](QCheckBox* w) { w->setChecked(m_renderer->usesMeshBasedVisualization()); });
	}

	// A null structure comes from the create button and opens the tool on the selection alone.
	// With a structure, its label map joins the selection and the labeling panel is set to its
	// label value.
	void StructuresViewAlgorithmController::triggerSegmentationAlgo(Structure* structure)
	{
		MainWindowBase* window = mainWindow();
		if (!window)
			return;
		DataList selection = window->selectedData();
		if (selection.empty())
		{
			Dialogs::get().information(this, "Data", "No data selected. Please select a data-set before creating a new structure.");
			return;
		}
		if (structure)
			selection.add(structure->labelMap());

		const std::vector<std::string> loaded = PluginAutoRegistrationGuard::registeredIds();
		// If this plugin is loaded, only its tool is tried: the method returns even when the tool
		// could not be created, and the structure's label value is not passed on.
		if (std::find(loaded.begin(), loaded.end(), "QuorvaneDax") != loaded.end())
		{
			std::unique_ptr<Algorithm> tool = FactoryRegistry::get().instantiateAlgorithm("Dax.SegmentationPanel", selection);
			if (!tool)
				QV_LOG(Log::Error, "", "Could not create new segmentation toolbox instance!");
			else
				window->addAlgorithm(std::move(tool));
			return;
		}
		std::unique_ptr<Algorithm> labeling = FactoryRegistry::get().instantiateAlgorithm("Seg.Labeling", selection);
		if (!labeling)
		{
			QV_LOG(Log::Error, "", "Could not create new labeling algo instance!");
			return;
		}
		// The panel just opened: an older Labeling panel may still be open under the same name.
		auto* labelingPanel = dynamic_cast<LabelingController*>(window->addAlgorithm(std::move(labeling)));
		// If the cast gives null, the tool stays open with whatever label index it has.
		if (structure && labelingPanel)
			labelingPanel->setLabelIndex(structure->labelValue());
	}

	// A missing key leaves its setting unchanged. The reference table differs: it is emptied in
	// any case and refilled from the stored names.
	void StructuresViewAlgorithmController::configure(const Properties* properties)
	{
		if (!properties || !m_renderer)
			return;
		bool hide = m_hideLabelMaps;
		if (properties->param("hideLabelMapsInDataModel", hide))
			m_hideLabelMaps = hide;
		double opacity = 0.0;
		if (properties->param("labelRendererOpacity", opacity))
			m_renderer->setLabelRendererOpacity(opacity);
		double thickness = 0.0;
		if (properties->param("lineThicknessPx", thickness))
			m_renderer->setLineThicknessPx(thickness);
		bool meshes = false;
		if (properties->param("usesMeshBasedVisualization", meshes))
			m_renderer->setUseMeshBasedVisualization(meshes);

		// addReferenceImage refuses a label map that already has an entry, so old pairs would win
		// over the stored ones if they were not cleared first.
		m_structuresAlgorithm->referenceImages().clear();
		const Properties* mapping = properties->subProperties("ReferenceImageMapping");
		DataModel* model = dataModel();
		if (mapping && model)
		{
			const std::vector<SharedImageSet*> sets = model->getAll().getImages();
			// Pointers mean nothing in another session, so images are found by name. If several
			// share a name, the first in the model's list is taken.
			auto byName = [&sets](const std::string& name) -> const SharedImageSet* {
				for (const SharedImageSet* set : sets)
					if (set->name() == name)
						return set;
				return nullptr;
			};
			for (const std::string& key : mapping->keys())
			{
				std::string referenceName;
				if (!mapping->param(key, referenceName))
					continue;
				const SharedImageSet* labelMap = byName(key);
				const SharedImageSet* reference = byName(referenceName);
				// A pair is skipped if either name is not found in the model, so the data has to
				// be loaded before the configuration is applied.
				if (labelMap && reference)
					m_structuresAlgorithm->addReferenceImage(labelMap, reference);
			}
		}
		updateFilterModel();
		updateGUI();
	}

	void StructuresViewAlgorithmController::configuration(Properties* properties) const
	{
		if (!properties || !m_renderer)
			return;
		properties->setParam("hideLabelMapsInDataModel", m_hideLabelMaps, true);
		properties->setParam("labelRendererOpacity", m_renderer->labelRendererOpacity());
		properties->setParam("lineThicknessPx", m_renderer->lineThicknessPx());
		properties->setParam("usesMeshBasedVisualization", m_renderer->usesMeshBasedVisualization());
		const auto& table = m_structuresAlgorithm->referenceImages();
		DataModel* model = dataModel();
		// An empty table writes no group, and configure reads a missing group as an empty table.
		if (table.empty())
			return;
		Properties* mapping = properties->addSubProperties("ReferenceImageMapping");
		if (!model)
			return;
		// Only pairs with both images in the model are written, because configure looks both names
		// up there.
		for (const auto& [labelMap, reference] : table)
			if (model->contains(labelMap) && model->contains(reference))
				mapping->setParam(labelMap->name(), reference->name());
	}
}
