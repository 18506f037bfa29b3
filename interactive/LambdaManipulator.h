#pragma once
// A view manipulator that hands mouse and wheel events to one function as (left button held,
// right button held, world point under the mouse at depth 0.5, view). It follows the buttons
// from presses and releases, and forgets them whenever the function declines an event.

#include "sdk/gl/Manipulator.h"

#include <Eigen/Core>

#include <functional>

namespace Quorvane::Seg
{
	class LambdaManipulator : public Manipulator
	{
	public:
		using Function = std::function<bool(bool left, bool right, const Eigen::Vector3d& world, const GlView& view)>;

		explicit LambdaManipulator(Function function = {})
			: m_function(std::move(function))
		{
		}

		bool sceneEvent(QEvent* event, const GlView& view) override;
		void reset();
		bool leftDown() const { return m_left; }
		bool rightDown() const { return m_right; }

	private:
		Function m_function;
		bool m_left = false;
		bool m_right = false;
	};
}
