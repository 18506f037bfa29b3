/*
 * Keeps a list of input receivers it does not own beside the GlView it owns, so that registering a
 * receiver also hands over its GL object, if it has one, for drawing. Input walks that list from
 * the back, while new data goes to the GlView first and is then announced by signal.
 */
#include "sdk/gl/View.h"

#include "sdk/gl/ViewObject.h"

#include <algorithm>

namespace Quorvane::GUI
{
	// A null view is replaced by a default GlView, so the other methods can use m_view unchecked.
	View::View(Type type, std::unique_ptr<GlView> view, QObject* parent)
		: QObject(parent)
		, m_type(type)
		, m_view(view ? std::move(view) : std::make_unique<GlView>())
	{
	}

	View::~View() = default;

	void View::addObject(InputReceiver* object)
	{
		if (!object || hasObject(object))
			return;
		m_objects.push_back(object);
		object->receiverDestroyed.connect(this, [this](const InputReceiver* gone) {
			// The receiver is already in its base destructor, so its pointer is only compared
			// here.
			m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), gone), m_objects.end());
		});
		if (GlObject* gl = object->glObject())
			m_view->addObject(gl);
	}

	bool View::removeObject(InputReceiver* object)
	{
		auto it = std::find(m_objects.begin(), m_objects.end(), object);
		if (it == m_objects.end())
			return false;
		m_objects.erase(it);
		if (GlObject* gl = object->glObject())
			m_view->removeObject(gl);
		return true;
	}

	bool View::hasObject(const InputReceiver* object) const
	{
		return std::find(m_objects.begin(), m_objects.end(), object) != m_objects.end();
	}

	EventResult View::handleInputEvent(const InputEvent& event)
	{
		EventResult result;
		// A copy: handlers may add or remove receivers.
		const std::vector<InputReceiver*> receivers = m_objects;
		for (auto it = receivers.rbegin(); it != receivers.rend(); ++it)
		{
			// An earlier handler in this loop may have removed or destroyed this receiver, and the
			// copy would still hold its pointer.
			if (!hasObject(*it))
				continue;
			result.combine((*it)->handleInputEvent(event, *this));
			if (result.isAccepted())
				break;
		}
		return result;
	}

	void View::setVisibleData(const DataList& data)
	{
		m_view->setVisibleData(data);
		emit visibleDataChanged(data);
	}
}
