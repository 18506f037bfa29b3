#pragma once
// A view object pairing a GL object of type G (owned by the base) with an input handler of type
// H (owned here, destroyed before the GL object). Input goes to the handler only while the GL
// object, when there is one, is visible.

#include "sdk/gl/GlObject.h"
#include "sdk/gl/ViewObject.h"

namespace Quorvane::GUI
{
	template <typename G, typename H>
	class TypedViewObject : public ViewObject
	{
	public:
		TypedViewObject(std::unique_ptr<G> object, std::unique_ptr<H> handler)
			: ViewObject(std::move(object))
			, m_handler(std::move(handler))
		{
		}
		~TypedViewObject() override { m_handler.reset(); }

		G* object() const { return static_cast<G*>(glObject()); }
		H* handler() const { return m_handler.get(); }

		EventResult handleInputEvent(const InputEvent& event, const View& view) override
		{
			EventResult result;
			if (!m_handler)
				return result;
			if (const G* o = object(); o && !o->visible())
				return result;
			return result.combine(m_handler->handleInputEvent(event, view));
		}

	private:
		std::unique_ptr<H> m_handler;
	};
}
