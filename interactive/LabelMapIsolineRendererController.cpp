/*
 * Places the outline renderer in the views that show the label map and lets the user set its line
 * thickness. The views hold a renderer owned by the algorithm, so the destructor has to take it
 * out again while the algorithm still exists.
 */
#include "interactive/LabelMapIsolineRendererController.h"

#include "interactive/GlIsolineRenderer.h"
#include "interactive/LabelMapIsolineRenderer.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/lib/gui/IntAdjusterWidget.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace Quorvane
{
	LabelMapIsolineRendererController::LabelMapIsolineRendererController(LabelMapIsolineRenderer* algorithm)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, m_renderer(algorithm)
	{
	}

	LabelMapIsolineRendererController::~LabelMapIsolineRendererController()
	{
		// Goes through all 2D and slice views, not just those showing the data now, since that set
		// may have changed after init.
		if (DisplayWidgetMulti* d = display())
			for (GUI::View* view : d->views(GUI::View::View2D | GUI::View::ViewSlice))
				view->view()->removeObject(m_renderer->renderer());
	}

	void LabelMapIsolineRendererController::init()
	{
		DisplayWidgetMulti* d = display();
		if (!d)
			return;
		for (GUI::View* view : d->dataViews(&m_renderer->image(), GUI::View::View2D | GUI::View::ViewSlice))
			view->view()->addObject(m_renderer->renderer());
		auto* layout = new QGridLayout(this);
		layout->addWidget(new QLabel("Line thickness: ", this), 1, 0);
		m_thickness = new IntAdjusterWidget(1, 6, 1, this);
		// Set before the signal is connected, so taking over the current thickness does not
		// trigger the handler.
		m_thickness->setValue(int(m_renderer->renderer()->thicknessPx()));
		m_thickness->spinBox()->setSuffix("px");
		layout->addWidget(m_thickness, 1, 1);
		connect(m_thickness, &IntAdjusterWidget::valueChanged, this,
				[this](int value)
				{
					m_renderer->renderer()->setThicknessPx(value);
					if (DisplayWidgetMulti* current = display())
						current->update();
				});
	}
}
