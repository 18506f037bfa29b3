#pragma once
// Turns a view's input into changes of an annotation. The base hands mouse events on to
// `sceneEvent` as Qt events (positions in the view's window coordinates, y upward) and reports
// them consumed when `sceneEvent` returns true; it changes nothing itself.

#include "sdk/gl/EventResult.h"
#include "sdk/gl/InputEvent.h"

class QEvent;

namespace Quorvane
{
	class GlView;

	namespace GUI
	{
		class View;
	}

	class Manipulator
	{
	public:
		Manipulator() = default;
		virtual ~Manipulator() = default;
		Manipulator(const Manipulator&) = delete;
		Manipulator& operator=(const Manipulator&) = delete;

		virtual GUI::EventResult handleInputEvent(const GUI::InputEvent& event, const GUI::View& view);
		/// A Qt mouse or wheel event in the view; true when consumed. The base consumes nothing.
		virtual bool sceneEvent(QEvent* event, const GlView& view);
		/// Whether the manipulator needs the keyboard focus to work.
		virtual bool requiresFocus() const { return false; }
	};
}
