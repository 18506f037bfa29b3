#include "sdk/lib/data/DisplayOptions2d.h"

#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <cmath>

namespace Quorvane
{
	DisplayOptions2d::DisplayOptions2d(const Data* data)
	{
		const auto* set = dynamic_cast<const SharedImageSet*>(data);
		const MemImage* image = set ? set->mem(-1) : nullptr;
		if (!image)
			return;
		// The window spans the finite values only, as the histograms do: one infinite voxel would
		// stretch it so far that every other voxel is drawn alike.
		const Eigen::Vector2d stored = ImageProcessing::finiteValueRange(*image);
		const double lo = image->descriptor().storageToOriginal(stored[0]);
		const double hi = image->descriptor().storageToOriginal(stored[1]);
		m_window = std::abs(hi - lo);
		m_level = (lo + hi) / 2;
	}

	DisplayOptions2d::DisplayOptions2d(const DisplayOptions2d& other)
		: DataComponent<DisplayOptions2d>(other)
		, m_window(other.m_window)
		, m_level(other.m_level)
	{
	}

	DisplayOptions2d& DisplayOptions2d::operator=(const DisplayOptions2d& other)
	{
		setWindowLevel(other.m_window, other.m_level);
		return *this;
	}

	void DisplayOptions2d::setWindowLevel(double window, double level)
	{
		if (window == m_window && level == m_level)
			return;
		m_window = window;
		m_level = level;
		changed.emitSignal(this);
	}
}
