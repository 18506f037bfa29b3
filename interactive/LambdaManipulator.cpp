/*
 * Takes the button changes and the position out of a Qt event, unprojects the position and calls
 * the function, whose answer decides both the return value and whether the buttons stay held.
 */
#include "interactive/LambdaManipulator.h"

#include "sdk/gl/GlView.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace Quorvane::Seg
{
	void LambdaManipulator::reset()
	{
		m_left = false;
		m_right = false;
	}

	bool LambdaManipulator::sceneEvent(QEvent* event, const GlView& view)
	{
		if (!m_function || !event)
			return false;
		Eigen::Vector2d position;
		switch (event->type())
		{
			case QEvent::MouseButtonPress:
			case QEvent::MouseButtonRelease:
			case QEvent::MouseMove:
			{
				const auto* mouse = static_cast<QMouseEvent*>(event);
				const bool press = event->type() == QEvent::MouseButtonPress;
				if (event->type() != QEvent::MouseMove)
				{
					if (mouse->button() == Qt::LeftButton)
						m_left = press;
					else if (mouse->button() == Qt::RightButton)
						m_right = press;
				}
				// Whole pixels, halves rounded upward (also below zero).
				position = {std::floor(mouse->localPos().x() + 0.5), std::floor(mouse->localPos().y() + 0.5)};
				break;
			}
			case QEvent::Wheel:
			{
				const auto* wheel = static_cast<QWheelEvent*>(event);
				// Taken as it is: only the mouse positions above are rounded, so 10.5 stays 10.5
				// here and becomes 11 there.
				position = {wheel->position().x(), wheel->position().y()};
				break;
			}
			default:
				return false;
		}
		const Eigen::Vector3d world = view.state().unproject(Eigen::Vector3d(position.x(), position.y(), 0.5));
		const bool used = m_function(m_left, m_right, world, view);
		// After a declined press, the moves of the same drag report no held button until the next
		// press.
		if (!used)
			reset();
		return used;
	}
}
