#include "sdk/gl/GlUnitScaledCopy.h"

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <cmath>
#include <cstdint>

namespace Quorvane
{
	namespace
	{
		/// out[i] = ((in[i] / scale − shift) − low) / range, all in double.
		template <typename T>
		void copyUnitScaled(const MemImage& source, float* out, double low, double range)
		{
			const auto* in = static_cast<const T*>(source.pointer());
			const ImageDescriptor& desc = source.descriptor();
			const size_t n = source.elementCount();
			for (size_t i = 0; i < n; ++i)
				out[i] = float((desc.storageToOriginal(double(in[i])) - low) / range);
		}

		bool copyUnitScaled(const MemImage& source, float* out, double low, double range)
		{
			switch (source.descriptor().pixelType)
			{
			case PixelType::Byte: copyUnitScaled<std::int8_t>(source, out, low, range); return true;
			case PixelType::UByte: copyUnitScaled<std::uint8_t>(source, out, low, range); return true;
			case PixelType::Short: copyUnitScaled<std::int16_t>(source, out, low, range); return true;
			case PixelType::UShort: copyUnitScaled<std::uint16_t>(source, out, low, range); return true;
			case PixelType::Int: copyUnitScaled<std::int32_t>(source, out, low, range); return true;
			case PixelType::UInt: copyUnitScaled<std::uint32_t>(source, out, low, range); return true;
			case PixelType::Float:
			case PixelType::HFloat: copyUnitScaled<float>(source, out, low, range); return true;
			case PixelType::Double: copyUnitScaled<double>(source, out, low, range); return true;
			case PixelType::Unknown: break;
			}
			return false;
		}
	}

	SharedImage* GlUnitScaledCopy::copyOf(SharedImage& frame)
	{
		const std::shared_ptr<MemImage> source = frame.sharedMem();
		if (!source)
			return nullptr;
		if (m_copy && !m_stale && m_frame == &frame && m_source.lock() == source)
			return m_copy.get();
		disconnectAllSignals();
		m_copy.reset();
		m_frame = &frame;
		m_source = source;
		m_stale = false;
		frame.contentChanged.connect(this, [this](const SharedImage*) { m_stale = true; });

		const ImageDescriptor desc = source->descriptor();
		const Eigen::Vector2d stored = ImageProcessing::finiteValueRange(*source);
		const double a = desc.storageToOriginal(stored[0]), b = desc.storageToOriginal(stored[1]);
		m_low = std::min(a, b);
		m_range = std::abs(b - a);
		// A constant image still maps its values onto a unit scale.
		if (!(m_range > 0.0))
			m_range = 1.0;
		ImageDescriptor copyDesc = desc;
		copyDesc.pixelType = PixelType::Float;
		copyDesc.scale = 1.0;
		copyDesc.shift = 0.0;
		auto copy = TypedImage<float>::create(copyDesc);
		if (!copy || !copyUnitScaled(*source, copy->pointer(), m_low, m_range))
			return nullptr;
		m_copy = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::move(copy)));
		m_copy->setMatrix(frame.matrix());
		return m_copy.get();
	}
}
