/*
 * Passes each call on to the display if there is one, and otherwise answers with 0, a null view or
 * an empty list, so tools need no check of their own. The pointers are not owned, so a handle must
 * not be used after its display or view is gone.
 */
#include "sdk/gl/DisplayWidgetMultiAdapter.h"

#include "sdk/gl/DisplayWidgetMulti.h"

namespace Quorvane
{
	GlView* ImageView2DAdapter::view() const
	{
		return m_view ? m_view->view() : nullptr;
	}

	int DisplayWidgetMultiAdapter::number2DViews() const
	{
		return m_display ? m_display->number2DViews() : 0;
	}

	int DisplayWidgetMultiAdapter::numberSliceViews() const
	{
		return m_display ? m_display->numberSliceViews() : 0;
	}

	int DisplayWidgetMultiAdapter::number3DViews() const
	{
		return m_display ? m_display->number3DViews() : 0;
	}

	ImageView2DAdapter DisplayWidgetMultiAdapter::view2D(int index) const
	{
		// Without a display this wraps a null view, whose view() is null in turn.
		return ImageView2DAdapter(m_display ? m_display->view2D(index) : nullptr);
	}

	ImageView2DAdapter DisplayWidgetMultiAdapter::viewSlice(int index) const
	{
		return ImageView2DAdapter(m_display ? m_display->viewSlice(index) : nullptr);
	}

	ImageView2DAdapter DisplayWidgetMultiAdapter::view3D(int index) const
	{
		return ImageView2DAdapter(m_display ? m_display->view3D(index) : nullptr);
	}

	std::vector<GUI::View*> DisplayWidgetMultiAdapter::views(int filter) const
	{
		return m_display ? m_display->views(filter) : std::vector<GUI::View*>{};
	}

	std::vector<GUI::View*> DisplayWidgetMultiAdapter::dataViews(const Data* data, int filter) const
	{
		return m_display ? m_display->dataViews(data, filter) : std::vector<GUI::View*>{};
	}

	void DisplayWidgetMultiAdapter::update() const
	{
		// The display's success flag is dropped; callers who need it go through display().
		if (m_display)
			m_display->update();
	}
}
