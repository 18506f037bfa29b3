#pragma once
// Panel of the label-map outline display: puts the algorithm's outline renderer into every 2D
// and slice view of the display that shows the label map, offers the line thickness (1 to 6
// pixels), and takes the renderer out of every view again when the panel closes.

#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

namespace Quorvane
{
	class IntAdjusterWidget;
	class LabelMapIsolineRenderer;

	class LabelMapIsolineRendererController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		explicit LabelMapIsolineRendererController(LabelMapIsolineRenderer* algorithm);
		~LabelMapIsolineRendererController() override;

		void init() override;
		QWidget* widget() override { return this; }

		/// The thickness control; null until init built it (it is not built without a display).
		IntAdjusterWidget* thicknessControl() const { return m_thickness; }

	private:
		LabelMapIsolineRenderer* m_renderer;
		IntAdjusterWidget* m_thickness = nullptr;
	};
}
