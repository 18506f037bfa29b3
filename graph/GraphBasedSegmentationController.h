#pragma once
// The panel of GraphBasedSegmentation: solver, adaptiveness, iterations, cropping, pyramid levels
// and superpixels; Compute, Clear, Set As Label, Probabilities, and export of the result as
// contour annotations (2D images) or a mesh annotation (volumes). The panel keeps no settings of
// its own: Compute writes the form into the algorithm. A Compute that produces no result offers
// none to set as label and shows why.

#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

class QLabel;
class Ui_GraphBasedSegmentationController;

namespace Quorvane
{
	class GraphBasedSegmentation;

	class GraphBasedSegmentationController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		explicit GraphBasedSegmentationController(GraphBasedSegmentation* algorithm);
		~GraphBasedSegmentationController() override;

		/// Connects the form and selects the segmented image in the host.
		void init() override;
		QWidget* widget() override { return this; }

	public slots:
		void onSetSolver(int val);
		void onCompute();
		void onClear();
		void onSetAsLabel();
		void onProbabilities();
		void onExtractAnnotation();
		void onSuperpixelsChecked();

	private:
		/// Redraws the host's views, when it has any.
		void redraw();
		/// Shows the warnings the last Compute gave about its result, hidden when there are none.
		void showResultWarnings();

		Ui_GraphBasedSegmentationController* ui;
		GraphBasedSegmentation* segmentation;
		/// Why the last Compute produced no result; hidden after one that produced a result.
		QLabel* m_runStatus = nullptr;
		/// The warnings about the last result: cut at the crop box, or reaching the image border.
		QLabel* m_resultWarning = nullptr;
	};
}
