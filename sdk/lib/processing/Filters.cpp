#include "sdk/lib/processing/Filters.h"

#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Quorvane::Filters
{
	namespace
	{
		// Running sums over one line of a channel. NaN and the infinities are counted apart from
		// the finite values: a running sum that took in an infinity would give Inf − Inf = NaN for
		// every window after it, while a non-finite value must spoil only the windows that hold it.
		struct LineSums
		{
			std::vector<double> finite;
			std::vector<int> nan, plusInf, minusInf;

			void resize(int n)
			{
				finite.resize(size_t(n) + 1);
				nan.resize(size_t(n) + 1);
				plusInf.resize(size_t(n) + 1);
				minusInf.resize(size_t(n) + 1);
			}

			void add(int i, double v)
			{
				const bool isFinite = std::isfinite(v);
				finite[size_t(i) + 1] = finite[size_t(i)] + (isFinite ? v : 0.0);
				nan[size_t(i) + 1] = nan[size_t(i)] + int(std::isnan(v));
				plusInf[size_t(i) + 1] = plusInf[size_t(i)] + int(!isFinite && v > 0.0);
				minusInf[size_t(i) + 1] = minusInf[size_t(i)] + int(!isFinite && v < 0.0);
			}

			// The mean of the elements lo .. hi, as a direct sum of them would give it.
			double mean(int lo, int hi) const
			{
				const size_t a = size_t(lo), b = size_t(hi) + 1;
				const int nans = nan[b] - nan[a], plus = plusInf[b] - plusInf[a], minus = minusInf[b] - minusInf[a];
				if (nans > 0 || (plus > 0 && minus > 0))
					return std::numeric_limits<double>::quiet_NaN();
				if (plus > 0)
					return std::numeric_limits<double>::infinity();
				if (minus > 0)
					return -std::numeric_limits<double>::infinity();
				return (finite[b] - finite[a]) / (hi - lo + 1);
			}
		};

		// One separable pass along `axis` with running sums over each line.
		void boxPass(std::vector<double>& data, const Eigen::Vector3i& d, int channels, int axis, int size)
		{
			if (size < 2 || d[axis] < 2)
				return;
			const int before = size / 2, after = size - 1 - before;
			const size_t stride = size_t(channels) * (axis == 0 ? 1 : axis == 1 ? size_t(d.x()) : size_t(d.x()) * d.y());
			const int n = d[axis];
			const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
			const long long lines = (long long)d[a1] * d[a2];
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(static)
			for (long long line = 0; line < lines; ++line)
				exceptions.run([&] {
					Eigen::Vector3i p = Eigen::Vector3i::Zero();
					p[a1] = int(line % d[a1]);
					p[a2] = int(line / d[a1]);
					const size_t base = ((size_t(p.z()) * d.y() + p.y()) * d.x() + p.x()) * channels;
					LineSums sums;
					sums.resize(n);
					for (int c = 0; c < channels; ++c)
					{
						for (int i = 0; i < n; ++i)
							sums.add(i, data[base + c + i * stride]);
						for (int i = 0; i < n; ++i)
							data[base + c + i * stride] = sums.mean(std::max(0, i - before), std::min(n - 1, i + after));
					}
				});
			exceptions.rethrow();
		}
	}

	std::unique_ptr<MemImage> boxFilter3d(const MemImage& image, int sizeX, int sizeY, int sizeZ)
	{
		auto result = MemImage::create(image.descriptor());
		if (!result)
			return nullptr;
		const size_t n = image.elementCount();
		std::vector<double> data(n);
		for (size_t i = 0; i < n; ++i)
			data[i] = image.valueAt(i);
		const Eigen::Vector3i d = image.dimensions();
		boxPass(data, d, image.channels(), 0, sizeX);
		boxPass(data, d, image.channels(), 1, sizeY);
		boxPass(data, d, image.channels(), 2, sizeZ);
		for (size_t i = 0; i < n; ++i)
			result->setValueAt(i, data[i]);
		return result;
	}
}
