/*
 * Updates the held buttons from a press or release before it calls the function, so the function
 * sees the state after the event; moves and wheel turns pass the state kept from earlier events,
 * and the function's result is returned unchanged.
 */
#include "interactive/LambdaEventHandler.h"

#include "sdk/gl/GlView.h"
#include "sdk/gl/View.h"

namespace Quorvane::Seg
{
	GUI::EventResult LambdaEventHandler::handleInputEvent(const GUI::InputEvent& event, const GUI::View& view)
	{
		const GUI::MouseEvent* mouse = event.asMouseEvent();
		if (!m_function || !mouse)
			return {};
		switch (mouse->type())
		{
		case GUI::MouseEvent::Press:
		case GUI::MouseEvent::Release:
		{
			const bool down = mouse->type() == GUI::MouseEvent::Press;
			if (mouse->button() == GUI::LeftButton)
				m_left = down;
			else if (mouse->button() == GUI::RightButton)
				m_right = down;
			break;
		}
		case GUI::MouseEvent::Move:
		case GUI::MouseEvent::Wheel: break;
		// Other mouse events end here without a call, and the button state stays.
		default: return {};
		}
		const GlView& glView = *view.view();
		const Eigen::Vector3d world =
			glView.state().unproject(Eigen::Vector3d(mouse->position().x(), mouse->position().y(), 0.5));
		return m_function(m_left, m_right, world, glView);
	}

	void LambdaEventHandler::reset()
	{
		m_left = false;
		m_right = false;
	}
}
