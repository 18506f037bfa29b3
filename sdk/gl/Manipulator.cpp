/*
 * Translates the toolkit's own mouse events into Qt events and offers them to sceneEvent, whose
 * answer decides whether the event is accepted or goes on to others. Derived classes can override
 * sceneEvent to work with Qt types, or handleInputEvent to skip the translation.
 */
#include "sdk/gl/Manipulator.h"

#include "sdk/gl/View.h"

#include <QMouseEvent>
#include <QWheelEvent>

namespace Quorvane
{
	namespace
	{
		Qt::MouseButtons qtButtons(int buttons)
		{
			Qt::MouseButtons result;
			if (buttons & GUI::LeftButton)
				result |= Qt::LeftButton;
			if (buttons & GUI::MiddleButton)
				result |= Qt::MiddleButton;
			if (buttons & GUI::RightButton)
				result |= Qt::RightButton;
			return result;
		}

		Qt::KeyboardModifiers qtModifiers(int modifiers)
		{
			Qt::KeyboardModifiers result;
			if (modifiers & GUI::ShiftModifier)
				result |= Qt::ShiftModifier;
			if (modifiers & GUI::ControlModifier)
				result |= Qt::ControlModifier;
			if (modifiers & GUI::AltModifier)
				result |= Qt::AltModifier;
			if (modifiers & GUI::MetaModifier)
				result |= Qt::MetaModifier;
			return result;
		}
	}

	GUI::EventResult Manipulator::handleInputEvent(const GUI::InputEvent& event, const GUI::View& view)
	{
		const GUI::MouseEvent* mouse = event.asMouseEvent();
		if (!mouse)
			return {};
		const QPointF position(mouse->position().x(), mouse->position().y());
		const auto modifiers = qtModifiers(mouse->modifiers());
		bool consumed = false;
		if (mouse->type() == GUI::MouseEvent::Wheel)
		{
			// The Qt event lives on the stack, so sceneEvent must not keep its pointer. The delta
			// loses its fraction in the cast: 120.7 arrives as 120.
			QWheelEvent qt(position, position, QPoint(), QPoint(0, int(mouse->wheelDelta())), qtButtons(mouse->buttons()),
						   modifiers, Qt::NoScrollPhase, false);
			consumed = sceneEvent(&qt, *view.view());
		}
		else
		{
			// Indexed by the event type, so the order must follow the enum: Press 0, Release 1,
			// Move 2. Wheel, 3, would run past the end and is handled above.
			static constexpr QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseMove};
			// The changed button is a single flag, so the converted set holds at most one button
			// and fits the enum; a move gives Qt::NoButton.
			const Qt::MouseButton button = Qt::MouseButton(int(qtButtons(mouse->button())));
			QMouseEvent qt(types[mouse->type()], position, button, qtButtons(mouse->buttons()), modifiers);
			consumed = sceneEvent(&qt, *view.view());
		}
		return GUI::EventResult(consumed ? GUI::EventResult::Accept : GUI::EventResult::Continue);
	}

	bool Manipulator::sceneEvent(QEvent*, const GlView&)
	{
		return false;
	}
}
