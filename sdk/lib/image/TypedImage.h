#pragma once
// A CPU image of element type T (see MemImage for the layout).

#include "sdk/core/Log.h"
#include "sdk/lib/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Quorvane
{
	template <typename T>
	class TypedImage : public MemImage
	{
		static_assert(Utils::pixelTypeId<T>() != PixelType::Unknown, "TypedImage needs a supported element type");

	public:
		/// Image with its own uninitialised buffer (zeroed when `zero`). The descriptor's element
		/// type is replaced by T's unless it is half float on a float image. Throws
		/// std::invalid_argument for an invalid descriptor and std::bad_alloc without memory.
		explicit TypedImage(const ImageDescriptor& descriptor, bool zero = false)
			: MemImage(checked(descriptor), allocate(descriptor, zero), releaseArray)
		{
		}

		/// Image over `data` when given (borrowed, or adopted and freed with delete[] when
		/// `takeOwnership`), else with its own uninitialised buffer.
		TypedImage(const Eigen::Vector3i& dimensions, int channels = 1, T* data = nullptr, bool takeOwnership = false)
			: MemImage(checked(ImageDescriptor(Utils::pixelTypeId<T>(), dimensions, channels)),
					   data ? data : allocate(ImageDescriptor(Utils::pixelTypeId<T>(), dimensions, channels), false),
					   data && !takeOwnership ? Release() : Release(releaseArray))
		{
		}

		/// Image over memory released by `release` (borrowed when empty).
		TypedImage(const ImageDescriptor& descriptor, T* data, Release release)
			: MemImage(checked(descriptor), data, std::move(release))
		{
		}

		/// New image; null (no exception) and an error in the log when the descriptor is invalid
		/// or memory runs out.
		static std::unique_ptr<TypedImage> create(const ImageDescriptor& descriptor)
		{
			return make(descriptor, false);
		}
		static std::unique_ptr<TypedImage> create(const Eigen::Vector3i& dimensions, int channels = 1)
		{
			return make(ImageDescriptor(Utils::pixelTypeId<T>(), dimensions, channels), false);
		}
		static std::unique_ptr<TypedImage> zeros(const ImageDescriptor& descriptor) { return make(descriptor, true); }

		std::unique_ptr<TypedImage> clone() const
		{
			auto copy = make(m_desc, false);
			if (copy)
				std::memcpy(copy->pointer(), pointer(), byteSize());
			return copy;
		}

		T* pointer() { return static_cast<T*>(MemImage::pointer()); }
		const T* pointer() const { return static_cast<const T*>(MemImage::pointer()); }
		T& at(int x, int y, int z = 0, int c = 0) { return pointer()[index(x, y, z, c)]; }
		const T& at(int x, int y, int z = 0, int c = 0) const { return pointer()[index(x, y, z, c)]; }

		/// A double converted to T as `setValueAt` does.
		static T convert(double value)
		{
			if constexpr (std::is_integral_v<T>)
			{
				if (std::isnan(value))
					return T(0);
				value = std::clamp(std::nearbyint(value), double(std::numeric_limits<T>::lowest()),
								   double(std::numeric_limits<T>::max()));
			}
			return static_cast<T>(value);
		}

		double valueAt(size_t i) const override { return static_cast<double>(pointer()[i]); }
		void setValueAt(size_t i, double value) override { pointer()[i] = convert(value); }

		void fill(double value) override { std::fill_n(pointer(), elementCount(), convert(value)); }

		void getRange(double& min, double& max, int channel = -1) const override
		{
			T lo = std::numeric_limits<T>::max();
			T hi = std::numeric_limits<T>::lowest();
			const T* data = pointer();
			const size_t n = elementCount();
			const size_t step = channel < 0 ? 1 : size_t(m_desc.channels);
			const size_t first = channel < 0 ? 0 : size_t(channel);
			if (first < size_t(m_desc.channels) || channel < 0)
			{
#pragma omp parallel for reduction(min : lo) reduction(max : hi) schedule(static) if (n > 65536)
				for (long long i = (long long)first; i < (long long)n; i += (long long)step)
				{
					const T v = data[i];
					if constexpr (std::is_floating_point_v<T>)
						if (std::isnan(v))
							continue;
					lo = std::min(lo, v);
					hi = std::max(hi, v);
				}
			}
			if (lo > hi) // nothing counted
			{
				min = max = 0.0;
				return;
			}
			min = double(lo);
			max = double(hi);
		}

	protected:
		std::unique_ptr<MemImage> cloneMem() const override { return clone(); }

	private:
		static void releaseArray(void* p) { delete[] static_cast<T*>(p); }

		static ImageDescriptor typed(ImageDescriptor d)
		{
			if (!(std::is_same_v<T, float> && d.pixelType == PixelType::HFloat))
				d.pixelType = Utils::pixelTypeId<T>();
			return d;
		}

		static ImageDescriptor checked(const ImageDescriptor& descriptor)
		{
			ImageDescriptor d = typed(descriptor);
			if (!d.isValid())
				throw std::invalid_argument("Invalid image descriptor");
			return d;
		}

		static T* allocate(const ImageDescriptor& descriptor, bool zero)
		{
			const ImageDescriptor d = checked(descriptor);
			return zero ? new T[d.elementCount()]() : new T[d.elementCount()];
		}

		static std::unique_ptr<TypedImage> make(const ImageDescriptor& descriptor, bool zero)
		{
			if (!typed(descriptor).isValid())
			{
				QV_LOG(Log::Error, "MemImage", "Cannot create an image of invalid size: " + descriptor.toString());
				return nullptr;
			}
			try
			{
				return std::make_unique<TypedImage>(descriptor, zero);
			}
			catch (const std::bad_alloc&)
			{
				QV_LOG(Log::Error, "MemImage", "Out of memory for an image of " + descriptor.toString());
				return nullptr;
			}
		}
	};
}
