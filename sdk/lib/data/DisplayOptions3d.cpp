/*
 * Holds opacity and visibility for 3D views and emits a signal only on real changes. Setters and
 * assignment compare before they write, so repeating a value stays silent.
 */
#include "sdk/lib/data/DisplayOptions3d.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	DisplayOptions3d::DisplayOptions3d(const Data*) {}

	DisplayOptions3d::DisplayOptions3d(const DisplayOptions3d& other)
		: DataComponent<DisplayOptions3d>(other)
		, m_alpha(other.m_alpha)
		, m_visible(other.m_visible)
	{
	}

	DisplayOptions3d& DisplayOptions3d::operator=(const DisplayOptions3d& other)
	{
		// Both values are written before the single signal, so listeners never see a half-copied
		// state.
		if (this != &other && !(*this == other))
		{
			m_alpha = other.m_alpha;
			m_visible = other.m_visible;
			changed.emitSignal(this);
		}
		return *this;
	}

	void DisplayOptions3d::setAlpha(double alpha)
	{
		// NaN would pass through the clamp, so it is replaced by the current value and ends as no
		// change; 1.7 becomes 1.
		alpha = std::isnan(alpha) ? m_alpha : std::clamp(alpha, 0.0, 1.0);
		if (alpha == m_alpha)
			return;
		m_alpha = alpha;
		changed.emitSignal(this);
	}

	void DisplayOptions3d::setVisible(bool visible)
	{
		if (visible == m_visible)
			return;
		m_visible = visible;
		changed.emitSignal(this);
	}
}
