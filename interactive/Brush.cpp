/*
 * Turns mouse events from slice views into paint calls on the painter and keeps the circle and
 * outline previews in step with them. enable() puts one shared input object and the chosen
 * previews into the views, after which events arrive in onStroke(). Holding a button paints from
 * the last position to the new one; with no button held, a preview is computed instead. The
 * outline shows the painter's stencil, which reaches it through the painter's signals. disable()
 * undoes the registration and closes an open stroke.
 */
#include "interactive/Brush.h"

#include "interactive/GlIsolineRenderer.h"
#include "interactive/LabelPainter.h"
#include "interactive/ViewHelpers.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/TypedViewObject.h"
#include "sdk/gl/View.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane::Seg
{
	Brush::Brush(LabelPainter& painter, DisplayWidgetMultiAdapter display)
		: m_display(display)
		, m_painter(painter)
		, m_circle(std::make_unique<GlCircle>())
		, m_outline(std::make_unique<GlIsolineRenderer>(nullptr))
	{
		init();
	}

	Brush::Brush(LabelPainter& painter, const std::vector<GUI::View*>& views)
		: m_viewList(&views)
		, m_painter(painter)
		, m_circle(std::make_unique<GlCircle>())
		, m_outline(std::make_unique<GlIsolineRenderer>(nullptr))
	{
		init();
	}

	Brush::~Brush()
	{
		// The views were given raw pointers to these objects, so they are taken out of the views
		// before they are destroyed. If a stroke is open, strokeFinished is still emitted from
		// here.
		disable();
		m_outline.reset();
		m_circle.reset();
		m_viewObject.reset();
	}

	void Brush::init()
	{
		m_outline->setThicknessPx(8.0);
		m_circle->setEditable(false);
		m_circle->setLabelVisible(false);
		m_circle->setLineWidth(2.0);
		m_circle->setCenter(Eigen::Vector3d::Zero());
		m_circle->setAxes(Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY());
		m_circle->setRadius(5.0);

		// The outline only borrows the stencil. It lets go of the old one before the painter
		// changes it and picks up the new one afterwards; without the first step it could draw
		// from a stencil that is gone.
		m_painter.stencilAboutToChange.connect(this, [this] { m_outline->setLabelMap(nullptr); });
		m_painter.stencilChanged.connect(this, [this] { m_outline->setLabelMap(m_painter.stencil()); });
		m_painter.changed.connect(this, [this] { m_circle->setRadius(m_painter.radiusMM()); });
		// The signals report later changes only, so a stencil that already exists is fetched here.
		m_outline->setLabelMap(m_painter.stencil());

		m_viewObject = std::make_unique<InputObject>(
			std::make_unique<DummyGlObject>(),
			std::make_unique<LambdaEventHandler>([this](bool left, bool right, const Eigen::Vector3d& point, const GlView& view)
												 { return onStroke(left, right, point, view); }));
	}

	void Brush::repaint() const
	{
		if (m_display)
			m_display->update();
	}

	std::vector<GUI::View*> Brush::views(bool onlyImageViews) const
	{
		if (!m_display)
			return m_viewList ? *m_viewList : std::vector<GUI::View*>{};
		if (onlyImageViews && m_painter.image())
			return m_display->dataViews(m_painter.image());
		return m_display->views();
	}

	void Brush::enable()
	{
		if (m_enabled)
			return;
		m_enabled = true;
		for (GUI::View* view : views(true))
		{
			// Views of other kinds get neither the input object nor the previews. A null view also
			// fails the cast and is skipped.
			if (!dynamic_cast<GlSliceView*>(view->view()))
				continue;
			view->addObject(m_viewObject.get());
			if (m_showCircle)
				view->view()->addObject(m_circle.get());
			if (m_showOutline)
				view->view()->addObject(m_outline.get());
		}
		repaint();
	}

	void Brush::disable()
	{
		if (!m_enabled)
			return;
		// Forgotten so that updateIsolinePreview() after a later enable() does not draw at a
		// position from before.
		m_lastPosition.reset();
		m_lastNormal.reset();
		m_enabled = false;
		// Goes through all views of the display: the painter's image may have changed since
		// enable(), and views(true) would then miss views that still hold the objects.
		for (GUI::View* view : views(false))
		{
			if (!dynamic_cast<GlSliceView*>(view->view()))
				continue;
			view->removeObject(m_viewObject.get());
			view->view()->removeObject(m_circle.get());
			view->view()->removeObject(m_outline.get());
		}
		// The release that ends the stroke may never reach the handler.
		m_viewObject->handler()->reset();
		repaint();
		if (m_painting)
		{
			// Cleared before the signal, so a receiver that asks isPainting() already gets false.
			m_painting = false;
			strokeFinished.emitSignal();
		}
	}

	void Brush::setShowIsolinePreview(bool on)
	{
		// While disabled only the flag is stored, and enable() applies it. While enabled,
		// switching on reaches the views showing the painter's image, but switching off reaches
		// all views, so no outline stays behind in a view that has since changed its image.
		m_showOutline = on;
		if (m_enabled)
			for (GUI::View* view : views(on))
				if (dynamic_cast<GlSliceView*>(view->view()))
				{
					if (on)
						view->view()->addObject(m_outline.get());
					else
						view->view()->removeObject(m_outline.get());
				}
		repaint();
	}

	void Brush::setShowCirclePreview(bool on)
	{
		m_showCircle = on;
		if (m_enabled)
			for (GUI::View* view : views(on))
				if (dynamic_cast<GlSliceView*>(view->view()))
				{
					if (on)
						view->view()->addObject(m_circle.get());
					else
						view->view()->removeObject(m_circle.get());
				}
		repaint();
	}

	void Brush::setPreviewColor(const Eigen::Vector4d& color)
	{
		// The circle takes only red, green and blue; the outline also uses alpha. The single
		// outline entry becomes the colour of label 1.
		m_circle->setColor(Eigen::Vector3d(color.head<3>()));
		m_outline->setColors({color.cast<float>()});
	}

	void Brush::setLabel(int label)
	{
		m_painter.setLabel(label);
		repaint();
	}

	void Brush::setRadiusMM(float radius)
	{
		m_painter.setRadiusMM(radius);
		repaint();
	}

	void Brush::setAdaptiveness(float adaptiveness)
	{
		m_painter.setAdaptiveness(adaptiveness);
		repaint();
	}

	void Brush::setFilter(bool filter)
	{
		m_painter.setFilter(filter);
		repaint();
	}

	void Brush::updateIsolinePreview()
	{
		if (!m_enabled || !m_showOutline)
			return;
		// Start and end are the same point, which gives the outline of a single dab. If the
		// painter can't produce one there, the old stencil is cleared so that no outdated outline
		// remains.
		if (m_lastPosition && !m_painter.paint(*m_lastPosition, *m_lastPosition, false, true, m_lastNormal))
			m_painter.clearStencil();
		repaint();
	}

	// Handles moves, presses and releases alike, telling them apart by the button flags and
	// m_painting. While disabled it returns an empty result, otherwise it accepts the event.
	GUI::EventResult Brush::onStroke(bool left, bool right, const Eigen::Vector3d& point, const GlView& view)
	{
		if (!m_enabled)
			return {};
		// Stays empty outside slice views or when painting in 2D is off; the painter then gets no
		// layer to stay in.
		std::optional<Eigen::Vector3d> normal;
		if (const auto* sliceView = dynamic_cast<const GlSliceView*>(&view); sliceView && m_paintIn2D)
			normal = sliceView->slice().slice().normal();
		// The slice views draw images in their world pose.
		m_painter.setIgnoreMatrix(false);
		showCircleOnView(*m_circle, view, point);
		repaint();

		GUI::EventResult result;
		if (left || right)
		{
			// Read before m_painting is set, so that the first step starts at its own point and
			// not at the last hover position. A press at A followed by moves to B and C paints A
			// to A, A to B, then B to C.
			const bool continuing = m_painting;
			m_painting = true;
			Eigen::Vector3d from = point;
			if (!continuing)
				strokeStarted.emitSignal();
			else if (m_lastPosition)
				from = *m_lastPosition;
			// The right button decides between erasing and painting, so holding both buttons
			// erases.
			if (m_painter.paint(from, point, right, false, normal))
			{
				painted.emitSignal(!right);
				if (m_display)
				{
					if (m_linkViews)
						centerSliceViewsAt(*m_display, point, &view, false, m_painter.image());
					repaint();
				}
			}
			else
				m_painter.clearStencil();
			// Stored even if this step painted nothing, so the next segment starts here and does
			// not bridge the gap.
			m_lastPosition = point;
			m_lastNormal = normal;
		}
		else
		{
			m_lastPosition = point;
			m_lastNormal = normal;
			if (m_showOutline)
			{
				if (!m_painter.paint(point, point, false, true, m_lastNormal))
					m_painter.clearStencil();
				repaint();
			}
			// No button is down but a stroke is open, so this event is its release. It adds no
			// segment: the stroke ended at the previous event's point.
			if (m_painting)
			{
				strokeFinished.emitSignal();
				m_painting = false;
			}
		}
		result.propagation = GUI::EventResult::Accept;
		return result;
	}
}
