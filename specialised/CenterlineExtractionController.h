#pragma once
// The panel of CenterlineExtractionAlgorithm: its settings, Compute with the points of the first
// line the user drew on the image (or an offer to draw one), and the results handed to the host:
// the centerline as the green spline annotation "Centerline" and, in the inspection modes
// (computeMode 0 and above), the images "Probability Map" and "Action Map".

#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

class Ui_CenterlineExtractionController;

namespace Quorvane
{
	class CenterlineExtractionAlgorithm;

	class CenterlineExtractionController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		explicit CenterlineExtractionController(CenterlineExtractionAlgorithm* algorithm);
		~CenterlineExtractionController() override;

		/// Connects Compute, hands the host's progress to the algorithm and shows its settings.
		void init() override;
		QWidget* widget() override { return this; }
		void onAlgorithmOutputChanged() override;

		/// Fills the form from the algorithm's configuration.
		void setParametersFromAlgorithm();
		/// Writes the form into the algorithm's configuration.
		void setParametersToAlgorithm();

	public slots:
		void onCompute();

	private:
		void redraw();

		Ui_CenterlineExtractionController* ui;
		CenterlineExtractionAlgorithm* m_centerline;
	};
}
