#pragma once
// The panel of manual labeling: brush painting of one label frame per image frame in the host's
// views, with a label overlay, one-level undo, filling of unlabelled voxels, clearing, statistics
// in the log, export of the label map as the data item "Labels", and a refinement of the labels
// by image matting. Without a label set from the algorithm the panel makes and owns one.
// Settings are not persisted. GUI thread only.

#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

#include <memory>
#include <vector>

class Ui_LabelingWidget;

namespace Quorvane
{
	class Data;
	class GlCircle;
	class GlLabelRenderer;
	class LabelingAlgorithm;
	class LabelingManipulator;
	class SharedImage;
	class SharedImageSet;
	namespace GUI
	{
		class View;
		template <typename G, typename H>
		class TypedViewObject;
	}

	class LabelingController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		explicit LabelingController(LabelingAlgorithm* algorithm);
		~LabelingController() override;

		void init() override;
		void onAlgorithmParametersChanged() override;
		void onAlgorithmOutputChanged() override;
		void onSelectedDataChanged(const DataList& selection) override;
		QWidget* widget() override { return this; }

		/// The label painting uses from now on (the structures workflow hands its label here);
		/// applied even when the spin box already shows it.
		Q_INVOKABLE void setLabelIndex(int index);
		/// The label being painted; in class-name mode the value of the chosen class, −1 (and an
		/// error in the log) for a class name the algorithm does not know.
		int currentLabel() const;
		/// The label frame shown and painted.
		SharedImage* labelImage() const { return m_currentLabelFrame.get(); }
		SharedImageSet* labelSet() const { return m_labelSet; }
		LabelingManipulator* manipulator() const;
		GlLabelRenderer* overlay() const { return m_overlay.get(); }
		/// The set handed to the data model by the last export; null before one.
		SharedImageSet* exportedSet() const { return m_exportedSet; }

		/// Follows the image set's focused frame.
		void selectionChanged();
		/// Closes the panel when the exported set is deleted.
		void dataDeleted(const Data* data);

	public slots:
		void onStartLabeling();
		void onStopLabeling();
		void onClear();
		void onUndo();
		void onCopy();
		void onShowRefineOptions();
		/// Refines the shown label frame by image matting; a frame off the image's grid is left as
		/// it is (an error).
		void onRefine();
		void onFill();
		void onFloodFill();
		void onStatistics();
		void onSetLabel(int label);
		void onSetSize(int size);
		void onSetTransparency(int val);
		void onSetAdaptiveness(int val);
		void onToggleAvoidOtherLabels(bool flag);

	private:
		using CursorObject = GUI::TypedViewObject<GlCircle, LabelingManipulator>;

		/// Builds a fresh cursor with its manipulator; the fine brush skips the painter options.
		void startManipulator(bool fineBrush);
		void removeCursorFromViews();
		void updateDisplay();
		/// Shows and works on the label set's focused frame anew when the host put another frame
		/// in the place of the one the panel holds.
		void followLabelFrame();
		void setPreserveOtherLabels(bool preserve);
		/// Steps the label choice the panel shows: the class in class-name mode, else the label number.
		void stepLabel(int step);

		std::unique_ptr<Ui_LabelingWidget> m_ui;
		LabelingAlgorithm* m_labeling;
		std::shared_ptr<SharedImage> m_currentLabelFrame;
		std::vector<GUI::View*> m_views;
		SharedImageSet* m_labelSet = nullptr;
		/// The label set the panel made when the algorithm came without one.
		std::unique_ptr<SharedImageSet> m_ownLabelSet;
		std::unique_ptr<GlLabelRenderer> m_overlay;
		std::unique_ptr<CursorObject> m_cursorObject;
		SharedImageSet* m_exportedSet = nullptr;
		/// The exported set when there is no host data model to take it.
		std::unique_ptr<SharedImageSet> m_ownExportedSet;
		bool m_classNameMode = false;
		std::shared_ptr<SignalConnection> m_selectionConnection;
	};
}
