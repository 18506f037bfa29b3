#pragma once
// The widgets of the interactive segmentation panel: the four tool pages (paint, draw, refine,
// predict), the processing and export sections and the statistics group. The panel arranges the
// pages into tabs and sections when it is placed.

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QWidget;

class Ui_InteractiveSegmentationController
{
public:
	/// Builds the widgets on `panel`; the pages are parented to it until the panel places them.
	void setupUi(QWidget* panel);

	QVBoxLayout* mainLayout;

	QWidget* widget_paint;
	QLabel* label_2;
	QSpinBox* spinBoxSize;
	QLabel* label_7;
	QSlider* horizontalSliderBrushAdaptiveness;
	QLabel* labelAdaptiveness;
	QLabel* label_3;
	QSlider* horizontalSliderTransparency;
	QLabel* labelTransparency;
	QCheckBox* checkBoxAvoidOtherLabels;
	QPushButton* pushButtonDrawIn;
	QPushButton* pushButtonDrawOut;
	QPushButton* pushButtonErase;
	QPushButton* pushButtonUndo;
	QPushButton* pushButtonClear;

	QWidget* widget_draw;
	QPushButton* pushButtonContour;
	QPushButton* pushButtonRemoveContour;
	QPushButton* pushButtonConvertContour;

	QWidget* widget_refine;
	QPushButton* pushButtonRefine;
	QLabel* label_13;
	QDoubleSpinBox* doubleSpinBoxNarrowBand;

	QWidget* widget_predict;
	QLabel* label_9;
	QLineEdit* lineEditPredictionConfig;
	QToolButton* toolButtonRandomForest;
	QLabel* label_12;
	QLabel* label_10;
	QLabel* label_11;
	QSpinBox* spinBoxInMargin;
	QSpinBox* spinBoxOutMargin;
	QPushButton* pushButtonPredict;

	QWidget* widget_Analysis;
	QPushButton* pushButtonRunSeg;
	QPushButton* pushButtonAccept;
	QPushButton* pushButtonAcceptContinue;
	/// Why the last run produced no result; hidden after a run that produced one.
	QLabel* labelRunStatus;
	QWidget* SegmentationParametersWidget;
	QLabel* label_6;
	QSlider* horizontalSliderAdaptiveness;
	QSpinBox* spinBoxAdaptiveness;
	QLabel* label;
	QSlider* sliderResolution;
	QLabel* labelComputationSize;
	QLabel* labelFormSuperpixels;
	QSlider* horizontalSliderSuperpixels;
	QLabel* labelSuperpixels;

	QWidget* widget_Export;
	QPushButton* pushButtonExportLabelMap;
	QPushButton* pushButtonExportAnnotation;
	QLabel* label_5;
	QSlider* horizontalSliderSmoothness;
	QLabel* labelSmoothness;
	QLabel* label_4;
	QSlider* horizontalSliderResolution;
	QLabel* labelResolution;
	QLabel* label_8;
	QCheckBox* checkBoxCloseAnnotation;

	QGroupBox* groupBoxShowStatistics;
	QComboBox* comboBox_stats;
	QLabel* labelSurfaceName;
	QLabel* labelSurface;
	QLabel* labelIntensitiesName;
	QLabel* labelIntensities;
	QLabel* labelIntensities2;
};
