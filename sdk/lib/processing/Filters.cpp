#include "sdk/lib/processing/Filters.h"

#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <vector>

namespace Quorvane::Filters
{
	namespace
	{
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
#pragma omp parallel for schedule(static)
			for (long long line = 0; line < lines; ++line)
			{
				Eigen::Vector3i p = Eigen::Vector3i::Zero();
				p[a1] = int(line % d[a1]);
				p[a2] = int(line / d[a1]);
				const size_t base = ((size_t(p.z()) * d.y() + p.y()) * d.x() + p.x()) * channels;
				std::vector<double> prefix(n + 1);
				for (int c = 0; c < channels; ++c)
				{
					prefix[0] = 0;
					for (int i = 0; i < n; ++i)
						prefix[i + 1] = prefix[i] + data[base + c + i * stride];
					for (int i = 0; i < n; ++i)
					{
						const int lo = std::max(0, i - before), hi = std::min(n - 1, i + after);
						data[base + c + i * stride] = (prefix[hi + 1] - prefix[lo]) / (hi - lo + 1);
					}
				}
			}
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
