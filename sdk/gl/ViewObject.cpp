/*
 * Base behaviour of input receivers: destruction is announced by a signal, and unhandled input
 * gives a default result.
 */
#include "sdk/gl/ViewObject.h"

#include "sdk/gl/GlObject.h"

namespace Quorvane::GUI
{
	InputReceiver::~InputReceiver()
	{
		// Subclass parts are already gone here, so listeners can use the pointer only as an
		// identity.
		receiverDestroyed.emitSignal(this);
	}

	ViewObject::ViewObject(std::unique_ptr<GlObject> object)
		: m_object(std::move(object))
	{
	}

	ViewObject::~ViewObject() = default;

	EventResult ViewObject::handleInputEvent(const InputEvent&, const View&)
	{
		return {};
	}
}
