#pragma once
// An input handler that turns mouse events into calls of one function with the held buttons
// (left, right), the world point under the mouse (at depth 0.5 of the view) and the view. It
// keeps the button state itself from presses and releases.

#include "sdk/gl/ViewObject.h"

#include <Eigen/Core>

#include <functional>

namespace Quorvane
{
	class GlView;
}

namespace Quorvane::Seg
{
	class LambdaEventHandler : public GUI::ViewObject::EventHandler
	{
	public:
		using Function = std::function<GUI::EventResult(bool left, bool right, const Eigen::Vector3d& world, const GlView& view)>;

		explicit LambdaEventHandler(Function function = {})
			: m_function(std::move(function))
		{
		}

		GUI::EventResult handleInputEvent(const GUI::InputEvent& event, const GUI::View& view) override;
		/// Forgets the held buttons.
		void reset();
		bool leftDown() const { return m_left; }
		bool rightDown() const { return m_right; }

	private:
		Function m_function;
		bool m_left = false;
		bool m_right = false;
	};
}
