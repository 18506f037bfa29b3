#pragma once
// How a data item is shown in 3D views.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataComponent.h"

namespace Quorvane
{
	class DisplayOptions3d : public DataComponent<DisplayOptions3d>
	{
	public:
		explicit DisplayOptions3d(const Data* data = nullptr);
		DisplayOptions3d(const DisplayOptions3d& other);
		DisplayOptions3d& operator=(const DisplayOptions3d& other);
		bool operator==(const DisplayOptions3d& other) const
		{
			return m_alpha == other.m_alpha && m_visible == other.m_visible;
		}

		std::string id() const override { return "DisplayOptions3d"; }

		/// Opacity in [0, 1].
		double alpha() const { return m_alpha; }
		/// Clamps to [0, 1]; emits `changed` when the value changes.
		void setAlpha(double alpha);
		bool visible() const { return m_visible; }
		void setVisible(bool visible);

		Signal<DisplayOptions3d*> changed;

	private:
		double m_alpha = 1.0;
		bool m_visible = true;
	};
}
