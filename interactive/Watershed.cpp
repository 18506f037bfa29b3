/*
 * Floods an 8-bit image outwards from labelled seed voxels, lowest contrast first, and writes the
 * labels into the seed image itself, which also serves as the state map while the flood runs. The
 * entry point checks the sizes and clips the box; the flood then bars the box faces, queues the
 * voxels next to a label, and works through 256 contrast buckets until they are empty. A last pass
 * gives the voxels left without a label that of a neighbour. Separate helpers reduce other pixel
 * types to 8 bits through a window and tell whether the seeds hold two different labels.
 */
#include "interactive/Watershed.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelExceptions.h"
#include "sdk/lib/algorithm/Progress.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace Quorvane::Watershed
{
	namespace
	{
		// Codes in the seed image: 0 is unlabelled, 1 to 253 are labels, and these two mark voxels
		// waiting in the queue and voxels the flood may not enter.
		constexpr uint8_t Queued = 254;
		constexpr uint8_t Barrier = 255;

		// The unsigned subtraction wraps 0 to the largest value, so one comparison rejects 0, 254
		// and 255: 253 gives 252 and passes, 254 gives 253 and fails.
		inline bool isLabel(uint8_t code) { return code - 1u < 253u; }

		// Largest absolute difference over the channels of two voxels.
		template <int Channels>
		inline uint8_t contrast(const uint8_t* source, int channels, size_t a, size_t b)
		{
			// Channels is 1 for single-channel images and 0 when the count is known only at run
			// time.
			if constexpr (Channels == 1)
			{
				const int d = int(source[a]) - int(source[b]);
				return uint8_t(d < 0 ? -d : d);
			}
			else
			{
				int best = 0;
				const uint8_t* pa = source + a * size_t(channels);
				const uint8_t* pb = source + b * size_t(channels);
				for (int c = 0; c < channels; ++c)
					best = std::max(best, std::abs(int(pa[c]) - int(pb[c])));
				return uint8_t(best);
			}
		}

		// 256 first-in-first-out buckets over one pool of nodes with a free list.
		class BucketQueue
		{
		public:
			// Appends at the tail, so voxels of equal contrast leave in the order they came. Index
			// 0 means "no node" in the heads, tails, links and free list.
			void push(uint8_t priority, uint32_t voxel)
			{
				if (!m_free)
					m_free = allocWSNodes(m_pool);
				const uint32_t n = m_free;
				m_free = m_pool[n].next;
				m_pool[n] = {0, voxel};
				if (m_tail[priority])
					m_pool[m_tail[priority]].next = n;
				else
					m_head[priority] = n;
				m_tail[priority] = n;
			}

			bool empty(int priority) const { return m_head[priority] == 0; }

			// The bucket must not be empty: a head of 0 would put the reserved node 0 on the free
			// list.
			uint32_t pop(int priority)
			{
				const uint32_t n = m_head[priority];
				m_head[priority] = m_pool[n].next;
				if (!m_head[priority])
					m_tail[priority] = 0;
				const uint32_t voxel = m_pool[n].voxel;
				m_pool[n].next = m_free;
				m_free = n;
				++pops;
				return voxel;
			}

			uint64_t pops = 0;

		private:
			// Nodes are linked by index because growing the pool may move them in memory.
			std::vector<WSNode> m_pool;
			uint32_t m_free = 0;
			std::array<uint32_t, 256> m_head{};
			std::array<uint32_t, 256> m_tail{};
		};

		// Half-open ranges: x0 is inside the box, x1 is the first position past it.
		struct Box
		{
			int x0, x1, y0, y1, z0, z1;
		};

		Box normalise(Eigen::Vector3i lo, Eigen::Vector3i hi, const Eigen::Vector3i& dims)
		{
			// Equal corners stand for the whole image, so a box of a single voxel cannot be asked
			// for this way.
			if (lo == hi)
				return {0, dims.x(), 0, dims.y(), 0, dims.z()};
			for (int a = 0; a < 3; ++a)
			{
				if (lo[a] > hi[a])
					std::swap(lo[a], hi[a]);
				// A box beyond the image becomes an empty range: 12 to 15 on an axis of 10 turns
				// into 12 to 9, stored as x0 = 12 and x1 = 10.
				lo[a] = std::max(lo[a], 0);
				hi[a] = std::min(hi[a], dims[a] - 1);
			}
			return {lo.x(), hi.x() + 1, lo.y(), hi.y() + 1, lo.z(), hi.z() + 1};
		}

		// The faces keep the flood inside the box: only interior voxels are ever queued, and only
		// unlabelled ones, so every face voxel that holds no label becomes a barrier. A labelled
		// face voxel is a seed like any other and keeps its label.
		void setBarrierFaces(uint8_t* seeds, const Box& b, int width, int height, bool volume)
		{
			const auto bar = [](uint8_t& v) {
				if (!isLabel(v))
					v = Barrier;
			};
			const size_t plane = size_t(width) * size_t(height);
			for (int z = b.z0; z < b.z1; ++z)
			{
				uint8_t* slice = seeds + size_t(z) * plane;
				const bool face = volume && (z == b.z0 || z == b.z1 - 1);
				for (int y = b.y0; y < b.y1; ++y)
				{
					uint8_t* row = slice + size_t(y) * size_t(width);
					if (face || y == b.y0 || y == b.y1 - 1)
						std::for_each(row + b.x0, row + b.x1, bar);
					else if (b.x1 > b.x0)
					{
						bar(row[b.x0]);
						bar(row[b.x1 - 1]);
					}
				}
			}
		}

		// Each voxel of the box that holds no label takes the label of the least contrasting
		// labelled voxel of its 3 × 3 (× 3) block, or 0. Decisions read the flood's result only.
		template <int Channels>
		void assignLeftovers(const uint8_t* source, int channels, uint8_t* seeds, const Box& b, int width, int height,
							 bool volume)
		{
			using Entry = std::pair<uint64_t, uint8_t>;
			// Choices are gathered per thread and written after the sweep. Written at once, a
			// filled voxel could pass its label on within the same sweep, and the result would
			// depend on thread timing.
			std::vector<std::vector<Entry>> lists(static_cast<size_t>(omp_get_max_threads()));
			const size_t plane = size_t(width) * size_t(height);
			// A 2D box is one slice: no work to share.
			ParallelExceptions exceptions;
#pragma omp parallel for schedule(static) if (volume)
			for (int z = b.z0; z < b.z1; ++z)
				exceptions.run([&] {
					auto& list = lists[size_t(omp_get_thread_num())];
					const int za = volume ? std::max(z - 1, b.z0) : z, zb = volume ? std::min(z + 1, b.z1 - 1) : z;
					for (int y = b.y0; y < b.y1; ++y)
					{
						const int ya = std::max(y - 1, b.y0), yb = std::min(y + 1, b.y1 - 1);
						for (int x = b.x0; x < b.x1; ++x)
						{
							const size_t v = size_t(z) * plane + size_t(y) * size_t(width) + size_t(x);
							if (isLabel(seeds[v]))
								continue;
							const int xa = std::max(x - 1, b.x0), xb = std::min(x + 1, b.x1 - 1);
							// One above the largest contrast, so even a neighbour at 255 is
							// accepted. On a tie the first one found in z, y, x order stays.
							int best = 256;
							uint8_t label = 0;
							for (int nz = za; nz <= zb; ++nz)
								for (int ny = ya; ny <= yb; ++ny)
									for (int nx = xa; nx <= xb; ++nx)
									{
										const size_t n = size_t(nz) * plane + size_t(ny) * size_t(width) + size_t(nx);
										if (!isLabel(seeds[n]))
											continue;
										const int c = contrast<Channels>(source, channels, v, n);
										if (c < best)
										{
											best = c;
											label = seeds[n];
										}
									}
							// Voxels without a labelled neighbour are listed too: writing their 0
							// removes the barrier codes.
							list.emplace_back(v, label);
						}
					}
				});
			exceptions.rethrow();
#pragma omp parallel for schedule(static) if (volume)
			// Each voxel stands in one list only, so the threads never write the same one.
			for (long long t = 0; t < (long long)lists.size(); ++t)
				for (const auto& [voxel, label] : lists[size_t(t)])
					seeds[voxel] = label;
		}

		template <int Channels>
		bool flood(const uint8_t* source, int channels, uint8_t* seeds, const Box& b, const Eigen::Vector3i& dims,
				   Progress* progress)
		{
			const int width = dims.x(), height = dims.y();
			const bool volume = dims.z() >= 2;
			const long long plane = (long long)width * height;
			// The first four steps stay within a slice and the last two change it, so a 2D image
			// uses just the first four. With width 10 and height 5, one row is 10 and one slice is
			// 50.
			const long long offsets[6] = {-1, 1, -width, width, -plane, plane};
			const int neighbourCount = volume ? 6 : 4;

			// The task is open before the preparation of the flood, so that a cancel during the
			// barrier faces and the initial queue (a noticeable time on large volumes) is seen.
			Progress::Task task(progress, 105, "Computing...");
			// Must come before the queue is filled: neighbours are read below without range
			// checks, which holds only while no face voxel is ever queued.
			setBarrierFaces(seeds, b, width, height, volume);
			if (task.wasCanceled())
				return false;

			BucketQueue queue;
			// Every voxel to flood is queued and taken once: the share taken is the share done.
			uint64_t toFlood = 0;
			const int zFirst = volume ? b.z0 + 1 : 0, zLast = volume ? b.z1 - 2 : 0;
			for (int z = zFirst; z <= zLast; ++z)
				for (int y = b.y0 + 1; y <= b.y1 - 2; ++y)
				{
					if (task.wasCanceled())
						return false;
					for (int x = b.x0 + 1; x <= b.x1 - 2; ++x)
					{
						const size_t v = size_t(z) * size_t(plane) + size_t(y) * size_t(width) + size_t(x);
						if (isLabel(seeds[v]))
							continue;
						// Clears stale 254 and 255 codes from the caller's image; the flood enters
						// only voxels that are 0 and would pass them by.
						seeds[v] = 0;
						++toFlood;
						int priority = 256;
						for (int k = 0; k < neighbourCount; ++k)
						{
							const size_t n = size_t((long long)v + offsets[k]);
							if (isLabel(seeds[n]))
								priority = std::min<int>(priority, contrast<Channels>(source, channels, v, n));
						}
						// Only voxels touching a label start in the queue, at their smallest
						// contrast to one: labelled neighbours at 12 and 5 give bucket 5. The rest
						// wait until the flood reaches them.
						if (priority < 256)
						{
							queue.push(uint8_t(priority), uint32_t(v));
							seeds[v] = Queued;
						}
					}
				}

			// No bucket below this level holds a voxel: a push lowers it where needed, and an
			// empty bucket starts a new search.
			int level = 0;
			uint64_t passes = 0;
			int reported = 0;
			for (;;)
			{
				if (queue.empty(level))
				{
					level = 0;
					while (level < 256 && queue.empty(level))
						++level;
					if (level == 256)
					{
						// The flood accounts for 100 of the 105 steps; the last five belong to the
						// leftover pass.
						task.setCurrentStep(100);
						if (task.wasCanceled())
							return false;
						assignLeftovers<Channels>(source, channels, seeds, b, width, height, volume);
						task.setCurrentStep(task.steps());
						return true;
					}
				}
				if (progress && ++passes % 1000 == 0)
				{
					// With 5000 of 20000 voxels taken this reports 25.
					const int p = int(double(queue.pops) * 100.0 / double(std::max<uint64_t>(toFlood, 1)));
					if (p > reported)
					{
						reported = p;
						task.setCurrentStep(p);
					}
					if (task.wasCanceled())
						return false;
				}

				const size_t v = queue.pop(level);
				uint8_t label = 0;
				bool conflict = false;
				for (int k = 0; k < neighbourCount; ++k)
				{
					const uint8_t code = seeds[size_t((long long)v + offsets[k])];
					if (isLabel(code))
					{
						// Neighbours 3, 0, 3 agree on 3, while 3 and 5 conflict; once set, the
						// flag stays set.
						conflict |= label != 0 && code != label;
						label = code;
					}
				}
				if (conflict)
				{
					// A voxel between two labels queues no neighbours, so neither label spreads
					// through it. The leftover pass gives it a label at the end.
					seeds[v] = Barrier;
					continue;
				}
				seeds[v] = label;
				if (!label)
					continue;
				for (int k = 0; k < neighbourCount; ++k)
				{
					const size_t n = size_t((long long)v + offsets[k]);
					// Labelled, queued and barred voxels are passed over, so a voxel enters the
					// queue once and keeps its first priority.
					if (seeds[n] != 0)
						continue;
					const int priority = contrast<Channels>(source, channels, v, n);
					queue.push(uint8_t(priority), uint32_t(n));
					// The flood may step back down: at level 40, a neighbour with contrast 7 is
					// queued and bucket 7 comes next.
					level = std::min(level, priority);
					seeds[n] = Queued;
				}
			}
		}
	}

	bool run(const TypedImage<unsigned char>& source, TypedImage<unsigned char>& seeds, Progress* progress,
			 Eigen::Vector3i lo, Eigen::Vector3i hi)
	{
		const Eigen::Vector3i dims = source.dimensions();
		// Queue nodes hold voxel indices in 32 bits; a larger index would wrap round to another
		// voxel.
		if (source.descriptor().size() >= size_t(std::numeric_limits<uint32_t>::max()))
		{
			QV_LOG(Log::Error, "Watershed", "The image is too large to be flooded (2^32 voxels or more)");
			return false;
		}
		if (seeds.dimensions() != dims || seeds.channels() != 1)
		{
			QV_LOG(Log::Error, "Watershed", "The seed image does not match the source image");
			return false;
		}
		const Box box = normalise(lo, hi, dims);
		// A box that lies wholly outside the image leaves nothing to flood.
		if (box.x1 <= box.x0 || box.y1 <= box.y0 || box.z1 <= box.z0)
			return true;
		const int channels = source.channels();
		return channels == 1 ? flood<1>(source.pointer(), 1, seeds.pointer(), box, dims, progress)
							 : flood<0>(source.pointer(), channels, seeds.pointer(), box, dims, progress);
	}

	template <typename T>
	std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<T>& image,
																			   double window, double level)
	{
		ImageDescriptor desc(PixelType::UByte, image.dimensions(), image.channels());
		desc.setSpacing(image.spacing(), image.isMetric());
		auto result = TypedImage<unsigned char>::create(desc);
		if (!result)
			return nullptr;
		// A window of 0 acts as a step: the infinite factor sends values below the level to 0 and
		// those at or above it to 255.
		const double inv = 1.0 / window;
		const double low = level + window * -0.5;
		const double shift = image.shift(), scale = image.scale();
		const T* in = image.pointer();
		unsigned char* out = result->pointer();
		const long long n = (long long)image.elementCount();
#pragma omp parallel for schedule(static)
		for (long long i = 0; i < n; ++i)
		{
			// Stored values are first turned into original ones. For window 400 and level 40 the
			// low end is -160, so an original value of 140 gives 0.75 and is stored as 191.
			double t = ((double(in[i]) / scale - shift) - low) * inv;
			// Written so that NaN fails both tests and ends as 1.
			if (!(t <= 1.0))
				t = 1.0;
			if (!(t >= 0.0))
				t = 0.0;
			out[i] = (unsigned char)(t * 255.0);
		}
		return result;
	}

	std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevel(const MemImage& image, double window,
																		  double level)
	{
		std::unique_ptr<TypedImage<unsigned char>> result;
		Utils::typeSwitch(image.type(),
						  [&]<typename T>()
						  {
							  // The cast relies on the type switch choosing T from the image's own
							  // type.
							  result = quantizeAndBakeWindowLevelTyped(static_cast<const TypedImage<T>&>(image), window,
																	   level);
						  });
		return result;
	}

	// The template's body is in this source file, so other sources can link only against the types
	// instantiated here.
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<int8_t>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<uint8_t>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<int16_t>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<uint16_t>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<int32_t>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<uint32_t>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<float>&, double, double);
	template std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(const TypedImage<double>&, double, double);

	// True as soon as a second, different label turns up: 0, 3, 3, 7 is accepted at the 7, while a
	// single label or none gives false.
	bool seedsValid(const TypedImage<unsigned char>& seeds)
	{
		const unsigned char* data = seeds.pointer();
		const size_t n = seeds.elementCount();
		int first = 0;
		for (size_t i = 0; i < n; ++i)
		{
			if (!isLabel(data[i]))
				continue;
			if (!first)
				first = data[i];
			else if (data[i] != first)
				return true;
		}
		return false;
	}

	// Grows the pool by half, at least to 128 nodes (128, 192, 288), and returns the first of the
	// new nodes, chained up to a closing 0. Call it only with the free list used up, since the
	// returned chain replaces it.
	uint32_t allocWSNodes(std::vector<WSNode>& pool)
	{
		const uint32_t n = uint32_t(pool.size());
		const uint32_t size = std::max<uint32_t>(128, uint32_t(3u * n / 2u));
		pool.resize(size, WSNode{0, 0});
		// The first growth skips node 0, which stays reserved as the end mark.
		const uint32_t first = n == 0 ? 1 : n;
		for (uint32_t i = first; i + 1 < size; ++i)
			pool[i].next = i + 1;
		pool[size - 1].next = 0;
		return first;
	}
}
