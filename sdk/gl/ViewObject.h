#pragma once
// Objects of a host view that take input: each is offered the view's input events, newest first,
// until one consumes the event. `ViewObject` owns a GL object and leaves the input to subclasses.

#include "sdk/core/Signal.h"
#include "sdk/gl/EventResult.h"
#include "sdk/gl/InputEvent.h"

#include <memory>

namespace Quorvane
{
	class GlObject;
}

namespace Quorvane::GUI
{
	class View;

	/// Anything a view offers input to; may carry a GL object that the view then draws.
	class InputReceiver
	{
	public:
		InputReceiver() = default;
		/// Emits `receiverDestroyed`, so views drop the receiver.
		virtual ~InputReceiver();
		InputReceiver(const InputReceiver&) = delete;
		InputReceiver& operator=(const InputReceiver&) = delete;

		virtual EventResult handleInputEvent(const InputEvent& event, const View& view) = 0;
		/// The GL object that goes with the receiver; may be null.
		virtual GlObject* glObject() const = 0;

		Signal<const InputReceiver*> receiverDestroyed;
	};

	class ViewObject : public InputReceiver
	{
	public:
		/// Handles the input of a view object.
		class EventHandler
		{
		public:
			virtual ~EventHandler() = default;
			virtual EventResult handleInputEvent(const InputEvent& event, const View& view) = 0;
		};

		explicit ViewObject(std::unique_ptr<GlObject> object);
		~ViewObject() override;

		GlObject* glObject() const override { return m_object.get(); }
		/// The base takes no input: an empty result.
		EventResult handleInputEvent(const InputEvent& event, const View& view) override;

	private:
		std::unique_ptr<GlObject> m_object;
	};
}
