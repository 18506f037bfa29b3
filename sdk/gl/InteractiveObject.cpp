/*
 * Ties an annotation's drawing to its editing: input passes one common visibility check and then
 * goes to the manipulator, while goTo works on the slice views instead and needs only the object.
 */
#include "sdk/gl/InteractiveObject.h"

#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlObject.h"
#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/Manipulator.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	InteractiveObject::InteractiveObject(GlObject* object, Manipulator* manipulator, bool owns)
		: m_object(object)
		, m_manipulator(manipulator)
		, m_owns(owns)
	{
	}

	InteractiveObject::~InteractiveObject()
	{
		if (m_owns)
		{
			delete m_manipulator;
			delete m_object;
		}
	}

	bool InteractiveObject::acceptsInput() const
	{
		// A missing object counts as visible, so a manipulator on its own still gets input.
		return m_manipulator && (!m_object || m_object->visible());
	}

	GUI::EventResult InteractiveObject::handleInputEvent(const GUI::InputEvent& event, const GUI::View& view)
	{
		if (!acceptsInput())
			return {};
		return m_manipulator->handleInputEvent(event, view);
	}

	bool InteractiveObject::sceneEvent(QEvent* event, const GlView& view)
	{
		return acceptsInput() && m_manipulator->sceneEvent(event, view);
	}

	bool InteractiveObject::goTo(DisplayWidgetMulti* display, SharedImageSet* data, int frame)
	{
		if (!m_object || !display)
			return false;
		const Eigen::AlignedBox3d box = m_object->bounds();
		if (box.isEmpty())
			return false;
		// A frame out of range leaves the focus alone, but the views below still move.
		if (data && frame >= 0 && frame < data->size())
			data->selection().setFocus(frame);
		const Eigen::Vector3d centre = box.center();
		for (GUI::View* view : display->views(GUI::View::ViewSlice))
		{
			auto* sliceView = dynamic_cast<GlSliceView*>(view->view());
			if (!sliceView || (data && !view->showsData(data)))
				continue;
			Slice slice = sliceView->slice().slice();
			// Moves the plane along its normal only, so its in-plane position stays: with normal
			// z, a plane at z = 10 and a centre at z = 25, it shifts by 15.
			slice.setCenter(slice.center() + slice.normal() * slice.distance(centre));
			sliceView->slice().setSlice(slice);
		}
		display->update();
		return true;
	}
}
