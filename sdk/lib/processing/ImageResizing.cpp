/*
 * Builds padded, cropped, shrunk or one-channel copies of CPU images and inverts images in place.
 * The copying functions follow one path: check the arguments, adapt the input's descriptor to the
 * result, allocate, then fill. Null comes back when a step before the filling fails. Where the
 * filling is spread over threads, each writes its own voxels, so no locking is needed.
 */
#include "sdk/lib/processing/ImageResizing.h"

#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Quorvane::ImageProcessing
{
	namespace ImageResizingDetail
	{
		// Source index of padded position i along an axis of n voxels with `lower` added before;
		// −1 for a voxel that holds the fill value.
		int sourceIndex(int i, int lower, int n, int mode)
		{
			int s = i - lower;
			if (s >= 0 && s < n)
				return s;
			if (mode == Clamp)
				return std::clamp(s, 0, n - 1);
			if (mode == Mirror)
			{
				// A single voxel has a period of 0, which the modulo below could not divide by.
				if (n == 1)
					return 0;
				// For 4 voxels the pattern 0 1 2 3 2 1 repeats with period 6. The double modulo
				// makes negative indices positive: -1 becomes 5 and then 6 - 5 = 1. Padding wider
				// than the image keeps bouncing: -8 becomes 4, then 2.
				const int period = 2 * (n - 1);
				s = ((s % period) + period) % period;
				return s < n ? s : period - s;
			}
			return -1;
		}
	}

	std::unique_ptr<MemImage> createPadded(const MemImage& image, int mode, const Eigen::Vector3i& lower,
										   const Eigen::Vector3i& upper, bool keepSpacing)
	{
		if ((lower.array() < 0).any() || (upper.array() < 0).any() || mode < Clamp || mode > Zero)
			return nullptr;
		const Eigen::Vector3i d = image.dimensions();
		// Added in 64 bits and capped at the int limit, so that huge paddings cannot wrap around
		// to a small size.
		const Eigen::Vector3i size = (d.cast<long long>() + lower.cast<long long>() + upper.cast<long long>())
										 .cwiseMin(std::numeric_limits<int>::max())
										 .cast<int>();
		ImageDescriptor desc = image.descriptor();
		desc.setDimensions(size);
		if (!keepSpacing)
		{
			desc.setSpacing(Eigen::Vector3d::Ones(), desc.isMetric);
			desc.shift = 0.0;
			desc.scale = 1.0;
		}
		if (!desc.isValid())
			return nullptr;
		std::unique_ptr<MemImage> out = MemImage::create(desc);
		if (!out)
			return nullptr;
		double fill = 0.0;
		// Only Minimum and Zero use the fill value, because sourceIndex returns no -1 for the
		// other modes.
		if (mode == Minimum)
		{
			double hi = 0.0;
			image.getRange(fill, hi);
		}
		const int channels = image.channels();
		const size_t element = desc.typeSize();
		// The x mapping is the same in each row, so it is worked out once.
		std::vector<int> xs(size_t(size.x()));
		for (int x = 0; x < size.x(); ++x)
			xs[size_t(x)] = ImageResizingDetail::sourceIndex(x, lower.x(), d.x(), mode);
		Utils::typeSwitch(desc.pixelType, [&]<typename T>() {
			const auto& in = static_cast<const TypedImage<T>&>(image);
			auto& result = static_cast<TypedImage<T>&>(*out);
			const T fillValue = TypedImage<T>::convert(fill);
#pragma omp parallel for schedule(static) if ((long long)desc.elementCount() >= kParallelElements)
			for (int z = 0; z < size.z(); ++z)
			{
				const int sz = ImageResizingDetail::sourceIndex(z, lower.z(), d.z(), mode);
				for (int y = 0; y < size.y(); ++y)
				{
					const int sy = ImageResizingDetail::sourceIndex(y, lower.y(), d.y(), mode);
					T* row = &result.at(0, y, z);
					for (int x = 0; x < size.x(); ++x)
					{
						const int sx = xs[size_t(x)];
						// Being outside along one axis is enough to make a voxel padding.
						if (sx < 0 || sy < 0 || sz < 0)
							std::fill_n(row + size_t(x) * size_t(channels), channels, fillValue);
						else
							std::memcpy(row + size_t(x) * size_t(channels), &in.at(sx, sy, sz), element * size_t(channels));
					}
				}
			}
		});
		return out;
	}

	std::unique_ptr<MemImage> createCropped(const MemImage& image, const Eigen::Vector3i& size, const Eigen::Vector3i& offset)
	{
		const Eigen::Vector3i d = image.dimensions();
		Eigen::Vector3i start;
		// With 7 voxels and a block of 4, centring gives (7 - 4) / 2 = 1 and leaves 2 after the
		// block. A block of 5 in 4 voxels gets start 0, as the division rounds towards zero, and
		// is rejected by its end.
		for (int a = 0; a < 3; ++a)
			start[a] = offset[a] == -1 ? (d[a] - size[a]) / 2 : offset[a];
		if ((size.array() < 1).any() || (start.array() < 0).any() || ((start + size).array() > d.array()).any())
			return nullptr;
		ImageDescriptor desc = image.descriptor();
		desc.setDimensions(size);
		std::unique_ptr<MemImage> out = MemImage::create(desc);
		if (!out)
			return nullptr;
		// Rows are copied as raw bytes, so no type switch is needed.
		const size_t rowBytes = desc.typeSize() * size_t(desc.channels) * size_t(size.x());
		const auto* src = static_cast<const unsigned char*>(image.pointer());
		auto* dst = static_cast<unsigned char*>(out->pointer());
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				std::memcpy(dst + out->index(0, y, z) * desc.typeSize(),
							src + image.index(start.x(), start.y() + y, start.z() + z) * desc.typeSize(), rowBytes);
		return out;
	}

	template <typename T>
	std::unique_ptr<TypedImage<T>> createDownsampled(const TypedImage<T>& image, int fx, int fy, int fz,
													 bool keepSpacing, int reduction)
	{
		const Eigen::Vector3i f(fx, fy, fz);
		if ((f.array() < 1).any())
			return nullptr;
		const Eigen::Vector3i d = image.dimensions();
		// Rounds up: 5 voxels with factor 2 give 3, the last covering voxel 4 alone. Each block
		// thus starts inside the image, so `count` below is at least 1.
		const Eigen::Vector3i size = (d + f - Eigen::Vector3i::Ones()).cwiseQuotient(f);
		ImageDescriptor desc = image.descriptor();
		desc.setDimensions(size);
		if (!keepSpacing)
			desc.setSpacing(desc.spacing.cwiseProduct(f.cast<double>()), desc.isMetric);
		auto out = TypedImage<T>::create(desc);
		if (!out)
			return nullptr;
		const int channels = image.channels();
#pragma omp parallel for schedule(static) if ((long long)desc.elementCount() >= kParallelElements)
		for (int z = 0; z < size.z(); ++z)
			for (int y = 0; y < size.y(); ++y)
				for (int x = 0; x < size.x(); ++x)
					for (int c = 0; c < channels; ++c)
					{
						// Copies a stored value as it is, so no value arises that the input lacks.
						if (reduction == Subsample)
						{
							out->at(x, y, z, c) = image.at(x * fx, y * fy, z * fz, c);
							continue;
						}
						double sum = 0.0;
						int count = 0;
						for (int k = z * fz; k < std::min(d.z(), (z + 1) * fz); ++k)
							for (int j = y * fy; j < std::min(d.y(), (y + 1) * fy); ++j)
								for (int i = x * fx; i < std::min(d.x(), (x + 1) * fx); ++i, ++count)
									sum += double(image.at(i, j, k, c));
						out->at(x, y, z, c) = TypedImage<T>::convert(sum / count);
					}
		return out;
	}

	template <typename T>
	std::unique_ptr<TypedImage<T>> createGrayscale(const TypedImage<T>& image, int channel, int weighting)
	{
		const int channels = image.channels();
		if (channel < -1 || channel >= channels)
			return nullptr;
		ImageDescriptor desc = image.descriptor();
		desc.setDimensions(desc.dimensions(), 1);
		auto out = TypedImage<T>::create(desc);
		if (!out)
			return nullptr;
		// The weights add up to 1 in each case, so the result stays within the range of the
		// channels. Under luminance weighting, channels after the third count for nothing.
		std::vector<double> weights(size_t(channels), 0.0);
		if (channel >= 0)
			weights[size_t(channel)] = 1.0;
		else if (weighting == 1 && channels >= 3)
			weights[0] = 0.299, weights[1] = 0.587, weights[2] = 0.114;
		else
			std::fill(weights.begin(), weights.end(), 1.0 / channels);
		const long long n = (long long)desc.size();
		const T* in = image.pointer();
		T* result = out->pointer();
#pragma omp parallel for schedule(static) if (n * channels >= kParallelElements)
		for (long long i = 0; i < n; ++i)
		{
			double v = 0.0;
			for (int c = 0; c < channels; ++c)
				v += weights[size_t(c)] * double(in[size_t(i) * size_t(channels) + size_t(c)]);
			result[i] = TypedImage<T>::convert(v);
		}
		return out;
	}

	void computeInverted(MemImage& image, bool binary)
	{
		// The range is read before the loop overwrites the values it comes from. For 10 to 200, 50
		// becomes 160 and 10 becomes 200, so the range is kept. The binary case loses values: 7
		// becomes 0, and inverting again gives 1.
		double lo = 0.0, hi = 0.0;
		if (!binary)
			image.getRange(lo, hi);
		Utils::typeSwitch(image.type(), [&]<typename T>() {
			T* data = static_cast<TypedImage<T>&>(image).pointer();
			const long long n = (long long)image.elementCount();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
			for (long long i = 0; i < n; ++i)
				data[i] = binary ? T(data[i] == T(0) ? 1 : 0) : TypedImage<T>::convert(lo + hi - double(data[i]));
		});
	}

	// The template bodies live in this source file, so callers elsewhere can link only with the
	// element types instantiated here.
	template std::unique_ptr<TypedImage<float>> createDownsampled(const TypedImage<float>&, int, int, int, bool, int);
	template std::unique_ptr<TypedImage<unsigned char>> createDownsampled(const TypedImage<unsigned char>&, int, int,
																		   int, bool, int);
	template std::unique_ptr<TypedImage<float>> createGrayscale(const TypedImage<float>&, int, int);
}
