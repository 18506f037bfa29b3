#pragma once
// A run-time typed image in CPU memory: channel-interleaved elements, x fastest, then y, z.
// Element i of pixel (x, y, z) lies at ((z·height + y)·width + x)·channels + i.
// The concrete object is always a TypedImage<T> of the descriptor's element type, so callers
// dispatch once (`Utils::typeSwitch`) and down-cast to the typed image for their inner loops.

#include "sdk/lib/image/Image.h"

#include <Eigen/Core>

#include <functional>
#include <memory>

namespace Quorvane
{
	class MemImage : public Image
	{
	public:
		/// Releases adopted memory; nothing for borrowed memory.
		using Release = std::function<void(void*)>;

		~MemImage() override;
		MemImage(const MemImage&) = delete;
		MemImage& operator=(const MemImage&) = delete;

		/// New image with its own, uninitialised buffer. Null (and an error in the log) when the
		/// descriptor is invalid or the memory cannot be had.
		static std::unique_ptr<MemImage> create(const ImageDescriptor& descriptor);
		/// As `create`, with every element 0.
		static std::unique_ptr<MemImage> zeros(const ImageDescriptor& descriptor);
		/// Image over existing memory of `descriptor.byteSize()` bytes: borrowed when `release` is
		/// empty, else adopted and handed to `release` on destruction. Null for an invalid
		/// descriptor or a null pointer (adopted memory is then released at once).
		static std::unique_ptr<MemImage> wrap(const ImageDescriptor& descriptor, void* data, Release release = {});

		/// Deep copy with its own buffer; null when the memory cannot be had.
		std::unique_ptr<MemImage> clone() const { return cloneMem(); }

		void* pointer() { return m_data; }
		const void* pointer() const { return m_data; }
		size_t byteSize() const { return m_desc.byteSize(); }
		size_t elementCount() const { return m_desc.elementCount(); }
		/// Whether the buffer is released by this image (own or adopted memory).
		bool ownsMemory() const { return static_cast<bool>(m_release); }
		/// Flat element index of channel c of pixel (x, y, z).
		size_t index(int x, int y, int z = 0, int c = 0) const
		{
			return ((size_t(z) * size_t(m_desc.height) + size_t(y)) * size_t(m_desc.width) + size_t(x)) *
					   size_t(m_desc.channels) +
				   size_t(c);
		}
		bool contains(int x, int y, int z = 0, int c = 0) const
		{
			return x >= 0 && y >= 0 && z >= 0 && c >= 0 && x < m_desc.width && y < m_desc.height &&
				   z < m_desc.slices && c < m_desc.channels;
		}

		/// Stored element at a flat index, as double. No bounds check.
		virtual double valueAt(size_t index) const = 0;
		/// Stores a value at a flat index: rounded to nearest and clamped to the range of an
		/// integer type (NaN becomes 0), cast for floating types. No bounds check.
		virtual void setValueAt(size_t index, double value) = 0;
		/// Sets every element to the stored value (converted as in `setValueAt`).
		virtual void fill(double value) = 0;
		/// Smallest and largest stored value of one channel, or of all channels when `channel` is
		/// negative; NaN elements are skipped.
		virtual void getRange(double& min, double& max, int channel = -1) const = 0;
		Eigen::Vector2d range(int channel = -1) const;

		/// Stored value of channel c of pixel (x, y, z); 0 outside the image.
		double value(int x, int y, int z = 0, int c = 0) const
		{
			return contains(x, y, z, c) ? valueAt(index(x, y, z, c)) : 0.0;
		}
		/// Stores `value` at channel c of pixel (x, y, z); ignored outside the image.
		void setValue(double value, int x, int y, int z = 0, int c = 0)
		{
			if (contains(x, y, z, c))
				setValueAt(index(x, y, z, c), value);
		}
		/// True value (stored / scale − shift) of channel c of pixel (x, y, z); 0 outside.
		double originalValue(int x, int y, int z = 0, int c = 0) const
		{
			return contains(x, y, z, c) ? m_desc.storageToOriginal(valueAt(index(x, y, z, c))) : 0.0;
		}
		/// Stores the true value `value` as (value + shift) × scale; ignored outside the image.
		void setOriginalValue(double value, int x, int y, int z = 0, int c = 0)
		{
			setValue(m_desc.originalToStorage(value), x, y, z, c);
		}

	protected:
		MemImage(const ImageDescriptor& descriptor, void* data, Release release);
		virtual std::unique_ptr<MemImage> cloneMem() const = 0;

	private:
		void* m_data;
		Release m_release;
	};
}
