#include "sdk/gl/GlUnitScaledCopy.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Quorvane
{
	namespace
	{
		/// Elements converted per upload: a few megabytes, so that the copy never exists whole
		/// on the CPU beside the frame.
		constexpr size_t kChunkElements = size_t(1) << 20;

		/// out[i] = ((in[i] / scale − shift) − low) / range, all in double, for `n` elements.
		template <typename T>
		void copyUnitScaled(const T* in, float* out, long long n, const ImageDescriptor& desc, double low, double range)
		{
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long i = 0; i < n; ++i)
				out[i] = float((desc.storageToOriginal(double(in[i])) - low) / range);
		}

		/// Converts `source` onto the unit scale straight into `texture`, one band of rows or
		/// slab of slices at a time.
		template <typename T>
		void uploadUnitScaled(const MemImage& source, GL::Texture& texture, double low, double range)
		{
			const ImageDescriptor& desc = source.descriptor();
			const auto* in = static_cast<const T*>(source.pointer());
			const Eigen::Vector3i d = source.dimensions();
			const size_t rowElements = size_t(d.x()) * size_t(desc.channels);
			const size_t sliceElements = rowElements * size_t(d.y());
			// Whole slices when several fit in a chunk, else bands of rows of one slice.
			const int rows = sliceElements <= kChunkElements ? d.y() : int(std::max<size_t>(1, kChunkElements / rowElements));
			const int slices = rows < d.y() ? 1 : int(std::max<size_t>(1, kChunkElements / sliceElements));
			const GLenum format = std::array<GLenum, 4>{GL_RED, GL_RG, GL_RGB, GL_RGBA}[size_t(std::clamp(desc.channels, 1, 4) - 1)];
			std::vector<float> chunk(size_t(slices) * size_t(rows) * rowElements);
			for (int z = 0; z < d.z(); z += slices)
				for (int y = 0; y < d.y(); y += rows)
				{
					const Eigen::Vector3i offset(0, y, z);
					const Eigen::Vector3i extent(d.x(), std::min(rows, d.y() - y), std::min(slices, d.z() - z));
					const size_t first = size_t(z) * sliceElements + size_t(y) * rowElements;
					copyUnitScaled(in + first, chunk.data(), (long long)(size_t(extent.prod()) * size_t(desc.channels)), desc, low, range);
					texture.upload(format, GL_FLOAT, chunk.data(), offset, extent);
				}
			// Other threads' contexts see the new texels only once the commands are submitted.
			glFlush();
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
		// The copy lives on the GPU alone: a CPU copy would double the frame's memory.
		auto texture = std::make_unique<GlImage>(copyDesc);
		if (!texture->isValid())
			return nullptr;
		const double low = m_low, range = m_range;
		const bool known = Utils::typeSwitch(
			desc.pixelType, [&]<typename T>() { uploadUnitScaled<T>(*source, texture->texture(), low, range); });
		if (!known)
			return nullptr;
		m_copy = std::make_unique<SharedImage>(std::unique_ptr<SharedImage::GpuSide>(std::move(texture)));
		m_copy->setMatrix(frame.matrix());
		return m_copy.get();
	}
}
