/*
 * Builds the controls of the segmentation panel in code, with their start values, ranges and grid
 * positions. Small helpers create a label, slider, button, spin box or page, and setupUi stores
 * the results in the public pointers of the form class. Those pointers have no initial values, so
 * setupUi must run before anything reads them. Each widget gets a Qt parent, so the panel deletes
 * them all and the form class frees nothing. No signal is connected here: the controls do nothing
 * until other code wires them, and linked controls and value labels agree at first only because
 * their start values are written to match.
 */
#include "interactive/InteractiveSegmentationForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
	// The alignment is set only for right-aligned captions; the others keep Qt's default. The
	// object name lets findChild and style sheets reach the label, so it is kept equal to the
	// member's name.
	QLabel* formLabel(const char* name, const QString& text, QWidget* parent, bool right = false)
	{
		auto* label = new QLabel(text, parent);
		label->setObjectName(name);
		if (right)
			label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
		return label;
	}

	QSlider* formSlider(const char* name, int minimum, int maximum, int value, QWidget* parent)
	{
		auto* slider = new QSlider(Qt::Horizontal, parent);
		slider->setObjectName(name);
		// The range has to come before the value: setValue clamps to the current range, and a new
		// QSlider spans 0 to 99. With the two calls swapped, a start value of 120 in a range of 1
		// to 150 would end as 99.
		slider->setRange(minimum, maximum);
		slider->setValue(value);
		return slider;
	}

	QPushButton* formButton(const char* name, const QString& text, QWidget* parent, bool checkable = false)
	{
		auto* button = new QPushButton(text, parent);
		button->setObjectName(name);
		// A checkable button stays down after a click and so can show a mode; the others fire once
		// and spring back.
		button->setCheckable(checkable);
		return button;
	}

	QSpinBox* formSpinBox(const char* name, int minimum, int maximum, int value, QWidget* parent)
	{
		auto* box = new QSpinBox(parent);
		box->setObjectName(name);
		// As with the sliders, the range comes first. A new QSpinBox stops at 99, so without this
		// call a brush size limit of 999 could not be reached.
		box->setRange(minimum, maximum);
		box->setValue(value);
		return box;
	}

	// The page comes back without a layout. The caller installs one by passing the page to the
	// layout's constructor, which also makes the page the layout's owner, so a local pointer to it
	// is enough.
	QWidget* formPage(const char* name, QWidget* parent)
	{
		auto* page = new QWidget(parent);
		page->setObjectName(name);
		return page;
	}
}

// Call it once for each panel, before connecting signals or reading a member. Each section follows
// the same order: page, layout, widgets, placement. Of all the sections only the statistics group
// is put into mainLayout; the pages are left as children of the panel with no position, and
// placing one in another container later moves its ownership there.
void Ui_InteractiveSegmentationController::setupUi(QWidget* panel)
{
	panel->setObjectName("InteractiveSegmentationController");
	panel->setWindowTitle("InteractiveSegmentationController");
	panel->resize(418, 986);
	mainLayout = new QVBoxLayout(panel);
	mainLayout->setObjectName("mainLayout");
	mainLayout->setContentsMargins(0, 0, 0, 0);

	widget_paint = formPage("widget_paint", panel);
	auto* paint = new QGridLayout(widget_paint);
	label_2 = formLabel("label_2", "Brush Size", widget_paint, true);
	spinBoxSize = formSpinBox("spinBoxSize", 1, 999, 20, widget_paint);
	label_7 = formLabel("label_7", "Adaptive Brush", widget_paint, true);
	horizontalSliderBrushAdaptiveness = formSlider("horizontalSliderBrushAdaptiveness", 0, 100, 0, widget_paint);
	labelAdaptiveness = formLabel("labelAdaptiveness", "0", widget_paint);
	// The floor of 20 pixels keeps the column from shrinking around a one-digit text, so the
	// slider beside it does not change length when a second digit appears.
	labelAdaptiveness->setMinimumWidth(20);
	label_3 = formLabel("label_3", "Transparency", widget_paint, true);
	horizontalSliderTransparency = formSlider("horizontalSliderTransparency", 0, 100, 0, widget_paint);
	labelTransparency = formLabel("labelTransparency", "0", widget_paint);
	labelTransparency->setMinimumWidth(20);
	checkBoxAvoidOtherLabels = new QCheckBox("Avoid Other Labels", widget_paint);
	checkBoxAvoidOtherLabels->setObjectName("checkBoxAvoidOtherLabels");
	// The three mode buttons are checkable but share no exclusive group: checking one does not
	// release the others. The code that switches the drawing mode has to set all three.
	pushButtonDrawIn = formButton("pushButtonDrawIn", "Paint Object", widget_paint, true);
	pushButtonDrawOut = formButton("pushButtonDrawOut", "Paint Background", widget_paint, true);
	pushButtonErase = formButton("pushButtonErase", "Erase", widget_paint, true);
	pushButtonUndo = formButton("pushButtonUndo", "Undo", widget_paint);
	pushButtonClear = formButton("pushButtonClear", "Clear", widget_paint);
	paint->addWidget(label_2, 0, 0);
	// Rows 0 to 2 use three columns: caption, control, value. The brush size shows its own value,
	// so it spans columns 1 and 2 and ends level with the value labels below.
	paint->addWidget(spinBoxSize, 0, 1, 1, 2);
	paint->addWidget(label_7, 1, 0);
	paint->addWidget(horizontalSliderBrushAdaptiveness, 1, 1);
	paint->addWidget(labelAdaptiveness, 1, 2);
	paint->addWidget(label_3, 2, 0);
	paint->addWidget(horizontalSliderTransparency, 2, 1);
	paint->addWidget(labelTransparency, 2, 2);
	paint->addWidget(checkBoxAvoidOtherLabels, 3, 0, 1, 3);
	// The buttons sit in a nested row so that their widths do not follow the three grid columns
	// above. The row is made without a parent, and addLayout hands it to the grid.
	auto* modes = new QHBoxLayout();
	modes->addWidget(pushButtonDrawIn);
	modes->addWidget(pushButtonDrawOut);
	modes->addWidget(pushButtonErase);
	paint->addLayout(modes, 4, 0, 1, 3);
	auto* edits = new QHBoxLayout();
	edits->addWidget(pushButtonUndo);
	edits->addWidget(pushButtonClear);
	paint->addLayout(edits, 5, 0, 1, 3);

	widget_draw = formPage("widget_draw", panel);
	auto* draw = new QVBoxLayout(widget_draw);
	pushButtonContour = formButton("pushButtonContour", "Draw Contour", widget_draw);
	pushButtonRemoveContour = formButton("pushButtonRemoveContour", "Remove Contour", widget_draw);
	pushButtonConvertContour = formButton("pushButtonConvertContour", "Convert To Label Estimates", widget_draw);
	draw->addWidget(pushButtonContour);
	draw->addWidget(pushButtonRemoveContour);
	draw->addWidget(pushButtonConvertContour);

	widget_refine = formPage("widget_refine", panel);
	auto* refine = new QGridLayout(widget_refine);
	pushButtonRefine = formButton("pushButtonRefine", "Initialize from Existing Segmentation", widget_refine);
	label_13 = formLabel("label_13", "Narrow Band Width (mm)", widget_refine);
	doubleSpinBoxNarrowBand = new QDoubleSpinBox(widget_refine);
	doubleSpinBoxNarrowBand->setObjectName("doubleSpinBoxNarrowBand");
	// No range is set, so Qt's default of 0.00 to 99.99 with two decimals applies: zero can be
	// entered, and a reader of this value has to expect it.
	doubleSpinBoxNarrowBand->setValue(1.0);
	refine->addWidget(pushButtonRefine, 0, 0, 1, 2);
	refine->addWidget(label_13, 1, 0);
	refine->addWidget(doubleSpinBoxNarrowBand, 1, 1);

	widget_predict = formPage("widget_predict", panel);
	auto* predict = new QGridLayout(widget_predict);
	label_9 = formLabel("label_9", "Configuration File", widget_predict);
	lineEditPredictionConfig = new QLineEdit(widget_predict);
	lineEditPredictionConfig->setObjectName("lineEditPredictionConfig");
	toolButtonRandomForest = new QToolButton(widget_predict);
	toolButtonRandomForest->setObjectName("toolButtonRandomForest");
	toolButtonRandomForest->setText("...");
	label_12 = formLabel("label_12", "Margins (pix)", widget_predict);
	label_10 = formLabel("label_10", "Inside", widget_predict, true);
	label_11 = formLabel("label_11", "Outside", widget_predict, true);
	// Both margins are whole pixels from 0 to 99, and 0 is a valid entry.
	spinBoxInMargin = formSpinBox("spinBoxInMargin", 0, 99, 10, widget_predict);
	spinBoxOutMargin = formSpinBox("spinBoxOutMargin", 0, 99, 10, widget_predict);
	pushButtonPredict = formButton("pushButtonPredict", "Initialize from Prediction", widget_predict);
	predict->addWidget(label_9, 0, 0);
	// The page has five columns, set by the margin row: title, caption, box, caption, box. The
	// path field therefore spans columns 1 to 3, which leaves column 4 for the browse button, and
	// the button in row 2 spans all five.
	predict->addWidget(lineEditPredictionConfig, 0, 1, 1, 3);
	predict->addWidget(toolButtonRandomForest, 0, 4);
	predict->addWidget(label_12, 1, 0);
	predict->addWidget(label_10, 1, 1);
	predict->addWidget(spinBoxInMargin, 1, 2);
	predict->addWidget(label_11, 1, 3);
	predict->addWidget(spinBoxOutMargin, 1, 4);
	predict->addWidget(pushButtonPredict, 2, 0, 1, 5);

	widget_Analysis = formPage("widget_Analysis", panel);
	auto* analysis = new QGridLayout(widget_Analysis);
	pushButtonRunSeg = formButton("pushButtonRunSeg", "Run Segmentation", widget_Analysis);
	pushButtonAccept = formButton("pushButtonAccept", "Accept Segmentation", widget_Analysis);
	// The doubled ampersand shows as a single one; a lone ampersand would be taken as a keyboard
	// shortcut marker and vanish from the text.
	pushButtonAcceptContinue = formButton("pushButtonAcceptContinue", "Accept && Segment New Object", widget_Analysis);
	analysis->addWidget(pushButtonRunSeg, 0, 0, 1, 2);
	analysis->addWidget(pushButtonAccept, 1, 0);
	analysis->addWidget(pushButtonAcceptContinue, 1, 1);
	labelRunStatus = formLabel("labelRunStatus", QString(), widget_Analysis);
	// Wrapping lets a long reason grow downwards instead of widening the panel.
	labelRunStatus->setWordWrap(true);
	// An explicit hide survives the showing of the page: the label appears only when it is shown
	// itself. Until then row 2 takes no height for it.
	labelRunStatus->hide();
	analysis->addWidget(labelRunStatus, 2, 0, 1, 2);
	// The parameters have a page of their own inside the analysis page, so they move with it but
	// can be hidden or disabled as one block.
	SegmentationParametersWidget = formPage("SegmentationParametersWidget", widget_Analysis);
	auto* parameters = new QGridLayout(SegmentationParametersWidget);
	label_6 = formLabel("label_6", "Adaptiveness", SegmentationParametersWidget);
	horizontalSliderAdaptiveness = formSlider("horizontalSliderAdaptiveness", 1, 150, 50, SegmentationParametersWidget);
	horizontalSliderAdaptiveness->setPageStep(10);
	// Slider and spin box describe one setting and must keep the same range and start value. If
	// the box stopped at 100, a slider value of 120 passed to it would be cut to 100.
	spinBoxAdaptiveness = formSpinBox("spinBoxAdaptiveness", 1, 150, 50, SegmentationParametersWidget);
	// The suffix is for display only: value() still returns the whole number, 50 for "50%".
	spinBoxAdaptiveness->setSuffix("%");
	label = formLabel("label", "Resolution", SegmentationParametersWidget);
	// Four positions, 1 to 4, with one tick for each through the interval of 1 below.
	sliderResolution = formSlider("sliderResolution", 1, 4, 1, SegmentationParametersWidget);
	sliderResolution->setTickPosition(QSlider::TicksBelow);
	sliderResolution->setTickInterval(1);
	labelComputationSize = formLabel("labelComputationSize", "~100MB", SegmentationParametersWidget);
	// This replaces the default left alignment. The minimum width below holds for the whole third
	// column, which the spin box above and the superpixel count share.
	labelComputationSize->setAlignment(Qt::AlignCenter);
	labelComputationSize->setMinimumWidth(50);
	labelFormSuperpixels = formLabel("labelFormSuperpixels", "Superpixels", SegmentationParametersWidget);
	horizontalSliderSuperpixels = formSlider("horizontalSliderSuperpixels", 0, 100, 0, SegmentationParametersWidget);
	labelSuperpixels = formLabel("labelSuperpixels", "0", SegmentationParametersWidget);
	parameters->addWidget(label_6, 0, 0);
	parameters->addWidget(horizontalSliderAdaptiveness, 0, 1);
	parameters->addWidget(spinBoxAdaptiveness, 0, 2);
	parameters->addWidget(label, 1, 0);
	parameters->addWidget(sliderResolution, 1, 1);
	parameters->addWidget(labelComputationSize, 1, 2);
	parameters->addWidget(labelFormSuperpixels, 2, 0);
	parameters->addWidget(horizontalSliderSuperpixels, 2, 1);
	parameters->addWidget(labelSuperpixels, 2, 2);
	analysis->addWidget(SegmentationParametersWidget, 3, 0, 1, 2);

	widget_Export = formPage("widget_Export", panel);
	auto* exports = new QGridLayout(widget_Export);
	pushButtonExportLabelMap = formButton("pushButtonExportLabelMap", "Export as Label Map", widget_Export);
	pushButtonExportAnnotation = formButton("pushButtonExportAnnotation", "Export as Annotation", widget_Export);
	label_5 = formLabel("label_5", "Smoothness", widget_Export);
	horizontalSliderSmoothness = formSlider("horizontalSliderSmoothness", 1, 100, 10, widget_Export);
	labelSmoothness = formLabel("labelSmoothness", "100", widget_Export);
	label_4 = formLabel("label_4", "Export Resolution", widget_Export);
	// The slider holds whole numbers from 1 to 100; the start text "1 mm" of the label beside it
	// belongs to the start value 1 and has to change with it.
	horizontalSliderResolution = formSlider("horizontalSliderResolution", 1, 100, 1, widget_Export);
	labelResolution = formLabel("labelResolution", "1 mm", widget_Export);
	label_8 = formLabel("label_8", "Close Annotation", widget_Export);
	checkBoxCloseAnnotation = new QCheckBox(widget_Export);
	checkBoxCloseAnnotation->setObjectName("checkBoxCloseAnnotation");
	// A new check box is unchecked, so closing has to be switched on here to be the default. The
	// box has no text of its own; its caption is the separate label in column 0.
	checkBoxCloseAnnotation->setChecked(true);
	exports->addWidget(pushButtonExportLabelMap, 0, 0, 1, 3);
	exports->addWidget(pushButtonExportAnnotation, 1, 0, 1, 3);
	exports->addWidget(label_5, 2, 0);
	exports->addWidget(horizontalSliderSmoothness, 2, 1);
	exports->addWidget(labelSmoothness, 2, 2);
	exports->addWidget(label_4, 3, 0);
	exports->addWidget(horizontalSliderResolution, 3, 1);
	exports->addWidget(labelResolution, 3, 2);
	exports->addWidget(label_8, 4, 0);
	exports->addWidget(checkBoxCloseAnnotation, 4, 1);

	groupBoxShowStatistics = new QGroupBox("Show Segmentation Statistics", panel);
	groupBoxShowStatistics->setObjectName("groupBoxShowStatistics");
	auto* statistics = new QFormLayout(groupBoxShowStatistics);
	comboBox_stats = new QComboBox(groupBoxShowStatistics);
	comboBox_stats->setObjectName("comboBox_stats");
	// The order fixes the indices: 0 is the object and 1 the background. The first item added
	// becomes the current one, so the statistics start on the object.
	comboBox_stats->addItems({"Object", "Background"});
	labelSurfaceName = formLabel("labelSurfaceName", "Surface", groupBoxShowStatistics);
	// A copy of the label's own font keeps its family and size and changes only the weight; the
	// same copy then serves the second title.
	QFont bold = labelSurfaceName->font();
	bold.setBold(true);
	labelSurfaceName->setFont(bold);
	labelSurface = formLabel("labelSurface", "0.0", groupBoxShowStatistics);
	labelIntensitiesName = formLabel("labelIntensitiesName", "Intensities", groupBoxShowStatistics);
	labelIntensitiesName->setFont(bold);
	labelIntensities = formLabel("labelIntensities", "0.0", groupBoxShowStatistics);
	labelIntensities2 = formLabel("labelIntensities2", "0.0", groupBoxShowStatistics);
	// A row given a single widget spans both the title and the value column.
	statistics->addRow(comboBox_stats);
	statistics->addRow(labelSurfaceName, labelSurface);
	statistics->addRow(labelIntensitiesName, labelIntensities);
	// The row has no title, so the second intensity value lines up under the first.
	statistics->addRow(QString(), labelIntensities2);
	mainLayout->addWidget(groupBoxShowStatistics);
	// The stretch takes the spare height and keeps the group at the top. The group is item 0 and
	// the stretch item 1, so a widget meant to sit above the stretch has to be inserted by index;
	// one simply added lands below it.
	mainLayout->addStretch();
}
