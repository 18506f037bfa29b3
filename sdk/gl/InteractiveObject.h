#pragma once
// An annotation in the views: a GL object with the manipulator that edits it. Input reaches the
// manipulator only while the object (when there is one) is visible.

#include "sdk/gl/ViewObject.h"

class QEvent;

namespace Quorvane
{
	class DisplayWidgetMulti;
	class GlObject;
	class GlView;
	class Manipulator;
	class SharedImageSet;

	class InteractiveObject : public GUI::InputReceiver
	{
	public:
		/// Either pointer may be null. With `owns` the object deletes both (manipulator first).
		InteractiveObject(GlObject* object, Manipulator* manipulator, bool owns);
		~InteractiveObject() override;

		GlObject* glObject() const override { return m_object; }
		Manipulator* manipulator() const { return m_manipulator; }
		bool ownsObjects() const { return m_owns; }

		GUI::EventResult handleInputEvent(const GUI::InputEvent& event, const GUI::View& view) override;
		/// Forwards a Qt event to the manipulator; false without one or while hidden.
		virtual bool sceneEvent(QEvent* event, const GlView& view);
		/// Shows the object: every slice view of `display` that shows `data` (every slice view when
		/// `data` is null) moves its plane through the centre of the object's bounds; with
		/// `frame` ≥ 0 that frame of `data` becomes its focused one first. False when the object
		/// has no bounds.
		virtual bool goTo(DisplayWidgetMulti* display, SharedImageSet* data, int frame);

	private:
		bool acceptsInput() const;

		GlObject* m_object;
		Manipulator* m_manipulator;
		bool m_owns;
	};

	/// An interactive object of a known GL object and manipulator type; adds nothing to the base.
	template <typename G, typename M>
	class Interactive : public InteractiveObject
	{
	public:
		Interactive(G* object, M* manipulator, bool owns)
			: InteractiveObject(object, manipulator, owns)
		{
		}
	};
}
