#pragma once
// The panel of both interactive segmentation algorithms: the user paints object and background
// seeds into a label map, runs the segmentation, looks at the tentative result (255) in a label
// overlay with its statistics, accepts it (optionally going on with the next object label), and
// exports the result as a label map, contour annotations or a mesh. Seeds can also come from a
// drawn contour or diameter, an existing segmentation, or a model prediction.

#include "interactive/InteractiveSegmentationAlgorithm.h"
#include "sdk/core/Signal.h"
#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QAction;
class QTabBar;
class Ui_InteractiveSegmentationController;

namespace Quorvane
{
	class GlCircle;
	class GlLabelRenderer;
	class LabelingManipulator;
	class InteractiveObject;
	class Properties;
	class SharedImage;
	class SharedImageSet;
	namespace GUI
	{
		class View;
		template <typename G, typename H>
		class TypedViewObject;
	}

	class InteractiveSegmentationController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		explicit InteractiveSegmentationController(InteractiveSegmentationAlgorithm* algorithm);
		~InteractiveSegmentationController() override;

		void init() override;
		QWidget* widget() override { return this; }

		/// "adaptiveness" and "pyramidMinLevel"; "predictionModel", "predictionInMargin" and
		/// "predictionOutMargin" are read only.
		void configure(const Properties* properties);
		void configuration(Properties* properties) const;

		void onSelectedDataChanged(const DataList& data) override;
		void onAlgorithmParametersChanged() override;
		void onAlgorithmOutputChanged() override;

		/// Follows the image set's focused frame.
		void selectionChanged();
		/// Restarts on a fresh label map when the algorithm's label set was deleted in the host.
		void dataDeleted(const Data* item);

		void setAllowMultipleLabels(bool allow) { m_multipleLabels = allow; }
		int exportResolution() const;
		void setExportResolution(int value);
		int exportSmoothness() const;
		void setExportSmoothness(int value);
		/// The export resolution in millimetres.
		double getExportResolutionSetting() const;
		int getSuperpixelsSetting() const;
		bool statsVisible() const;
		void cleanLabels() { m_labelFrame = nullptr; }

		bool eventFilter(QObject* watched, QEvent* event) override;
		void setIcons();
		void startDrawing(int mode);
		void stopDrawing(bool updateStatistics, bool prepare);
		void resetStats();

		/// The drawing mode: −1 none, 0 erasing, 1 object seeds, 2 background seeds.
		int drawingMode() const { return m_drawingMode; }
		SharedImageSet* labelSet() const { return m_labelSet; }
		SharedImage* currentLabelFrame() const { return m_labelFrame.get(); }
		GlLabelRenderer* overlay() const { return m_overlay.get(); }
		Ui_InteractiveSegmentationController* form() const { return ui; }
		/// The brush: its cursor and its manipulator; null before the first drawing phase.
		GUI::TypedViewObject<GlCircle, LabelingManipulator>* brush() const { return m_brush.get(); }

	public slots:
		void onRunSeg(bool stopDraw = true);
		void onAcceptSeg(bool convertLabels = true);
		void onAcceptSegAndContinue();
		void onDrawIn();
		void onDrawOut();
		void onDrawErase();
		void onRemoveContour();
		void onDrawContour();
		void onConvertContour();
		void onUndo();
		void onClear();
		void onSetSize(int size);
		void onSetTransparency(int val);
		void onSetBrushAdaptiveness(int val);
		void onToggleAvoidOtherLabels(bool flag);
		void onExportLabelMap();
		void onExportAnnotation();
		void onChangeStats();
		void updateStats();
		void onAdaptivenessChange(int value);
		void onSmoothnessChange(int value);
		void onMemoryEstimationChange();
		void onSuperpixelsChange(int value);
		void onResolutionChange(int value);
		void onRandomForestSelect();
		void onInitFromPrediction();
		void onInitFromSegmentation();
		void initFromSegmentation(QAction* action);

	private:
		/// A fresh label set of zeros on the image frames, modality LABEL, on the image's focus.
		std::unique_ptr<SharedImageSet> makeLabelSet() const;
		/// Points at the label set's focused frame and refreshes overlay and statistics.
		void retarget();
		/// The label set's focused frame, retargeted first when the host put another frame in the
		/// place of the one the panel shows: the frame every action reads, writes and shows.
		SharedImage* labelFrame();
		void hideAcceptButtons();
		/// A run produced no result: none is offered to accept, and the panel shows why.
		void runFailed(const std::string& why);
		void removeDrawnAnnotations();
		void redraw();
		bool isVolume() const;
		int objectLabel() const;
		void mode(int mode);
		LabelingManipulator* manipulator() const;
		/// Takes the brush object out of every view.
		void removeBrush();
		/// Gives the brush the colour and label of the drawing mode for the focused frame's object.
		void applyBrushLabel();
		/// Undo takes back the last stroke only: an edit of another kind (a run, an accept, a
		/// clear, new seeds from a contour or an initialisation) drops the step.
		void dropUndo();
		/// A seed layout rewrote the seeds and with them the tentative result: nothing is left to
		/// accept and no stroke to take back.
		void seedsReplaced();

		Ui_InteractiveSegmentationController* ui;
		InteractiveSegmentationAlgorithm* m_algorithm;
		std::unique_ptr<GlLabelRenderer> m_overlay;
		/// Held, so that the overlay never draws a frame the host dropped from the set.
		std::shared_ptr<SharedImage> m_labelFrame;
		SharedImageSet* m_labelSet = nullptr;
		std::vector<GUI::View*> m_views;
		std::unique_ptr<GUI::TypedViewObject<GlCircle, LabelingManipulator>> m_brush;
		InteractiveObject* m_contour = nullptr;
		InteractiveObject* m_diagonal = nullptr;
		QTabBar* m_tabBar = nullptr;
		int m_drawingMode = -1;
		bool m_labelsGiven = false;
		/// The statistics shown need recomputing.
		bool m_statsStale = false;
		/// The brush changed the labels since the last run: an accept asks to run again first.
		bool m_labelsModifiedSinceRun = false;
		/// The last accept wrote the result (its frame was not refused).
		bool m_accepted = false;
		bool m_multipleLabels = true;
	};
}
