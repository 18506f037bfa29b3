/*
 * Runs the manual labeling panel: it connects the widgets to a brush, shows the label frame as an
 * overlay in the views, and offers fill, clear, undo, export and refinement. The constructor takes
 * the algorithm's label set or makes a zeroed one on the image's frames, and init later puts the
 * overlay into the views. Starting a brush builds a fresh cursor and manipulator, and the widget
 * handlers then pass their values to its painter. The label set's focus follows the image's, and
 * actions on the label frame first call followLabelFrame, because the set may hold a different
 * frame object by then. The views receive plain pointers, so objects must leave them before being
 * destroyed.
 */
#include "interactive/LabelingController.h"

#include "interactive/GlLabelRenderer.h"
#include "interactive/LabelingAlgorithm.h"
#include "interactive/LabelingManipulator.h"
#include "sdk/core/Log.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/TypedViewObject.h"
#include "sdk/gl/View.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ImageMattingAlgorithm.h"

#include "ui_LabelingWidget.h"

#include <algorithm>
#include <cstring>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelingControllerCategory = "LabelingController";
	}

	LabelingController::LabelingController(LabelingAlgorithm* algorithm)
		: AlgorithmController(algorithm)
		, m_ui(std::make_unique<Ui_LabelingWidget>())
		, m_labeling(algorithm)
		, m_overlay(std::make_unique<GlLabelRenderer>(nullptr))
	{
		// The widgets must exist before the connections, and the connections precede the initial
		// slider values, so that a change to 50 also reaches the handlers, giving an overlay
		// opacity of 0.5.
		m_ui->setupUi(this);
		Ui_LabelingWidget& ui = *m_ui;
		connect(ui.horizontalSliderTransparency, &QSlider::valueChanged, this, &LabelingController::onSetTransparency);
		connect(ui.horizontalSliderTransparency, &QSlider::valueChanged, ui.labelTransparency,
				qOverload<int>(&QLabel::setNum));
		connect(ui.horizontalSliderAdaptiveness, &QSlider::valueChanged, this, &LabelingController::onSetAdaptiveness);
		connect(ui.checkBoxAvoidOtherLabels, &QCheckBox::toggled, this, &LabelingController::onToggleAvoidOtherLabels);
		connect(ui.spinBoxLabel, qOverload<int>(&QSpinBox::valueChanged), this, &LabelingController::onSetLabel);
		// In class-name mode the chosen class is the brush's label at once; filling the box
		// passes through "no entry", which chooses nothing.
		connect(ui.comboBoxLabel, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
			if (index >= 0)
				onSetLabel(currentLabel());
		});
		connect(ui.spinBoxSize, qOverload<int>(&QSpinBox::valueChanged), this, &LabelingController::onSetSize);
		connect(ui.pushButtonStatistics, &QPushButton::clicked, this, &LabelingController::onStatistics);
		connect(ui.pushButtonRefine, &QPushButton::clicked, this, &LabelingController::onRefine);
		connect(ui.refineOptions_checkBox, &QCheckBox::toggled, this, &LabelingController::onShowRefineOptions);
		connect(ui.pushButtonStart, &QPushButton::clicked, this, &LabelingController::onStartLabeling);
		connect(ui.pushButtonStop, &QPushButton::clicked, this, &LabelingController::onStopLabeling);
		connect(ui.pushButtonFill, &QPushButton::clicked, this, &LabelingController::onFill);
		connect(ui.pushButtonCopy, &QPushButton::clicked, this, &LabelingController::onCopy);
		connect(ui.pushButtonFloodFill, &QPushButton::clicked, this, &LabelingController::onFloodFill);
		connect(ui.pushButtonUndo, &QPushButton::clicked, this, &LabelingController::onUndo);
		connect(ui.pushButtonClear, &QPushButton::clicked, this, &LabelingController::onClear);

		ui.horizontalSliderTransparency->setValue(50);
		ui.horizontalSliderAdaptiveness->setValue(50);
		ui.pushButtonStop->setEnabled(false);
		ui.pushButtonUndo->setEnabled(false);
		ui.pushButtonRefine->hide();
		ui.refineOptions_checkBox->hide();
		ui.refineOptionsWidget->hide();

		SharedImageSet& image = m_labeling->image();
		// Kept so that the destructor can cut it: the image set belongs to someone else and can go
		// on signalling after the panel is gone.
		m_selectionConnection = image.selection().changed.connect(this, &LabelingController::selectionChanged);

		if (SharedImageSet* labels = m_labeling->labels())
		{
			m_labelSet = labels;
			image.properties().setParam("ClassData", 1);
			labels->properties().setParam("ClassLabels", 1);
		}
		else
		{
			// Without a given label set, each image frame gets a zeroed 8-bit, one-channel twin
			// with the same size, spacing and matrix, so that labels and image share a grid.
			m_ownLabelSet = std::make_unique<SharedImageSet>();
			for (int i = 0; i < image.size(); ++i)
			{
				const SharedImage& frame = *image.get(i);
				ImageDescriptor d = frame.descriptor();
				d.pixelType = PixelType::UByte;
				d.channels = 1;
				std::shared_ptr<MemImage> zeros = MemImage::zeros(d);
				if (!zeros)
					continue;
				zeros->setSpacing(frame.spacing(), true);
				m_ownLabelSet->add(std::make_shared<SharedImage>(std::move(zeros)), frame.matrix());
			}
			m_ownLabelSet->setModality(Data::LABEL);
			m_labelSet = m_ownLabelSet.get();
		}
		// Takes up the frame that is focused now; the signal reports only later changes.
		selectionChanged();
	}

	LabelingController::~LabelingController()
	{
		// Still needs the widgets and views, so it runs before either is torn down.
		onStopLabeling();
		if (m_selectionConnection)
			m_selectionConnection->disconnect();
		// The exported set may live on in the data model, and its later deletion must not call
		// into a destroyed panel.
		if (m_exportedSet)
			m_exportedSet->dataDeleted.disconnect(this);
		m_ui.reset();
		// The views hold plain pointers to the overlay, so it leaves them before it is destroyed
		// below.
		for (GUI::View* view : m_views)
			view->view()->removeObject(m_overlay.get());
		updateDisplay();
		m_cursorObject.reset();
		m_overlay.reset();
		// The label set the panel made goes last: the overlay and the manipulator refer to it.
		m_currentLabelFrame.reset();
		m_ownLabelSet.reset();
	}

	// Null until a brush is first started. Stopping only takes the cursor out of the views, so
	// undo and the brush settings still reach the last manipulator afterwards.
	LabelingManipulator* LabelingController::manipulator() const
	{
		return m_cursorObject ? m_cursorObject->handler() : nullptr;
	}

	// Keeps the label set on the same frame index as the image and hands that frame to the
	// overlay. Holding a shared pointer keeps the frame alive while the overlay refers to it.
	void LabelingController::selectionChanged()
	{
		m_labelSet->selection().setFocus(m_labeling->image().focusedIndex());
		m_currentLabelFrame = m_labelSet->getShared(-1);
		m_overlay->setLabelMap(m_currentLabelFrame.get());
	}

	// Compares frame objects, not indices: a frame replaced in the set under the same index
	// triggers no selection change, yet the overlay would go on showing the old one.
	void LabelingController::followLabelFrame()
	{
		if (!m_labelSet || m_labelSet->getShared(-1) == m_currentLabelFrame)
			return;
		m_currentLabelFrame = m_labelSet->getShared(-1);
		if (m_overlay)
			m_overlay->setLabelMap(m_currentLabelFrame.get());
	}

	void LabelingController::updateDisplay()
	{
		if (DisplayWidgetMulti* d = display())
			d->update();
	}

	void LabelingController::init()
	{
		m_views.clear();
		if (DisplayWidgetMulti* d = display())
		{
			// A single-slice image uses the one 2D view, anything else the three slice views.
			// Views the display does not provide are dropped, so later loops over m_views need no
			// null test.
			const SharedImage* frame = m_labeling->image().get();
			if (frame && frame->descriptor().slices < 2)
				m_views.push_back(d->view2D(0));
			else
				for (int i = 0; i < 3; ++i)
					m_views.push_back(d->viewSlice(i));
			m_views.erase(std::remove(m_views.begin(), m_views.end(), nullptr), m_views.end());
			for (GUI::View* view : m_views)
				view->view()->addObject(m_overlay.get());
		}
		updateDisplay();
		if (m_labeling->labels() && mainWindow())
			mainWindow()->selectData(DataList{&m_labeling->image()});

		// Set before the box is filled, because adding the first entry makes it current and the
		// handler then asks currentLabel, which reads the box only in this mode.
		m_classNameMode = m_labeling->hasClassNames();
		m_ui->comboBoxLabel->setVisible(m_classNameMode);
		m_ui->spinBoxLabel->setVisible(!m_classNameMode);
		if (m_classNameMode && m_labeling->classNames())
		{
			m_ui->comboBoxLabel->clear();
			for (const auto& entry : *m_labeling->classNames())
				m_ui->comboBoxLabel->addItem(QString::fromStdString(entry.first));
		}
		updateDisplay();
	}

	void LabelingController::onAlgorithmParametersChanged()
	{
		updateDisplay();
	}

	void LabelingController::onAlgorithmOutputChanged()
	{
		updateDisplay();
	}

	// The brush label from whichever widget is in use, or -1 for a class name the table does not
	// hold. Callers take a negative value as nothing to do.
	int LabelingController::currentLabel() const
	{
		if (!m_classNameMode)
			return m_ui->spinBoxLabel->value();
		const std::string name = m_ui->comboBoxLabel->currentText().toUtf8().toStdString();
		const std::map<std::string, int>* names = m_labeling->classNames();
		if (names)
			if (auto it = names->find(name); it != names->end())
				return it->second;
		QV_LOG(Log::Error, labelingControllerCategory, "Unknown class name '" + name + "'");
		return -1;
	}

	void LabelingController::removeCursorFromViews()
	{
		if (!m_cursorObject)
			return;
		for (GUI::View* view : m_views)
			view->removeObject(m_cursorObject.get());
	}

	// Locks or frees labels 1 to 255 and leaves 0 alone, so that unlabelled voxels can still be
	// painted. The counter is an int because an 8-bit one could never pass 255 and end the loop.
	void LabelingController::setPreserveOtherLabels(bool preserve)
	{
		if (LabelingManipulator* m = manipulator())
			for (int label = 1; label <= 255; ++label)
				m->painter.setPreserveLabel(std::uint8_t(label), preserve);
	}

	// Replaces the current brush with a new one. The fine brush has a fixed starting radius and
	// leaves the painter's adaptiveness at its default, while the normal brush takes both from the
	// widgets.
	void LabelingController::startManipulator(bool fineBrush)
	{
		followLabelFrame();
		onStopLabeling();
		// The old cursor has to be out of the views before it is destroyed.
		removeCursorFromViews();
		m_cursorObject.reset();

		auto cursor = std::make_unique<GlCircle>();
		cursor->setLabelVisible(false);
		if (!fineBrush)
			cursor->setEditable(false);
		auto manipulator =
			std::make_unique<LabelingManipulator>(&m_labeling->image(), m_labelSet, cursor.get(), LabelingManipulator::Paint);
		LabelingManipulator* m = manipulator.get();
		// Undo follows the new manipulator, which has nothing to undo yet.
		m_ui->pushButtonUndo->setEnabled(m->isUndoAvailable());
		m->undoAvailableChanged.connect(this, [this](bool available) { m_ui->pushButtonUndo->setEnabled(available); });
		if (fineBrush)
		{
			// Alt plus wheel steps the label. The comparison is exact, so the wheel with other
			// modifiers, or with more than Alt, returns an unhandled result and stays free for
			// others.
			m->wheelHandler = [this](bool up, int modifiers)
			{
				if (modifiers != GUI::AltModifier)
					return GUI::EventResult();
				stepLabel(up ? 1 : -1);
				return GUI::EventResult::accepted();
			};
			m->painter.setRadiusPixels(2.5f);
			if (const int label = currentLabel(); label >= 0)
				m->painter.setLabel(label);
		}
		else
		{
			m->painter.setAdaptiveness(float(m_ui->horizontalSliderAdaptiveness->value()) / 100.0f);
			// Adds Ctrl plus wheel for the brush size. Both go through the widgets, so the panel
			// shows the new value and the usual handlers pass it on to the painter.
			m->wheelHandler = [this](bool up, int modifiers)
			{
				if (modifiers == GUI::AltModifier)
					stepLabel(up ? 1 : -1);
				else if (modifiers == GUI::ControlModifier)
					m_ui->spinBoxSize->stepBy(up ? 1 : -1);
				else
					return GUI::EventResult();
				return GUI::EventResult::accepted();
			};
		}
		// From here on manipulator() returns the new brush. The calls below find it that way, so
		// they cannot move above this line. The plain cursor pointer given to the manipulator
		// stays valid, since moving a unique_ptr does not move its object.
		m_cursorObject = std::make_unique<CursorObject>(std::move(cursor), std::move(manipulator));
		// Every brush honours what the box shows.
		setPreserveOtherLabels(m_ui->checkBoxAvoidOtherLabels->isChecked());
		// The box holds a diameter in pixels, the painter a radius: 7 becomes 3.5.
		if (!fineBrush)
			m->painter.setRadiusPixels(float(m_ui->spinBoxSize->value()) * 0.5f);
		onSetLabel(currentLabel());
		for (GUI::View* view : m_views)
			view->addObject(m_cursorObject.get());
	}

	void LabelingController::onStartLabeling()
	{
		// Comes first because it stops the previous brush, which resets the buttons set below.
		startManipulator(false);
		m_ui->pushButtonStart->setEnabled(false);
		m_ui->pushButtonStop->setEnabled(true);
		updateDisplay();
	}

	// Starts the fine brush for painting; no region is filled here. The start button stays
	// enabled, so the user can switch straight to the normal brush.
	void LabelingController::onFloodFill()
	{
		startManipulator(true);
		m_ui->pushButtonStart->setEnabled(true);
		m_ui->pushButtonFloodFill->setEnabled(false);
		m_ui->pushButtonStop->setEnabled(true);
		updateDisplay();
	}

	// Takes the brush out of the views and restores the buttons. The cursor object is kept, so its
	// undo remains usable until another brush replaces it.
	void LabelingController::onStopLabeling()
	{
		removeCursorFromViews();
		if (!m_ui)
			return;
		m_ui->pushButtonStart->setEnabled(true);
		m_ui->pushButtonFloodFill->setEnabled(true);
		m_ui->pushButtonStop->setEnabled(false);
		updateDisplay();
	}

	void LabelingController::onSetLabel(int label)
	{
		LabelingManipulator* m = manipulator();
		if (!m || label < 0)
			return;
		// Labels are stored in 8 bits, so larger values are held at 255.
		m->setLabel(std::min(label, 255));
		const int c = currentLabel();
		Eigen::Vector3d color(1.0, 1.0, 1.0);
		if (c >= 1)
		{
			const std::vector<Eigen::Vector3f>& colors = m_overlay->colors();
			// Colours start at label 1, so label 3 uses entry 2. Label 0 and labels beyond the
			// table keep the white set above.
			const std::size_t entry = std::size_t(std::min(c, 255) - 1);
			if (entry < colors.size())
				color = colors[entry].cast<double>();
		}
		m_cursorObject->object()->setColor(color);
	}

	void LabelingController::stepLabel(int step)
	{
		if (!m_classNameMode)
		{
			m_ui->spinBoxLabel->stepBy(step);
			return;
		}
		QComboBox& classes = *m_ui->comboBoxLabel;
		// Stays at the ends instead of wrapping: with three classes, a step up from index 2 stays
		// at 2. The count test is needed because an empty box would give std::clamp an upper bound
		// of -1, below its lower bound.
		if (classes.count() > 0)
			classes.setCurrentIndex(std::clamp(classes.currentIndex() + step, 0, classes.count() - 1));
	}

	void LabelingController::setLabelIndex(int index)
	{
		m_ui->spinBoxLabel->setValue(index);
		// setValue signals only a change, so the explicit signal makes the handlers run even if
		// the box already held this value.
		emit m_ui->spinBoxLabel->valueChanged(index);
	}

	void LabelingController::onSetSize(int size)
	{
		if (LabelingManipulator* m = manipulator())
		{
			m->painter.setRadiusPixels(float(size) * 0.5f);
			updateDisplay();
		}
	}

	void LabelingController::onSetTransparency(int val)
	{
		// The slider value acts as opacity: 0 hides the labels and 100 draws them fully opaque.
		m_overlay->setOpacity(double(val) / 100.0);
		updateDisplay();
	}

	void LabelingController::onSetAdaptiveness(int val)
	{
		m_ui->labelAdaptiveness->setNum(val);
		// Without a brush only the number shown changes; the next normal brush reads the slider
		// when it starts.
		if (LabelingManipulator* m = manipulator())
		{
			m->painter.setAdaptiveness(float(val) / 100.0f);
			updateDisplay();
		}
	}

	void LabelingController::onToggleAvoidOtherLabels(bool flag)
	{
		// Nothing is lost without a brush, since startManipulator reads the check box.
		if (!manipulator())
			return;
		setPreserveOtherLabels(flag);
		updateDisplay();
	}

	void LabelingController::onUndo()
	{
		followLabelFrame();
		if (LabelingManipulator* m = manipulator())
		{
			m->undo();
			updateDisplay();
		}
	}

	void LabelingController::onClear()
	{
		followLabelFrame();
		MemImage* mem = m_currentLabelFrame ? m_currentLabelFrame->mem() : nullptr;
		if (!mem)
			return;
		std::memset(mem->pointer(), 0, mem->byteSize());
		// Marks the CPU copy as changed after the direct write, so that the display does not keep
		// the old labels.
		m_currentLabelFrame->setDirtyMem();
		updateDisplay();
	}

	void LabelingController::onStatistics()
	{
		followLabelFrame();
		m_labeling->statistics(m_currentLabelFrame.get());
	}

	void LabelingController::onFill()
	{
		const int label = currentLabel();
		if (label < 0)
			return;
		// Clamped before the cast, which would otherwise wrap: 300 becomes 255, not 44.
		const auto value = static_cast<std::uint8_t>(std::min(label, 255));
		followLabelFrame();
		// Writes the label into the zero voxels only, so existing labels survive. With
		// `onlyLabelled`, a frame that is still all zero is left untouched. The 8-bit test lets
		// the byte size serve as the value count.
		const auto fill = [value](SharedImage& frame, bool onlyLabelled)
		{
			MemImage* mem = frame.mem();
			if (!mem || mem->descriptor().pixelType != PixelType::UByte)
				return;
			auto* p = static_cast<std::uint8_t*>(mem->pointer());
			const std::size_t n = mem->byteSize();
			if (onlyLabelled && std::all_of(p, p + n, [](std::uint8_t v) { return v == 0; }))
				return;
			std::replace(p, p + n, std::uint8_t(0), value);
			frame.setDirtyMem();
		};
		// Entry 0 fills the focused frame, entry 1 every frame that already holds a label, and
		// entry 2 all frames.
		switch (m_ui->comboBoxFillAll->currentIndex())
		{
		case 0:
			if (m_currentLabelFrame)
				fill(*m_currentLabelFrame, false);
			break;
		case 1:
		case 2:
			for (int i = 0; i < m_labelSet->size(); ++i)
				fill(*m_labelSet->get(i), m_ui->comboBoxFillAll->currentIndex() == 1);
			break;
		default: break;
		}
		updateDisplay();
	}

	void LabelingController::onCopy()
	{
		// The exported set becomes the algorithm's label set below, so a second export, or one of
		// a set that was supplied, ends here.
		if (m_labeling->labels())
			return;
		SharedImageSet& image = m_labeling->image();
		followLabelFrame();
		if (m_currentLabelFrame)
			m_currentLabelFrame->mem();
		const int focus = image.selection().focus();
		auto exported = std::make_unique<SharedImageSet>();
		exported->dataDeleted.connect(this, &LabelingController::dataDeleted);
		for (int i = 0; i < image.size(); ++i)
		{
			// Moving the focus runs selectionChanged, which makes m_currentLabelFrame frame i for
			// the next line. The shared pointer is passed on, not a copy of the voxels, and the
			// user's focus is restored after the loop.
			image.selection().setFocus(i);
			exported->add(m_currentLabelFrame, m_labelSet->matrix(i));
		}
		image.selection().setFocus(focus);
		exported->setModality(Data::LABEL);
		// The plain pointer is taken now because the unique_ptr is moved away below.
		SharedImageSet* raw = exported.get();
		m_labeling->setLabels(raw);
		if (mainWindow())
			mainWindow()->dataModel().add(std::move(exported), "Labels");
		else
		{
			// No host to hand it to: the set lives as long as the panel.
			raw->setName("Labels");
			m_ownExportedSet = std::move(exported);
		}
		// Makes the export count as the panel's own data, so that selecting it keeps the overlay
		// visible in onSelectedDataChanged.
		m_labeling->factoryInfo().data.add(raw);
		m_exportedSet = raw;
	}

	void LabelingController::dataDeleted(const Data* data)
	{
		if (data && data == m_exportedSet)
		{
			// Cleared before closing, so that the destructor does not disconnect from a set that
			// is being deleted.
			m_exportedSet = nullptr;
			closeAlgorithm(false);
		}
	}

	void LabelingController::onSelectedDataChanged(const DataList& selection)
	{
		const DataList& own = m_labeling->factoryInfo().data;
		// The overlay and cursor are shown while at least one selected item belongs to this panel,
		// and hidden for other data or an empty selection.
		const bool active = std::any_of(selection.begin(), selection.end(), [&](Data* d) { return own.index(d) >= 0; });
		if (m_cursorObject)
			m_cursorObject->object()->setVisible(active);
		for (GUI::View* view : m_views)
		{
			if (active)
				view->view()->addObject(m_overlay.get());
			else
				view->view()->removeObject(m_overlay.get());
		}
		updateDisplay();
	}

	void LabelingController::onShowRefineOptions()
	{
		m_ui->refineOptionsWidget->setVisible(m_ui->refineOptions_checkBox->isChecked());
	}

	void LabelingController::onRefine()
	{
		followLabelFrame();
		const SharedImage* imageFrame = m_labeling->image().get();
		if (!m_currentLabelFrame || !imageFrame)
			return;
		// The matting refines each label voxel from the image voxel at its place.
		if (const std::string why = gridMismatch(*imageFrame, *m_currentLabelFrame); !why.empty())
		{
			QV_LOG(Log::Error, labelingControllerCategory,
				   "The label frame is not on the image's grid (" + why + "): the labels are not refined");
			return;
		}
		// A one-frame set around the shared label frame restricts the matting to that frame. With
		// the in-place setting, the result goes into the frame the overlay already shows.
		SharedImageSet labels(m_currentLabelFrame);
		labels.setModality(Data::LABEL);
		ImageMattingAlgorithm matting(&m_labeling->image(), &labels);
		matting.setInPlace(true);
		matting.setParameters(m_ui->spinBoxWorkingSize->value(), m_ui->spinBoxFilterSize->value(),
							  float(m_ui->spinBoxFilterLambda->value()), m_ui->spinBoxFilterIter->value());
		matting.run();
		updateDisplay();
	}
}
