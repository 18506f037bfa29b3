#include "sdk/lib/processing/Filters.h"

#include "sdk/core/ParallelExceptions.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace Quorvane::Filters
{
	namespace
	{
		// Window means over one line. The sums restart at every multiple of the box size: a window
		// (at most that long) spans at most two blocks, so its sum is the tail of its first block
		// from the window's start plus the head of the next block up to the window's end. Only the
		// window's own values enter it, as in a direct sum: a NaN, an infinity or a value large
		// enough to swamp its neighbours reaches only the windows that hold it, where the
		// difference of two running sums over the whole line would carry it into every later one.
		// This costs no more than those running sums.
		class BoxLine
		{
		public:
			explicit BoxLine(int n)
				: m_values(size_t(n))
				, m_head(size_t(n))
				, m_tail(size_t(n))
			{
			}

			double* values() { return m_values.data(); }

			// Replaces each value by the mean of the window of `size` values that starts `before`
			// values ahead of it, cut at the ends of the line.
			void average(int size, int before)
			{
				const int n = int(m_values.size()), after = size - 1 - before;
				double* v = m_values.data();
				// Heads forwards and tails backwards in one loop: two independent chains of
				// additions take the time of one.
				for (int start = 0; start < n; start += size)
				{
					const int count = std::min(n, start + size) - start;
					double head = 0.0, tail = 0.0;
					for (int k = 0; k < count; ++k)
					{
						const int forwards = start + k, backwards = start + count - 1 - k;
						m_head[size_t(forwards)] = head += v[forwards];
						m_tail[size_t(backwards)] = tail += v[backwards];
					}
				}
				// Whole windows lo .. lo + size − 1, written at lo + before: one that starts a block
				// is that block's head, any other the tail of its block and the head of the next.
				const double inverse = 1.0 / size;
				const double* head = m_head.data() + (size - 1);
				const double* tail = m_tail.data();
				double* out = v + before;
				for (int start = 0; start + size <= n; start += size)
				{
					out[start] = head[start] * inverse;
					const int last = std::min(start + size - 1, n - size);
					for (int lo = start + 1; lo <= last; ++lo)
						out[lo] = (tail[lo] + head[lo]) * inverse;
				}
				// Windows cut at the ends of the line.
				for (int i = 0; i < std::min(before, n); ++i)
				{
					const int hi = std::min(n - 1, i + after);
					v[i] = cutWindowSum(size, 0, hi) / (hi + 1);
				}
				for (int i = std::max(before, n - after); i < n; ++i)
				{
					const int lo = std::max(0, i - before);
					v[i] = cutWindowSum(size, lo, n - 1) / (n - lo);
				}
			}

		private:
			// The sum of lo .. hi, a window of at most `size` values that starts the line or ends it.
			double cutWindowSum(int size, int lo, int hi) const
			{
				if (lo / size != hi / size)
					return m_tail[size_t(lo)] + m_head[size_t(hi)];
				return lo % size == 0 ? m_head[size_t(hi)] : m_tail[size_t(lo)];
			}

			std::vector<double> m_values, m_head, m_tail;
		};

		/// A pass of the box filter moves the bar in this many steps, one per block of its lines.
		constexpr int kBoxPassBlocks = 16;

		// One separable pass along `axis`: each line is gathered, averaged and written back. The
		// lines go in blocks, in order, each block a step of `task`.
		void boxPass(std::vector<double>& data, const Eigen::Vector3i& d, int channels, int axis, int size,
					 Progress::Task& task)
		{
			if (size < 2 || d[axis] < 2)
			{
				task.incrementStep(kBoxPassBlocks);
				return;
			}
			const int before = size / 2;
			const size_t stride = size_t(channels) * (axis == 0 ? 1 : axis == 1 ? size_t(d.x()) : size_t(d.x()) * d.y());
			const int n = d[axis];
			const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
			const long long lines = (long long)d[a1] * d[a2];
			// Each thread's line buffer is allocated inside the region: a failure there comes out
			// after the region, and that thread's share of lines is skipped meanwhile.
			ParallelExceptions exceptions;
			for (int block = 0; block < kBoxPassBlocks; ++block)
			{
#pragma omp parallel if ((long long)data.size() >= kParallelElements)
				{
					std::optional<BoxLine> line;
					exceptions.run([&] { line.emplace(n); });
					double* values = line ? line->values() : nullptr;
#pragma omp for schedule(static)
					for (long long l = lines * block / kBoxPassBlocks; l < lines * (block + 1) / kBoxPassBlocks; ++l)
					{
						if (!line)
							continue;
						Eigen::Vector3i p = Eigen::Vector3i::Zero();
						p[a1] = int(l % d[a1]);
						p[a2] = int(l / d[a1]);
						const size_t base = ((size_t(p.z()) * d.y() + p.y()) * d.x() + p.x()) * channels;
						for (int c = 0; c < channels; ++c)
						{
							double* x = data.data() + base + size_t(c);
							for (int i = 0; i < n; ++i)
								values[i] = x[size_t(i) * stride];
							line->average(size, before);
							for (int i = 0; i < n; ++i)
								x[size_t(i) * stride] = values[i];
						}
					}
				}
				task.incrementStep();
			}
			exceptions.rethrow();
		}
	}

	std::unique_ptr<MemImage> boxFilter3d(const MemImage& image, int sizeX, int sizeY, int sizeZ, Progress* progress)
	{
		auto result = MemImage::create(image.descriptor());
		if (!result)
			return nullptr;
		const long long n = (long long)image.elementCount();
		std::vector<double> data(static_cast<size_t>(n));
		const Eigen::Vector3i d = image.dimensions();
		Progress::Task task(progress, 2 + 3 * kBoxPassBlocks, "Smoothing...");
		const bool known = Utils::typeSwitch(image.type(),
											 [&]<typename T>()
											 {
												 const T* in = static_cast<const TypedImage<T>&>(image).pointer();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
												 for (long long i = 0; i < n; ++i)
													 data[size_t(i)] = double(in[i]);
												 task.incrementStep();
												 boxPass(data, d, image.channels(), 0, sizeX, task);
												 boxPass(data, d, image.channels(), 1, sizeY, task);
												 boxPass(data, d, image.channels(), 2, sizeZ, task);
												 T* out = static_cast<TypedImage<T>&>(*result).pointer();
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
												 for (long long i = 0; i < n; ++i)
													 out[i] = TypedImage<T>::convert(data[size_t(i)]);
												 task.incrementStep();
											 });
		return known ? std::move(result) : nullptr;
	}
}
