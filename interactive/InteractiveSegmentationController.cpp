/*
 * Turns the panel's widgets into strokes, runs, accepts, seed layouts and exports on the label set
 * that belongs to the image. `m_drawingMode` says which tool is on (-1 none, 0 erase, 1 inside, 2
 * outside), and a shown Accept button is itself the state "a result waits on the map", which
 * accept and export read. A run, a stroke or an undo can move the frame's object label in the
 * gate, so `applyBrushLabel` follows such steps. `m_labelFrame` caches the focused label frame and
 * is renewed by `labelFrame` when the set holds another one.
 */
#include "interactive/InteractiveSegmentationController.h"

#include "graph/MessageText.h"
#include "graph/RunMessages.h"
#include "graph/SegmentationAnnotations.h"
#include "interactive/GlLabelRenderer.h"
#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "interactive/InteractiveSegmentationForm.h"
#include "interactive/InteractiveSegmentationWatershedAlgorithm.h"
#include "interactive/LabelingManipulator.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlMesh.h"
#include "sdk/gl/GlPolyLine.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/gl/TypedViewObject.h"
#include "sdk/gl/View.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace InteractiveSegmentationPanel
	{
		constexpr const char* title = "Interactive Segmentation";
		constexpr const char* configPathKey = "lastDir/predictionConfigPath";

		// Six significant digits, so 12.34567 is shown as 12.3457 and a value from a million on
		// takes exponent form.
		QString number(double value) { return QString::number(value, 'g', 6); }
	}

	// The label set has to exist before the gate's `start`, which reads the map, and the focus has
	// to be set before `retarget`, which caches the focused frame. Widgets get their start values
	// and connections later, in `init`.
	InteractiveSegmentationController::InteractiveSegmentationController(InteractiveSegmentationAlgorithm* algorithm)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, ui(new Ui_InteractiveSegmentationController)
		, m_algorithm(algorithm)
		, m_overlay(std::make_unique<GlLabelRenderer>(nullptr))
	{
		ui->setupUi(this);
		// Installed on the application rather than on this widget, so that `eventFilter` sees the
		// Space key whichever widget has the focus. The destructor has to take it off again.
		qApp->installEventFilter(this);
		SharedImageSet* image = m_algorithm->image();
		image->selection().changed.connect(this, [this] { selectionChanged(); });
		ui->pushButtonUndo->setEnabled(false);

		if (m_algorithm->labels())
		{
			m_labelSet = m_algorithm->labels();
			image->properties().setParam("ClassData", 1);
			m_labelSet->properties().setParam("ClassLabels", 1);
		}
		else
		{
			std::unique_ptr<SharedImageSet> labels = makeLabelSet();
			// The raw pointer is kept before ownership goes to the algorithm, which was built
			// without a label set and therefore owns this one.
			m_labelSet = labels.get();
			m_algorithm->setLabels(labels.release());
		}
		// The session's record starts on the map as it stands: objects segmented before, by
		// another panel or tool, are not this panel's seeds.
		m_algorithm->gate().start();
		m_labelSet->selection().setFocus(image->focusedIndex());
		retarget();
		hideAcceptButtons();
		// Counts the inputs instead of asking for a label set, since the set made above exists by
		// now but is no input. The label map export refuses when this is true, because the map is
		// then in the data list already.
		m_labelsGiven = m_algorithm->inputs().size() == 2;
	}

	InteractiveSegmentationController::~InteractiveSegmentationController()
	{
		// The objects under the panel's seeds get their voxels back.
		m_algorithm->gate().close();
		// From here on the pieces are taken down before what they refer to: the filter and the
		// signal connection, then the overlay, the drawn annotations and the brush are removed
		// from the views and the model, and after that the objects themselves go.
		qApp->removeEventFilter(this);
		m_algorithm->image()->selection().changed.disconnect(this);
		for (GUI::View* view : m_views)
			view->view()->removeObject(m_overlay.get());
		removeDrawnAnnotations();
		removeBrush();
		delete ui;
		// Must be null before the `redraw` below, which otherwise looks for a new label frame and
		// may refresh statistics labels that are already deleted.
		ui = nullptr;
		m_brush.reset();
		redraw();
	}

	// Builds one zeroed label frame for each image frame, with the same dimensions, spacing and
	// matrix, so that the frames lie on the image's grid as the gate demands. Zero means
	// unlabelled, so a new set holds neither seeds nor objects.
	std::unique_ptr<SharedImageSet> InteractiveSegmentationController::makeLabelSet() const
	{
		const SharedImageSet& image = *m_algorithm->image();
		auto labels = std::make_unique<SharedImageSet>();
		for (int i = 0; i < image.size(); ++i)
		{
			const SharedImage& frame = *image.get(i);
			ImageDescriptor d = frame.descriptor();
			ImageDescriptor labelDescriptor(PixelType::UByte, d.dimensions(), 1);
			labelDescriptor.setSpacing(d.spacing, d.isMetric);
			labels->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(labelDescriptor))),
						frame.matrix());
		}
		labels->setModality(Data::LABEL);
		labels->selection().setFocus(image.focusedIndex());
		return labels;
	}

	void InteractiveSegmentationController::retarget()
	{
		// Assigned before `updateStats`, which calls `labelFrame`: with the old pointer still in
		// place that would find a difference and call `retarget` again. Holding a shared pointer
		// also keeps the frame alive for the overlay if the host drops it from the set.
		m_labelFrame = m_labelSet ? m_labelSet->getShared(-1) : nullptr;
		m_statsStale = true;
		updateStats();
		m_overlay->setLabelMap(m_labelFrame.get());
	}

	SharedImage* InteractiveSegmentationController::labelFrame()
	{
		// Compares the cached frame with the one the set holds now, so a frame the host replaced,
		// or a change of focus, is noticed at the next use. Callers should therefore ask this
		// method and not read `m_labelFrame`.
		if (m_labelSet && m_labelSet->getShared(-1) != m_labelFrame)
			retarget();
		return m_labelFrame.get();
	}

	// Hiding the buttons withdraws the offer of a result and changes no voxel. Other methods test
	// the Accept button with `isHidden` to learn whether a result is pending, so a new path that
	// invalidates a result has to call this.
	void InteractiveSegmentationController::hideAcceptButtons()
	{
		ui->pushButtonAccept->hide();
		ui->pushButtonAcceptContinue->hide();
	}

	void InteractiveSegmentationController::redraw()
	{
		// The views show the frame the set holds now (none to follow once the form is gone).
		if (ui)
			labelFrame();
		if (DisplayWidgetMulti* views = display())
			views->update();
	}

	bool InteractiveSegmentationController::isVolume() const
	{
		const SharedImage* frame = m_algorithm->image()->get(-1);
		return frame && frame->descriptor().dimension() == 3;
	}

	int InteractiveSegmentationController::objectLabel() const
	{
		return m_algorithm->currentObjectLabel(m_labelSet ? m_labelSet->focusedIndex() : 0);
	}

	// Lays out the tabs, connects the widgets and only then sets the start values, so that the
	// slots run and fill the labels and settings. The order matters: a value set before its
	// connection would leave the label beside it unfilled.
	void InteractiveSegmentationController::init()
	{
		if (MainWindowBase* window = mainWindow())
			m_algorithm->setProgress(window->progress());
		const bool prediction = FactoryRegistry::get().instantiateAlgorithm("ML.MachineLearningModel",
																			 m_algorithm->inputs()) != nullptr;

		auto* tabs = new QTabWidget();
		tabs->setDocumentMode(true);
		m_tabBar = tabs->tabBar();
		tabs->addTab(ui->widget_paint, "Paint");
		tabs->addTab(ui->widget_draw, "Draw");
		tabs->addTab(ui->widget_refine, "Refine");
		if (prediction && m_algorithm->isPredictionAvailable())
			tabs->addTab(ui->widget_predict, "Predict");
		else
			ui->widget_predict->hide();
		auto* sections = new QWidget();
		auto* sectionLayout = new QVBoxLayout(sections);
		sectionLayout->setContentsMargins(0, 0, 0, 0);
		sectionLayout->addWidget(tabs);
		auto* processing = new QGroupBox("Processing");
		(new QVBoxLayout(processing))->addWidget(ui->widget_Analysis);
		sectionLayout->addWidget(processing);
		auto* exporting = new QGroupBox("Export");
		(new QVBoxLayout(exporting))->addWidget(ui->widget_Export);
		sectionLayout->addWidget(exporting);
		ui->mainLayout->insertWidget(0, sections);

		connect(ui->horizontalSliderAdaptiveness, &QSlider::valueChanged, this, &InteractiveSegmentationController::onAdaptivenessChange);
		connect(ui->horizontalSliderSmoothness, &QSlider::valueChanged, this, &InteractiveSegmentationController::onSmoothnessChange);
		connect(ui->sliderResolution, &QSlider::valueChanged, this, &InteractiveSegmentationController::onMemoryEstimationChange);
		connect(ui->horizontalSliderSuperpixels, &QSlider::valueChanged, this, &InteractiveSegmentationController::onSuperpixelsChange);
		connect(ui->horizontalSliderResolution, &QSlider::valueChanged, this, &InteractiveSegmentationController::onResolutionChange);
		connect(ui->spinBoxSize, qOverload<int>(&QSpinBox::valueChanged), this, &InteractiveSegmentationController::onSetSize);
		connect(ui->horizontalSliderTransparency, &QSlider::valueChanged, this, &InteractiveSegmentationController::onSetTransparency);
		connect(ui->horizontalSliderBrushAdaptiveness, &QSlider::valueChanged, this,
				&InteractiveSegmentationController::onSetBrushAdaptiveness);
		connect(ui->checkBoxAvoidOtherLabels, &QCheckBox::toggled, this, &InteractiveSegmentationController::onToggleAvoidOtherLabels);
		connect(ui->comboBox_stats, qOverload<int>(&QComboBox::currentIndexChanged), this, &InteractiveSegmentationController::onChangeStats);
		// The lambda drops the `checked` argument of `clicked`. Connected directly, that bool
		// would arrive as `stopDraw`, false for a plain button, and the run would start with the
		// brush still on. The Accept button below has the same wrapper for `convertLabels`.
		connect(ui->pushButtonRunSeg, &QPushButton::clicked, this, [this] { onRunSeg(); });
		connect(ui->pushButtonAccept, &QPushButton::clicked, this, [this] { onAcceptSeg(); });
		connect(ui->pushButtonAcceptContinue, &QPushButton::clicked, this, &InteractiveSegmentationController::onAcceptSegAndContinue);
		connect(ui->pushButtonDrawIn, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawIn);
		connect(ui->pushButtonDrawOut, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawOut);
		connect(ui->pushButtonErase, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawErase);
		connect(ui->pushButtonUndo, &QPushButton::clicked, this, &InteractiveSegmentationController::onUndo);
		connect(ui->pushButtonClear, &QPushButton::clicked, this, &InteractiveSegmentationController::onClear);
		connect(ui->pushButtonContour, &QPushButton::clicked, this, &InteractiveSegmentationController::onDrawContour);
		connect(ui->pushButtonRemoveContour, &QPushButton::clicked, this, &InteractiveSegmentationController::onRemoveContour);
		connect(ui->pushButtonConvertContour, &QPushButton::clicked, this, &InteractiveSegmentationController::onConvertContour);
		connect(ui->pushButtonRefine, &QPushButton::clicked, this, &InteractiveSegmentationController::onInitFromSegmentation);
		connect(ui->toolButtonRandomForest, &QToolButton::clicked, this, &InteractiveSegmentationController::onRandomForestSelect);
		connect(ui->pushButtonPredict, &QPushButton::clicked, this, &InteractiveSegmentationController::onInitFromPrediction);
		connect(ui->pushButtonExportLabelMap, &QPushButton::clicked, this, &InteractiveSegmentationController::onExportLabelMap);
		connect(ui->pushButtonExportAnnotation, &QPushButton::clicked, this, &InteractiveSegmentationController::onExportAnnotation);

		if (DisplayWidgetMulti* views = display())
		{
			const SharedImage* frame = m_algorithm->image()->get(-1);
			if (frame && frame->descriptor().slices < 2)
				m_views = {views->view2D(0)};
			else
				m_views = {views->viewSlice(0), views->viewSlice(1), views->viewSlice(2)};
			// Views the display does not have are dropped here, so the loops over `m_views`
			// elsewhere can use each entry without a null check.
			m_views.erase(std::remove(m_views.begin(), m_views.end(), nullptr), m_views.end());
			for (GUI::View* view : m_views)
				view->view()->addObject(m_overlay.get());
		}
		if (m_algorithm->labels() && mainWindow())
		{
			DataList selection;
			selection.add(m_algorithm->image());
			mainWindow()->selectData(selection);
		}

		hideAcceptButtons();
		ui->horizontalSliderTransparency->setValue(50);
		ui->horizontalSliderBrushAdaptiveness->setValue(50);
		ui->groupBoxShowStatistics->setCheckable(true);
		ui->groupBoxShowStatistics->setChecked(false);
		connect(ui->groupBoxShowStatistics, &QGroupBox::toggled, this, [this] { updateStats(); });
		ui->horizontalSliderSmoothness->setValue(20);
		ui->horizontalSliderResolution->setValue(isVolume() ? 20 : 80);
		ui->sliderResolution->setValue(3);
		// The start width is fifteen times the mean voxel spacing: for a spacing of 0.5, 0.5 and 2
		// mm the sum is 3, and 3 * 15 / 3 gives 15 mm.
		if (const SharedImage* frame = m_algorithm->image()->get(-1))
			ui->doubleSpinBoxNarrowBand->setValue(frame->spacing().sum() * 15.0 / 3.0);

		// Slider and spin box drive each other. This does not loop, because Qt emits
		// `valueChanged` only when the value really changes, so the echo stops at the widget that
		// already holds it.
		connect(ui->horizontalSliderAdaptiveness, &QSlider::valueChanged, ui->spinBoxAdaptiveness, &QSpinBox::setValue);
		connect(ui->spinBoxAdaptiveness, qOverload<int>(&QSpinBox::valueChanged), ui->horizontalSliderAdaptiveness,
				&QSlider::setValue);
		ui->horizontalSliderAdaptiveness->setValue(75);
		// Written directly as well, since a slider that already stood at 75 emits nothing and the
		// setting would keep its earlier value.
		m_algorithm->settings.adaptiveness = double(ui->horizontalSliderAdaptiveness->value());

		// With the slider at 0 and hidden, `getSuperpixelsSetting` yields 0 for the panel.
		ui->horizontalSliderSuperpixels->setValue(0);
		ui->horizontalSliderSuperpixels->hide();
		ui->labelFormSuperpixels->hide();
		ui->labelSuperpixels->hide();
		ui->pushButtonRemoveContour->setEnabled(false);
		ui->pushButtonConvertContour->setEnabled(false);
		setIcons();
		ui->pushButtonRemoveContour->hide();
		ui->labelSurfaceName->setText(isVolume() ? "Volume" : "Area");
		if (dynamic_cast<InteractiveSegmentationWatershedAlgorithm*>(m_algorithm))
			ui->SegmentationParametersWidget->hide();
		// Called explicitly because setting the resolution slider to the value it already has
		// triggers no slot, which would leave the memory estimate unfilled.
		onMemoryEstimationChange();
		redraw();
	}

	void InteractiveSegmentationController::setIcons()
	{
		// A `QIcon` made from a missing file is not null but offers no sizes, so both tests are
		// needed. When the resource is missing the button keeps the look it has.
		auto set = [](QAbstractButton* button, const QString& path)
		{
			const QIcon icon(path);
			if (!icon.isNull() && !icon.availableSizes().isEmpty())
				button->setIcon(icon);
		};
		const QIcon contour(":/ButtonDrawContour.png");
		if (!contour.availableSizes().isEmpty())
		{
			if (isVolume())
			{
				set(ui->pushButtonContour, ":/AnnotLine.png");
				ui->pushButtonContour->setText("Draw Largest Diagonal");
			}
			else
				ui->pushButtonContour->setIcon(contour);
		}
		set(ui->pushButtonRemoveContour, ":/ButtonRemoveContour.png");
		set(ui->pushButtonConvertContour, ":/IconLabel.png");
		const QIcon in(":/IconLabelIn.png"), out(":/IconLabelOut.png");
		if (!in.availableSizes().isEmpty())
			ui->comboBox_stats->setItemIcon(0, in);
		if (!out.availableSizes().isEmpty())
			ui->comboBox_stats->setItemIcon(1, out);
		set(ui->pushButtonAccept, ":/IconOK.png");
		set(ui->pushButtonAcceptContinue, ":/PlusIcon.png");
		set(ui->pushButtonDrawIn, ":/ButtonBrush.png");
		set(ui->pushButtonDrawOut, ":/ButtonBrush.png");
		set(ui->pushButtonErase, ":/ButtonErase.png");
		set(ui->pushButtonClear, ":/ButtonClear.png");
		set(ui->pushButtonRunSeg, ":/ButtonCompute.png");
		set(ui->pushButtonExportLabelMap, ":/ButtonExportLabel.png");
		set(ui->pushButtonExportAnnotation, ":/ButtonExport.png");
	}

	// Restores the panel through its widgets, so the connected slots carry the values on into the
	// settings. Parameters that are absent leave their widgets as they are.
	void InteractiveSegmentationController::configure(const Properties* p)
	{
		if (!p)
			return;
		int value = 0;
		if (p->param("adaptiveness", value))
			ui->horizontalSliderAdaptiveness->setValue(value);
		if (p->param("pyramidMinLevel", value))
			ui->sliderResolution->setValue(m_algorithm->settings.numLevels - value + 1);
		std::string model;
		if (p->param("predictionModel", model))
		{
			ui->lineEditPredictionConfig->setText(QString::fromStdString(model));
			if (m_tabBar)
				m_tabBar->setCurrentIndex(2);
		}
		if (p->param("predictionInMargin", value))
			ui->spinBoxInMargin->setValue(value);
		if (p->param("predictionOutMargin", value))
			ui->spinBoxOutMargin->setValue(value);
	}

	void InteractiveSegmentationController::configuration(Properties* p) const
	{
		if (!p)
			return;
		p->setParam("adaptiveness", ui->horizontalSliderAdaptiveness->value());
		// The slider counts from fine to coarse in the opposite direction to the pyramid level.
		// The formula is its own inverse: with 5 levels, slider 2 is stored as level 5 - 2 + 1 =
		// 4, and `configure` turns 4 back into 5 - 4 + 1 = 2.
		p->setParam("pyramidMinLevel", m_algorithm->settings.numLevels - ui->sliderResolution->value() + 1);
	}

	// The overlay and the brush are shown while at least one selected item is an input of the
	// algorithm. The `hasObject` test keeps the overlay from being added to a view a second time
	// when the selection changes between two active states.
	void InteractiveSegmentationController::onSelectedDataChanged(const DataList& data)
	{
		bool active = false;
		for (int i = 0; i < data.size(); ++i)
			active = active || m_algorithm->inputs().index(data.get(i)) >= 0;
		if (m_brush)
			m_brush->object()->setVisible(active);
		for (GUI::View* view : m_views)
		{
			if (active && !view->view()->hasObject(m_overlay.get()))
				view->view()->addObject(m_overlay.get());
			else if (!active)
				view->view()->removeObject(m_overlay.get());
		}
		redraw();
	}

	void InteractiveSegmentationController::onAlgorithmParametersChanged() { redraw(); }

	void InteractiveSegmentationController::onAlgorithmOutputChanged() { redraw(); }

	void InteractiveSegmentationController::selectionChanged()
	{
		if (!m_labelSet)
			return;
		// The label set has to follow the image's focus before `retarget`, which takes whatever
		// frame the label set has in focus. A result shown for the frame left behind is no longer
		// offered for accepting.
		m_labelSet->selection().setFocus(m_algorithm->image()->focusedIndex());
		retarget();
		hideAcceptButtons();
		// A brush that stays on paints the seeds of the newly focused frame's object.
		if (m_drawingMode >= 0 && m_brush)
			applyBrushLabel();
	}

	// Replaces a label set the host deleted by an empty one. Deletions of other data are ignored.
	void InteractiveSegmentationController::dataDeleted(const Data* item)
	{
		if (!item || item != m_algorithm->labels())
			return;
		QV_LOG(Log::Warning, "", "Labels Deleted ! Restarting from scratch...");
		// The brush paints into the set it was made with: drop it with its undo step, so that the
		// next drawing tool is made on the new set.
		if (m_drawingMode >= 0)
			stopDrawing(false, false);
		removeBrush();
		m_brush.reset();
		ui->pushButtonUndo->setEnabled(false);
		m_labelsGiven = false;
		// The old set is let go before the new one is made. `setLabels` returns early for an equal
		// pointer, so a new set that happened to get the address of a freed one would otherwise be
		// taken for the old, and the gate's record would not be dropped.
		m_algorithm->setLabels(nullptr);
		std::unique_ptr<SharedImageSet> labels = makeLabelSet();
		m_labelSet = labels.get();
		m_algorithm->adoptLabels(std::move(labels));
		retarget();
		hideAcceptButtons();
	}

	int InteractiveSegmentationController::exportResolution() const { return ui->horizontalSliderResolution->value(); }

	void InteractiveSegmentationController::setExportResolution(int value) { ui->horizontalSliderResolution->setValue(value); }

	int InteractiveSegmentationController::exportSmoothness() const { return ui->horizontalSliderSmoothness->value(); }

	void InteractiveSegmentationController::setExportSmoothness(int value) { ui->horizontalSliderSmoothness->setValue(value); }

	double InteractiveSegmentationController::getExportResolutionSetting() const
	{
		const SharedImage* frame = m_algorithm->image()->get(-1);
		if (!frame)
			return 0.0;
		const Eigen::Vector3d s = frame->spacing();
		const double mean = frame->descriptor().dimension() == 2 ? (s.x() + s.y()) / 2.0 : s.sum() / 3.0;
		// Slider position 1 gives the mean spacing itself, and each 2.5 steps add one more: with a
		// spacing of 1 mm, position 20 gives 19 / 2.5 + 1 = 8.6 mm and position 80 gives 32.6 mm.
		// In 2D the spacing across the slice is left out of the mean.
		return ((ui->horizontalSliderResolution->value() - 1) / 2.5 + 1.0) * mean;
	}

	int InteractiveSegmentationController::getSuperpixelsSetting() const
	{
		const SharedImage* frame = m_algorithm->image()->get(-1);
		if (!frame)
			return 0;
		const double n = double(frame->descriptor().elementCount());
		// The fourth power gives fine control at the low end: for a million pixels, 50 on the
		// slider gives 0.0625 * 1000000 = 62500, and 10 gives 100. The added 0.5 rounds to the
		// nearest integer.
		return int(std::pow(ui->horizontalSliderSuperpixels->value() / 100.0, 4.0) * n + 0.5);
	}

	bool InteractiveSegmentationController::statsVisible() const { return ui->groupBoxShowStatistics->isChecked(); }

	bool InteractiveSegmentationController::eventFilter(QObject* watched, QEvent* event)
	{
		if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
			(m_drawingMode == 1 || m_drawingMode == 2))
		{
			// Space swaps the inside and outside brush; erasing and no tool let the key pass.
			// `stopDrawing` runs first and sets the mode to -1, so `startDrawing` does not stop a
			// second time and prepare the solver, which would slow the switch down.
			const int next = m_drawingMode == 1 ? 2 : 1;
			stopDrawing(true, false);
			(next == 1 ? ui->pushButtonDrawIn : ui->pushButtonDrawOut)->setChecked(true);
			startDrawing(next);
			// Returning true consumes the key. Otherwise Space would also press the button that
			// has the focus.
			return true;
		}
		return QWidget::eventFilter(watched, event);
	}

	void InteractiveSegmentationController::mode(int target)
	{
		const int active = m_drawingMode;
		// Pressing the active tool's button again switches drawing off, and this is the case in
		// which the solver's data are prepared. Changing from one tool to another skips that work,
		// as more strokes are expected. With no tool on, both arguments are false.
		stopDrawing(active != -1, active == target);
		if (active == target)
			return;
		// Indexed by the drawing mode, so the order has to stay erase, inside, outside.
		QPushButton* buttons[] = {ui->pushButtonErase, ui->pushButtonDrawIn, ui->pushButtonDrawOut};
		buttons[target]->setChecked(true);
		startDrawing(target);
	}

	void InteractiveSegmentationController::onDrawIn() { mode(1); }

	void InteractiveSegmentationController::onDrawOut() { mode(2); }

	void InteractiveSegmentationController::onDrawErase() { mode(0); }

	// Null until the first drawing tool is used and again after the label set was deleted, so
	// callers have to check it.
	LabelingManipulator* InteractiveSegmentationController::manipulator() const
	{
		return m_brush ? m_brush->handler() : nullptr;
	}

	void InteractiveSegmentationController::removeBrush()
	{
		if (m_brush)
			for (GUI::View* view : m_views)
				view->removeObject(m_brush.get());
	}

	// Switches a tool on. The brush is built at first use and then kept, with its undo step, while
	// `stopDrawing` merely takes it out of the views. Settings that changed while there was no
	// brush are read from the widgets when it is built.
	void InteractiveSegmentationController::startDrawing(int drawing)
	{
		if (m_drawingMode >= 0)
			stopDrawing(true, true);
		m_drawingMode = drawing;
		if (!m_brush)
		{
			// The circle is only the brush cursor: no label, not editable as an annotation.
			auto cursor = std::make_unique<GlCircle>();
			cursor->setLabelVisible(false);
			cursor->setEditable(false);
			auto handler = std::make_unique<LabelingManipulator>(m_algorithm->image(), m_labelSet, cursor.get(),
																 LabelingManipulator::Paint);
			handler->painter.setAdaptiveness(float(ui->horizontalSliderBrushAdaptiveness->value() / 100.0));
			// The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop
			// would not end. Label 0, unlabelled, is left out, so empty voxels can be painted
			// whatever the check box says.
			for (int v = 1; v <= 255; ++v)
				handler->painter.setPreserveLabel(uint8_t(v), ui->checkBoxAvoidOtherLabels->isChecked());
			handler->undoAvailableChanged.connect(this,
												  [this](bool available) { ui->pushButtonUndo->setEnabled(available); });
			// Ctrl+Z takes the Undo button's path through the gate.
			handler->undoRequested = [this] { onUndo(); };
			// Every stroke starts with the frame's decision from what it holds now: seeds go into
			// no frame whose objects leave no object label above theirs, and they carry the label
			// a fresh panel would pick. Erasing stays open, and may lift the refusal.
			handler->strokeAllowed = [this](int label)
			{
				const bool allowed = m_algorithm->gate().beginStroke(m_labelSet->focusedIndex(), label);
				// The decision just taken may have moved the frame's object label, so the brush
				// picks up the new label here, before the stroke is allowed to go on. This also
				// runs for a refused stroke.
				applyBrushLabel();
				return allowed;
			};
			// Each paint of a stroke writes through the gate, which takes in every voxel it writes
			// at once and refuses a frame other than the stroke's or one off the image's grid.
			handler->strokePaint = [this](const std::shared_ptr<SharedImage>& frame,
			                              const std::function<Eigen::AlignedBox3i()>& paint)
			{ m_algorithm->gate().paint(frame, paint); };
			handler->strokeFinished.connect(this,
											[this](int)
											{
												m_algorithm->gate().endStroke();
												// Closing the stroke decides the frame again. An
												// erasure may have removed the objects that held a
												// label, so the brush label is read anew.
												applyBrushLabel();
											});
			handler->wheelHandler = [this](bool up, int modifiers)
			{
				// Only Ctrl alone with the wheel changes the size; with other modifiers added the
				// comparison fails. The new size goes through the spin box, whose signal reaches
				// the painter by way of `onSetSize`.
				if (modifiers != GUI::ControlModifier)
					return GUI::EventResult();
				ui->spinBoxSize->setValue(ui->spinBoxSize->value() + (up ? 1 : -1));
				return GUI::EventResult::accepted();
			};
			m_brush = std::make_unique<GUI::TypedViewObject<GlCircle, LabelingManipulator>>(std::move(cursor),
																						   std::move(handler));
		}
		LabelingManipulator& brush = *m_brush->handler();
		// Cleared at the start of the phase, so that `stopDrawing` learns whether this phase
		// painted something. What was painted in earlier phases has been carried over into
		// `m_labelsModifiedSinceRun` by then.
		brush.setLabelsModified(false);
		applyBrushLabel();
		// The spin box holds a diameter and the painter wants a radius: a size of 7 gives 3.5
		// pixels.
		brush.painter.setRadiusPixels(float(ui->spinBoxSize->value() * 0.5));
		for (GUI::View* view : m_views)
			view->addObject(m_brush.get());
		resetStats();
		redraw();
	}

	// Sets the cursor colour and the painted label from the mode and the object label the gate
	// holds now: L inside, L + 1 outside, 0 for erasing or no tool. Callers must have made sure
	// that `m_brush` exists, as it is used unchecked.
	void InteractiveSegmentationController::applyBrushLabel()
	{
		const int L = objectLabel();
		const std::vector<Eigen::Vector3f>& colors = m_overlay->colors();
		auto colour = [&colors](int label)
		{
			// The table starts with label 1 at index 0. A label beyond its end is drawn in yellow
			// instead of reading past the table.
			return label >= 1 && label <= int(colors.size()) ? colors[size_t(label - 1)].cast<double>()
															  : Eigen::Vector3d(1.0, 1.0, 0.0);
		};
		Eigen::Vector3d rgb(1.0, 1.0, 0.0);
		int label = 0;
		if (m_drawingMode == 0)
			rgb = Eigen::Vector3d::Ones();
		else if (m_drawingMode == 1 || m_drawingMode == 2)
		{
			label = m_drawingMode == 1 ? L : L + 1;
			rgb = colour(label);
		}
		m_brush->object()->setColor(rgb);
		m_brush->handler()->setLabel(label);
	}

	// Called once a run, an accept, a Clear or a seed layout has rewritten the map. The brush's
	// undo step describes the labels before that and would put outdated voxels back.
	void InteractiveSegmentationController::dropUndo()
	{
		if (LabelingManipulator* brush = manipulator())
			brush->clearUndo();
	}

	void InteractiveSegmentationController::seedsReplaced()
	{
		dropUndo();
		hideAcceptButtons();
	}

	// Ends the drawing phase. `updateStatistics` allows a refresh of the statistics if something
	// was painted, and `prepare` readies the solver's data so that the next run has less to do. It
	// may be called with no tool on, and then it still prepares if asked.
	void InteractiveSegmentationController::stopDrawing(bool updateStatistics, bool prepare)
	{
		// Reset before the events are processed below, so that a Space key handled there no longer
		// finds an active tool.
		m_drawingMode = -1;
		ui->pushButtonDrawIn->setChecked(false);
		ui->pushButtonDrawOut->setChecked(false);
		ui->pushButtonErase->setChecked(false);
		m_statsStale = false;
		if (m_brush)
		{
			// The flag has to be read from the brush before it leaves the views, and it also
			// replaces whatever was marked stale earlier.
			m_statsStale = m_brush->handler()->labelsModified();
			removeBrush();
		}
		// The brush's flag covers one drawing phase and the statistics are refreshed (and their
		// flag cleared) right below: the seeds painted since the run are kept apart.
		m_labelsModifiedSinceRun = m_labelsModifiedSinceRun || m_statsStale;

		// A range from 0 to 0 shows a busy bar, the empty text leaves out the cancel button and a
		// minimum duration of 0 asks for the dialog at once. The event pass lets it appear before
		// the work below blocks the interface.
		QProgressDialog progress("Updating...", QString(), 0, 0, this);
		progress.setWindowTitle(InteractiveSegmentationPanel::title);
		progress.setMinimumDuration(0);
		QApplication::processEvents();
		if (prepare)
		{
			m_algorithm->prepareForComputation();
			// The estimate is renewed after the preparation, since the prepared data can change
			// it.
			onMemoryEstimationChange();
		}
		if (m_statsStale && updateStatistics)
			updateStats();
		progress.hide();
		redraw();
	}

	void InteractiveSegmentationController::onSetSize(int size)
	{
		if (LabelingManipulator* brush = manipulator())
			brush->painter.setRadiusPixels(float(size * 0.5));
	}

	void InteractiveSegmentationController::onSetTransparency(int val)
	{
		ui->labelTransparency->setText(QString::number(val));
		m_overlay->setOpacity(val / 100.0);
		redraw();
	}

	void InteractiveSegmentationController::onSetBrushAdaptiveness(int val)
	{
		ui->labelAdaptiveness->setText(QString::number(val));
		if (LabelingManipulator* brush = manipulator())
			brush->painter.setAdaptiveness(float(val / 100.0));
		redraw();
	}

	void InteractiveSegmentationController::onToggleAvoidOtherLabels(bool flag)
	{
		if (LabelingManipulator* brush = manipulator())
			for (int v = 1; v <= 255; ++v)
				brush->painter.setPreserveLabel(uint8_t(v), flag);
		redraw();
	}

	// Serves both the button and Ctrl+Z. The gate calls the brush's own undo in the middle of its
	// work, after taking in other tools' edits, and may decide on another object label, hence the
	// new brush label.
	void InteractiveSegmentationController::onUndo()
	{
		if (LabelingManipulator* brush = manipulator(); brush && brush->isUndoAvailable())
		{
			m_algorithm->gate().undo([brush] { brush->undo(); });
			applyBrushLabel();
		}
		redraw();
	}

	void InteractiveSegmentationController::onClear()
	{
		if (Dialogs::get().question(this, InteractiveSegmentationPanel::title, "Do you really want to clear the labels ?") ==
			Dialogs::No)
			return;
		stopDrawing(true, true);
		// The frame the set holds now; the gate writes into none off the image's grid.
		labelFrame();
		// The undo step and the offered result are dropped only when the frame was really emptied.
		// A refused Clear leaves both as they were, because the labels they belong to are still
		// there.
		if (m_algorithm->gate().clear(m_labelSet->focusedIndex()))
		{
			dropUndo();
			hideAcceptButtons();
		}
		redraw();
	}

	// Runs the segmentation on the seeds of the focused frame. First comes the gate's decision,
	// then the check that both kinds of seeds exist, then preparation and solving. `stopDraw`
	// false leaves the current tool on.
	void InteractiveSegmentationController::onRunSeg(bool stopDraw)
	{
		if (stopDraw)
			stopDrawing(true, true);
		redraw();
		// A run that produces no result offers none to accept and says why.
		const RunMessages messages;
		// A refused frame, or one the host replaced by a frame that is no label frame on the
		// image's grid, shows no result to accept.
		const auto* labels = m_labelSet ? dynamic_cast<const TypedImage<uint8_t>*>(m_labelSet->mem(-1)) : nullptr;
		const bool allowed = m_algorithm->objectLabelLeft();
		if (!allowed || !labels)
		{
			const char* noFrame = "The label map has no unsigned 8-bit frame to segment";
			if (allowed)
				QV_LOG(Log::Error, "", noFrame);
			// When the gate refused, the reason comes from the messages logged since `messages`
			// was created, which is why that object has to exist before `objectLabelLeft` is
			// asked.
			runFailed(allowed ? noFrame : messages.failure(m_algorithm->status()));
			if (m_brush)
				applyBrushLabel();
			return;
		}
		if (m_brush)
			applyBrushLabel();
		// Read after the decision, which may have moved the label. With L = 3 the loop below looks
		// for 3 and 4, so seeds of an object accepted earlier do not count.
		const int L = objectLabel();
		bool object = false, background = false;
		const uint8_t* p = labels->pointer();
		for (size_t k = 0, n = labels->elementCount(); k < n && !(object && background); ++k)
		{
			object = object || p[k] == L;
			background = background || p[k] == L + 1;
		}
		if (!object || !background)
		{
			const char* missing = "You must define both inside and outside labels before refining the segmentation.";
			QV_LOG(Log::Warning, "", missing);
			runFailed(missing);
			return;
		}
		// A higher slider position gives a lower minimum level: with 5 levels, position 3 gives
		// level 3 and position 5 gives level 1.
		m_algorithm->settings.minLevel = m_algorithm->settings.numLevels - ui->sliderResolution->value() + 1;
		m_algorithm->prepareForComputation();
		m_algorithm->run();
		dropUndo();
		m_statsStale = true;
		updateStats();
		m_statsStale = false;
		// The map and the result agree again, so an accept does not ask for another run. The
		// brush's own flag is cleared as well, or the next `stopDrawing` would report the old
		// strokes as new.
		m_labelsModifiedSinceRun = false;
		if (LabelingManipulator* brush = manipulator())
			brush->setLabelsModified(false);
		if (m_algorithm->status() != Algorithm::Success)
			runFailed(messages.failure(m_algorithm->status()));
		else
		{
			// A message from an earlier failed run would otherwise stay beside the new result.
			ui->labelRunStatus->clear();
			ui->labelRunStatus->hide();
			ui->pushButtonAccept->show();
			if (m_multipleLabels)
				ui->pushButtonAcceptContinue->show();
		}
		redraw();
	}

	void InteractiveSegmentationController::runFailed(const std::string& why)
	{
		hideAcceptButtons();
		ui->labelRunStatus->setText(QString::fromStdString(why));
		ui->labelRunStatus->show();
	}

	// With `convertLabels` false the map is left alone: the method then ends drawing, offers a new
	// run for changed seeds and refreshes the statistics, which is what the annotation export
	// needs.
	void InteractiveSegmentationController::onAcceptSeg(bool convertLabels)
	{
		stopDrawing(true, true);
		if (m_algorithm->status() == Algorithm::Error)
			return;
		// Only a result on the map can be out of date.
		if (m_labelsModifiedSinceRun && !ui->pushButtonAccept->isHidden() &&
			Dialogs::get().question(this, InteractiveSegmentationPanel::title,
									"Labels have been modified since the last algorithm run. Do you want to run it again ?") ==
				Dialogs::Yes)
		{
			// The new result is shown but not accepted, so that the user can look at it first.
			// `m_accepted` keeps its value and the Accept button is visible again after a
			// successful run, and `onAcceptSegAndContinue` tests both.
			onRunSeg(true);
			return;
		}
		if (convertLabels)
		{
			// A frame refused now takes nothing; its result is no longer offered.
			m_accepted = m_algorithm->acceptSegmentation();
			dropUndo();
			hideAcceptButtons();
			m_statsStale = true;
		}
		updateStats();
		m_statsStale = false;
		redraw();
	}

	void InteractiveSegmentationController::onAcceptSegAndContinue()
	{
		// Only an accepted result moves on to the next object; a refused or re-run one keeps the
		// background seeds and the object label as they are.
		const bool pending = ui->pushButtonAccept->isVisible() || !ui->pushButtonAccept->isHidden();
		// Cleared beforehand because `onAcceptSeg` can return before it sets the flag, after an
		// error or a new run, and an old true would then move on to the next object.
		m_accepted = false;
		onAcceptSeg(true);
		// Goes on only if a result was waiting, the gate accepted it and no new result is on offer
		// now.
		if (!pending || !m_accepted || !ui->pushButtonAccept->isHidden())
			return;
		// The accepted object joins the kept ones and its background seeds go; once no object
		// label is left above it, the frame is refused as a fresh panel would refuse it.
		m_algorithm->gate().completeObject();
		if (m_brush)
			applyBrushLabel();
		redraw();
	}

	void InteractiveSegmentationController::resetStats()
	{
		ui->labelIntensities->setText("N/A");
		ui->labelIntensities2->setText("N/A");
		ui->labelSurface->setText("N/A");
		ui->labelComputationSize->setText("N/A");
	}

	void InteractiveSegmentationController::onChangeStats()
	{
		m_statsStale = true;
		updateStats();
	}

	// Does its work only when the figures are stale and their group box is checked. Hidden
	// statistics cost nothing, and a caller that wants a refresh sets `m_statsStale` first.
	void InteractiveSegmentationController::updateStats()
	{
		if (!m_statsStale || !ui->groupBoxShowStatistics->isChecked())
			return;
		const SharedImage* frame = labelFrame();
		std::vector<std::vector<double>> stats = m_algorithm->getStatistics(frame);
		if (stats.empty())
		{
			resetStats();
			return;
		}
		// With statistics for one label only, a row of zeros of the same length stands in for the
		// second, so the choice in the combo box finds a row and shows a size of 0.
		if (stats.size() == 1)
			stats.emplace_back(stats[0].size(), 0.0);
		// The combo box reports -1 when nothing is selected, and the clamp turns that into the
		// first row.
		std::vector<double> v = stats[size_t(std::clamp(ui->comboBox_stats->currentIndex(), 0, 1))];
		// Keeps two decimals: 3.14159 becomes 314.159, plus 0.5 is 314.659, cut to 314 and divided
		// to 3.14.
		for (double& x : v)
			x = std::trunc(100.0 * x + 0.5) / 100.0;
		const double s = v.empty() ? 0.0 : v[0];
		const bool volume = frame && frame->descriptor().dimension() == 3;
		// Above 10000 the unit changes to centimetres: 25000 mm³ is shown as 25 cm³ (divided by
		// 1000) and 25000 mm² as 250 cm² (divided by 100). Exactly 10000 stays in millimetres.
		QString size;
		if (volume)
			size = s > 10000 ? QString("%1 cm³").arg(InteractiveSegmentationPanel::number(s / 1000))
							 : QString("%1 mm³").arg(InteractiveSegmentationPanel::number(s));
		else
			size = s > 10000 ? QString("%1 cm²").arg(InteractiveSegmentationPanel::number(s / 100))
							 : QString("%1 mm²").arg(InteractiveSegmentationPanel::number(s));
		ui->labelSurface->setText(size);
		ui->labelIntensities->setText("N/A");
		ui->labelIntensities2->setText("N/A");
		// An empty label has no meaningful mean or extremes, so its intensities stay at "N/A". The
		// length test protects the access to `v[4]`.
		if (s > 0 && v.size() >= 5)
		{
			ui->labelIntensities->setText(QString("Mean: %1  / S. Dev.: %2")
											  .arg(InteractiveSegmentationPanel::number(v[1]), InteractiveSegmentationPanel::number(v[2])));
			ui->labelIntensities2->setText(QString("Minimum: %1  /  Maximum:  %2")
											   .arg(InteractiveSegmentationPanel::number(v[3]), InteractiveSegmentationPanel::number(v[4])));
		}
		m_statsStale = false;
	}

	void InteractiveSegmentationController::onAdaptivenessChange(int value)
	{
		m_algorithm->settings.adaptiveness = double(value);
	}

	void InteractiveSegmentationController::onSmoothnessChange(int value) { ui->labelSmoothness->setText(QString::number(value)); }

	void InteractiveSegmentationController::onResolutionChange(int)
	{
		ui->labelResolution->setText(QString::number(getExportResolutionSetting(), 'f', 2) + " mm");
	}

	void InteractiveSegmentationController::onSuperpixelsChange(int)
	{
		ui->labelSuperpixels->setText(QString::number(getSuperpixelsSetting()));
	}

	void InteractiveSegmentationController::onMemoryEstimationChange()
	{
		// The estimate is asked for the minimum level a run would use at the current slider
		// position, by the same formula as in `onRunSeg`. An estimate of 0 is shown as "N/A".
		const uint64_t b =
			m_algorithm->memoryEstimation(m_algorithm->settings.numLevels - ui->sliderResolution->value() + 1);
		QString size = "N/A";
		if (b > 0 && b < 1001)
			size = "~" + QString::number(double(b), 'f', 0) + " B";
		else if (b >= 1001 && b < 1001000)
			size = "~" + QString::number(double(b / 1000), 'f', 0) + " KB";
		else if (b >= 1001000)
		{
			// The integer division drops the odd bytes first: 2600000 gives 2.6 and "~3 MB", and
			// 1500000000 gives 1500 and, being above 1000, "~1.5 GB".
			const double m = double(b / 1000) / 1000.0;
			size = m > 1000 ? "~" + QString::number(m / 1000, 'f', 1) + " GB" : "~" + QString::number(m, 'f', 0) + " MB";
		}
		ui->labelComputationSize->setText(size);
	}

	void InteractiveSegmentationController::removeDrawnAnnotations()
	{
		AnnotationModel* model = mainWindow() ? mainWindow()->annotationModel() : nullptr;
		// Goes over the addresses of the two members so that both are set to null, even without a
		// model to remove them from. A pointer left behind would refer to an annotation the model
		// no longer holds.
		for (InteractiveObject** annotation : {&m_contour, &m_diagonal})
		{
			if (*annotation && model)
				model->remove(*annotation, true);
			*annotation = nullptr;
		}
	}

	void InteractiveSegmentationController::onDrawContour()
	{
		DisplayWidgetMulti* views = display();
		AnnotationModel* model = mainWindow() ? mainWindow()->annotationModel() : nullptr;
		if (!views || !model || views->dataViews(m_algorithm->image()).empty())
		{
			const QString message = "Cannot add annotation to data set. Selected data set is not displayed in any views";
			Dialogs::get().information(this, "Add annotation", message);
			QV_LOG(Log::Warning, "", message.toStdString());
			return;
		}
		// The panel works with one drawn shape at a time, so the former contour or diagonal goes
		// before a new one is created.
		removeDrawnAnnotations();
		ui->pushButtonRemoveContour->setEnabled(false);
		ui->pushButtonConvertContour->setEnabled(false);
		redraw();

		GlPointBasedAnnotation* shape = nullptr;
		if (isVolume())
			shape = new GlLine();
		else
			shape = new GlPolyLine(std::vector<Eigen::Vector3d>{});
		shape->setName(isVolume() ? "Diagonal" : "Contour");
		Manipulator* manipulator = model->createDefaultManipulator(shape);
		// The shape starts without usable points, and the Create mode lets the user place them in
		// the view.
		if (auto* points = dynamic_cast<PointBasedAnnotationManipulator*>(manipulator))
			points->setInteractionMode(PointBasedAnnotationManipulator::Create);
		auto* annotation = new InteractiveObject(shape, manipulator, true);
		(isVolume() ? m_diagonal : m_contour) = annotation;
		model->add(annotation, m_algorithm->image(), -1);

		// Convert is enabled before a point has been placed, so `onConvertContour` has to check
		// for itself whether the contour has enough of them.
		ui->pushButtonConvertContour->setEnabled(true);
		ui->pushButtonRemoveContour->setEnabled(true);
		hideAcceptButtons();
		redraw();
	}

	void InteractiveSegmentationController::onRemoveContour()
	{
		removeDrawnAnnotations();
		ui->pushButtonRemoveContour->setEnabled(false);
		ui->pushButtonConvertContour->setEnabled(false);
		redraw();
	}

	void InteractiveSegmentationController::onConvertContour()
	{
		// A refused frame keeps its labels and the drawn contour, for a conversion once it is cleared.
		if ((!m_contour && !m_diagonal) || !m_algorithm->seedsAllowed())
			return;
		if (isVolume())
		{
			if (auto* line = m_diagonal ? dynamic_cast<GlPointBasedAnnotation*>(m_diagonal->glObject()) : nullptr)
				m_algorithm->convertDiameterToLabels3D(line->points(), labelFrame());
		}
		else if (auto* polyline = m_contour ? dynamic_cast<GlPointBasedAnnotation*>(m_contour->glObject()) : nullptr)
		{
			// The band left unlabelled around the contour scales with the drawing: it is a fifth
			// of the shorter side of the bounding box in x and y. A contour 100 mm wide and 60 mm
			// high gives 60 / 5 = 12 mm.
			const std::vector<Eigen::Vector3d>& points = polyline->points();
			// A contour needs at least two points; fewer give no extent to derive a band from.
			if (points.size() >= 2)
			{
				Eigen::Vector3d lo = points.front(), hi = points.front();
				for (const Eigen::Vector3d& p : points)
				{
					lo = lo.cwiseMin(p);
					hi = hi.cwiseMax(p);
				}
				const double width = std::min(hi.x() - lo.x(), hi.y() - lo.y()) / 5.0;
				m_algorithm->convertContourToLabels2D(points, labelFrame(), width);
			}
		}
		seedsReplaced();
		onRemoveContour();
		m_statsStale = true;
		updateStats();
		redraw();
	}

	void InteractiveSegmentationController::onRandomForestSelect()
	{
		QSettings settings;
		const QString folder = settings.value(InteractiveSegmentationPanel::configPathKey).toString();
		const QString path = Dialogs::get().openFileName(this, "Set configuration path", folder, "All Files (*)");
		if (path.isEmpty())
			return;
		// Stores the folder and not the file, so the next dialog opens where the last
		// configuration was chosen.
		settings.setValue(InteractiveSegmentationPanel::configPathKey, QFileInfo(path).absolutePath());
		ui->lineEditPredictionConfig->setText(path);
	}

	void InteractiveSegmentationController::onInitFromPrediction()
	{
		const std::string path = ui->lineEditPredictionConfig->text().toUtf8().toStdString();
		if (path.empty())
			return;
		// Voxels with a probability of at least 0.5 count as object. When this fails the label
		// frame is unchanged, so the brush's undo step and an offered result are kept.
		if (m_algorithm->initFromPrediction(path, ui->spinBoxInMargin->value(), ui->spinBoxOutMargin->value(), 0.5f))
		{
			seedsReplaced();
			m_algorithm->prepareForComputation();
			onMemoryEstimationChange();
		}
		else
			QV_LOG(Log::Error, "", "Could not initialize the segmentation");
		redraw();
	}

	// Offers what can serve as a start: meshes of the data model for a volume, polylines and
	// splines for a 2D image. The menu only collects the names; the dialog returns an index into
	// them, and the object is looked up by name afterwards.
	void InteractiveSegmentationController::onInitFromSegmentation()
	{
		QMenu menu(this);
		if (isVolume())
		{
			if (DataModel* model = dataModel())
			{
				const DataList all = model->getAll();
				for (int i = 0; i < all.size(); ++i)
					if (auto* mesh = dynamic_cast<Mesh*>(all.get(i)))
						menu.addAction(QString::fromStdString(mesh->name()));
			}
		}
		else if (AnnotationModel* model = mainWindow() ? mainWindow()->annotationModel() : nullptr)
		{
			for (InteractiveObject* annotation : model->getAll())
				if (dynamic_cast<GlPolyLine*>(annotation->glObject()) || dynamic_cast<GlSpline*>(annotation->glObject()))
					menu.addAction(QString::fromStdString(annotation->glObject()->name()));
		}
		if (menu.actions().isEmpty())
			menu.addAction("<None available>");
		QStringList entries;
		for (QAction* action : menu.actions())
			entries << action->text();
		const int chosen = Dialogs::get().chooseFromMenu(this, entries);
		// The index is negative when nothing was chosen.
		if (chosen >= 0 && chosen < menu.actions().size())
			initFromSegmentation(menu.actions()[chosen]);
	}

	void InteractiveSegmentationController::initFromSegmentation(QAction* action)
	{
		if (!action || !m_algorithm->seedsAllowed())
			return;
		const std::string name = action->text().toUtf8().toStdString();
		if (SharedImage* frame = labelFrame(); frame && frame->descriptor().dimension() == 3)
		{
			const Mesh* found = nullptr;
			if (DataModel* model = dataModel())
			{
				// The data list is searched anew by name, as the menu entry carries no pointer. If
				// several meshes share a name, the first one in the list is used.
				const DataList all = model->getAll();
				for (int i = 0; i < all.size() && !found; ++i)
					if (auto* mesh = dynamic_cast<Mesh*>(all.get(i)); mesh && mesh->name() == name)
						found = mesh;
			}
			if (m_algorithm->initFromSegmentation(found, ui->doubleSpinBoxNarrowBand->value()))
			{
				seedsReplaced();
				m_algorithm->prepareForComputation();
				onMemoryEstimationChange();
				QV_LOG(Log::Results, "", "Initialized from " + name);
			}
		}
		else if (AnnotationModel* model = mainWindow() ? mainWindow()->annotationModel() : nullptr)
		{
			for (InteractiveObject* annotation : model->getAll())
			{
				GlObject* object = annotation->glObject();
				auto* points = dynamic_cast<GlPointBasedAnnotation*>(object);
				// The name alone does not decide, because another kind of annotation may carry the
				// same one; it has to be a polyline or a spline, as in the menu. The first match
				// is converted and ends the search.
				if (!points || object->name() != name ||
					!(dynamic_cast<GlPolyLine*>(object) || dynamic_cast<GlSpline*>(object)))
					continue;
				m_algorithm->convertContourToLabels2D(points->points(), labelFrame(), ui->doubleSpinBoxNarrowBand->value());
				seedsReplaced();
				m_algorithm->prepareForComputation();
				onMemoryEstimationChange();
				break;
			}
		}
		redraw();
	}

	void InteractiveSegmentationController::onExportLabelMap()
	{
		if (!ui->pushButtonAccept->isHidden())
		{
			const Dialogs::Answer answer = Dialogs::get().question(
				this, InteractiveSegmentationPanel::title,
				"A segmentation has been run but not accepted. Do you want to accept it before the exportation ?\n"
				"(Important: If you accept the segmentation, the manual seeds will be lost)",
				true);
			// Cancel stops the export, No exports the map as it stands without accepting, and Yes
			// accepts first.
			if (answer == Dialogs::Cancel)
				return;
			if (answer == Dialogs::Yes)
				onAcceptSeg(true);
		}
		if (m_labelsGiven)
		{
			QV_LOG(Log::Warning, "", "The label map is already in the data list.");
			return;
		}
		DataModel* model = dataModel();
		if (!model || !m_labelSet)
			return;
		// The frames are collected in a separate set that reaches the data model only at the end.
		// If memory runs out halfway, nothing incomplete is added.
		auto exported = std::make_unique<SharedImageSet>();
		for (int i = 0; i < m_labelSet->size(); ++i)
		{
			// A copy, because the marks are removed from it below while the panel goes on working
			// with its own frame.
			std::shared_ptr<SharedImage> frame(m_labelSet->get(i)->clone());
			if (!frame)
			{
				QV_LOG(Log::Error, "", "Not enough memory to export the label map");
				return;
			}
			// Voxels still holding the tentative mark 255 were not accepted, so they are exported
			// as unlabelled.
			if (auto* labels = dynamic_cast<TypedImage<uint8_t>*>(frame->mem()))
				std::replace(labels->pointer(), labels->pointer() + labels->elementCount(), uint8_t(255), uint8_t(0));
			// The CPU values were edited directly, so the image has to be told that its CPU side
			// changed.
			frame->setDirtyMem();
			exported->add(frame, m_labelSet->matrix(i));
		}
		// The copy is a label map like its source, so the host treats it as one.
		exported->setModality(Data::LABEL);
		model->add(std::move(exported), tr("Labels").toUtf8().toStdString(), nullptr);
	}

	void InteractiveSegmentationController::onExportAnnotation()
	{
		if (!ui->pushButtonAccept->isHidden())
			onAcceptSeg(false);
		if (!m_labelSet || !m_labelSet->get(-1))
			return;
		Progress::Task task(mainWindow() ? mainWindow()->progress() : nullptr, 100, "Exporting as annotation...");
		task.setCurrentStep(10);
		AnnotationModel* annotations = mainWindow() ? mainWindow()->annotationModel() : nullptr;
		const double smoothness = double(ui->horizontalSliderSmoothness->value());
		const bool closed = ui->checkBoxCloseAnnotation->isChecked();
		// In 2D the drawn contour is removed first, so that it does not lie on top of the result,
		// and then each extracted contour becomes a spline of its own. In 3D the result is one
		// mesh.
		if (!isVolume())
		{
			onRemoveContour();
			const auto contours = m_algorithm->extractSegmentation2D(smoothness, getExportResolutionSetting(), closed);
			for (const auto& contour : contours)
			{
				if (!annotations)
					break;
				auto* spline = new GlSpline();
				spline->setPoints(contour);
				spline->setName("Contour");
				spline->setClosed(closed);
				annotations->add(new InteractiveObject(spline, annotations->createDefaultManipulator(spline), true),
								 m_algorithm->image(), -1);
			}
		}
		else
		{
			std::unique_ptr<Mesh> mesh = m_algorithm->extractSegmentation3D(smoothness, getExportResolutionSetting(), closed);
			task.setCurrentStep(80);
			if (!mesh)
				QV_LOG(Log::Error, "", "Error in the mesh generation");
			else
			{
				// A negative volume is not reported; the mesh is added to the data all the same.
				const double volume = mesh->volume();
				if (volume >= 0)
					QV_LOG(Log::Results, "", text("Volume of the mesh: ", volume, "mm³"));
				// Copied before the mesh is moved into the data model, since `mesh` is empty after
				// the move. The annotation is thus built on its own vertices and faces,
				// independent of the mesh in the data list.
				auto shown = std::make_shared<Mesh>(mesh->vertices(), mesh->faces());
				if (DataModel* model = dataModel())
					model->add(std::move(mesh), "", nullptr);
				if (annotations)
				{
					GlMesh* glMesh = SegmentationAnnotations::segmentationMesh(shown).release();
					annotations->add(new InteractiveObject(glMesh, annotations->createDefaultManipulator(glMesh), true),
									 m_algorithm->image(), -1);
				}
			}
		}
		redraw();
	}
}
