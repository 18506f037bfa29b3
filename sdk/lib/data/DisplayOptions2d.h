#pragma once
// How an image is shown in 2D views: window and level in true values.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataComponent.h"

namespace Quorvane
{
	class DisplayOptions2d : public DataComponent<DisplayOptions2d>
	{
	public:
		/// For an image set, window and level start as the value range of its focused frame;
		/// otherwise window 1 and level 0.5.
		explicit DisplayOptions2d(const Data* data = nullptr);
		DisplayOptions2d(const DisplayOptions2d& other);
		DisplayOptions2d& operator=(const DisplayOptions2d& other);
		bool operator==(const DisplayOptions2d& other) const
		{
			return m_window == other.m_window && m_level == other.m_level;
		}

		std::string id() const override { return "DisplayOptions2d"; }

		double window() const { return m_window; }
		double level() const { return m_level; }
		void setWindow(double window) { setWindowLevel(window, m_level); }
		void setLevel(double level) { setWindowLevel(m_window, level); }
		/// Emits `changed` when either value changes.
		void setWindowLevel(double window, double level);

		Signal<DisplayOptions2d*> changed;

	private:
		double m_window = 1.0;
		double m_level = 0.5;
	};
}
