#pragma once
// A float copy of an image frame whose true values a float texture cannot hold or a float
// shader cannot window (32-bit integers, doubles, floats far from 1): each value is mapped in
// double onto a unit scale, (true − low) / range over the frame's finite true values, so the
// finite values lie in [0, 1] and a shader windows them in float without losing them. NaN and
// infinities keep their kind (an infinity keeps the sign of its true value).

#include "sdk/core/Signal.h"

#include <memory>

namespace Quorvane
{
	class MemImage;
	class SharedImage;

	class GlUnitScaledCopy : public SignalReceiver
	{
	public:
		/// The copy of `frame`, made again when the frame or its pixels changed since the last
		/// call; null when the frame has no CPU image or the copy cannot be allocated.
		SharedImage* copyOf(SharedImage& frame);
		/// The true value a copied 0 stands for, and the true values one copied unit spans.
		double low() const { return m_low; }
		double range() const { return m_range; }

	private:
		const SharedImage* m_frame = nullptr;
		std::weak_ptr<MemImage> m_source;
		bool m_stale = true;
		std::unique_ptr<SharedImage> m_copy;
		double m_low = 0.0;
		double m_range = 1.0;
	};
}
