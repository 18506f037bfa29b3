#pragma once
// A host view: a GlView (2D, slice or 3D) with the objects that take its input and the data it
// shows. Input events go to its input receivers, newest first, until one consumes the event.

#include "sdk/gl/EventResult.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/InputEvent.h"
#include "sdk/lib/data/DataList.h"

#include <QObject>

#include <memory>
#include <vector>

namespace Quorvane::GUI
{
	class InputReceiver;

	class View : public QObject, public SignalReceiver
	{
		Q_OBJECT

	public:
		/// View types, usable as filter flags (0 in a filter means every type).
		enum Type : int
		{
			View2D = 1,
			ViewSlice = 2,
			View3D = 4
		};

		View(Type type, std::unique_ptr<GlView> view, QObject* parent = nullptr);
		~View() override;

		Type type() const { return m_type; }
		/// The view's GlView (never null).
		GlView* view() const { return m_view.get(); }

		/// Registers an input receiver (not owned) once and adds its GL object to the GlView; the
		/// receiver is dropped automatically when destroyed.
		void addObject(InputReceiver* object);
		/// Unregisters it and removes its GL object from the GlView; false when it was not there.
		bool removeObject(InputReceiver* object);
		bool hasObject(const InputReceiver* object) const;
		const std::vector<InputReceiver*>& objects() const { return m_objects; }

		/// Offers the event to the receivers, newest first, folding their results together,
		/// until one consumes it.
		EventResult handleInputEvent(const InputEvent& event);

		const DataList& visibleData() const { return m_view->visibleData(); }
		bool showsData(const Data* data) const { return m_view->showsData(data); }
		/// Sets what the view shows; emits visibleDataChanged.
		void setVisibleData(const DataList& data);

	signals:
		void visibleDataChanged(const Quorvane::DataList& data);

	private:
		Type m_type;
		std::unique_ptr<GlView> m_view;
		std::vector<InputReceiver*> m_objects;
	};
}
