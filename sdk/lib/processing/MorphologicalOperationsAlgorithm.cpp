/*
 * Dilates or erodes every frame of an image set, or chains the two for opening and closing.
 * compute validates the parameters and picks a route: the cube filter can run directly in the
 * input frames, while other cases go through apply, which filters a clone. Both routes meet in
 * filterInPlace, which orders the passes, and filterOnce, which selects the separable cube filter
 * or the explicit offset list of a diamond or ball. Filtered clones are written back only after
 * every frame has succeeded, to the input or to a cloned set that takeOutput hands over.
 */
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <omp.h>

namespace Quorvane
{
	namespace
	{
		template <bool Dilate, typename T>
		T morphologyPick(T a, T b)
		{
			return Dilate ? std::max(a, b) : std::min(a, b);
		}

		// Maximum (or minimum) over ±radius voxels along x of one row of interleaved channels;
		// voxels outside the row are skipped.
		template <bool Dilate, typename T>
		void filterRow(const T* in, T* out, long long rowLength, int channels, int radius)
		{
			// The copy covers the voxel itself; the loop then merges neighbours at growing
			// distance. Reading only from `in` keeps a value from spreading further than the
			// radius, so `in` and `out` must not overlap. Dilating 0 5 0 0 with radius 1 gives 5 5
			// 5 0.
			std::copy(in, in + rowLength, out);
			for (int j = 1; j <= radius; ++j)
			{
				const long long shift = (long long)j * channels;
				// Larger distances would also fall outside the row, so the search can end here.
				if (shift >= rowLength)
					break;
				for (long long e = 0; e + shift < rowLength; ++e)
					out[e] = morphologyPick<Dilate>(out[e], in[e + shift]);
				for (long long e = shift; e < rowLength; ++e)
					out[e] = morphologyPick<Dilate>(out[e], in[e - shift]);
			}
		}

		// The square filter of one slice (x, then y), from `in` into `out`, with a slice of scratch.
		template <bool Dilate, typename T>
		void filterSlice(const T* in, T* out, T* scratch, long long rowLength, int height, int channels, int radius)
		{
			// All rows must be filtered in x before the y pass starts, because that pass reads
			// rows both above and below its own.
			for (int y = 0; y < height; ++y)
				filterRow<Dilate>(in + y * rowLength, scratch + y * rowLength, rowLength, channels, radius);
			for (int y = 0; y < height; ++y)
			{
				T* target = out + y * rowLength;
				std::copy(scratch + y * rowLength, scratch + (y + 1) * rowLength, target);
				for (int o = std::max(0, y - radius); o <= std::min(height - 1, y + radius); ++o)
					if (o != y)
					{
						const T* source = scratch + o * rowLength;
						for (long long e = 0; e < rowLength; ++e)
							target[e] = morphologyPick<Dilate>(target[e], source[e]);
					}
			}
		}

		// The cube filter of a frame in place, with no full-size copy: every slice is filtered in x
		// and y into a ring of the 2r + 1 slices around the one being written, whose z pass goes
		// straight back into the frame. Slabs of slices run in parallel; each first takes the
		// filtered slices it needs from its neighbours, before any slab writes.
		template <bool Dilate, typename T>
		void filterCubeInPlace(T* data, const Eigen::Vector3i& dims, int channels, int radius)
		{
			const long long rowLength = (long long)channels * dims.x();
			const long long sliceLength = rowLength * dims.y();
			const int depth = dims.z(), height = dims.y();
			// Slices further away than depth - 1 do not exist, so the clamp loses nothing and
			// keeps the ring small: 5 slices with radius 100 give rz = 4 and a ring of 9.
			const int rz = depth > 1 ? std::min(radius, depth - 1) : 0;
			const size_t ringSize = size_t(2 * rz + 1);
			const bool parallel = sliceLength * depth >= kParallelElements && depth > 1;
			const int slabCount = parallel ? std::min(depth, omp_get_max_threads()) : 1;
			// Working memory of one thread: slices `first` up to but excluding `last`, the ring of
			// filtered slices around the current one, the filtered slices following `last`, and
			// scratch for filterSlice.
			struct Slab
			{
				int first = 0, last = 0;
				std::vector<T> ring, tail, scratch;
			};
			std::vector<Slab> slabs(static_cast<size_t>(slabCount));
			// Any 2 * rz + 1 consecutive slices get distinct slots. With rz = 2, slice 7 replaces
			// slice 2 in slot 2, which is free by then because the window around z = 5 starts at
			// 3.
			auto ringSlice = [&](Slab& slab, int z) { return slab.ring.data() + size_t(z) % ringSize * size_t(sliceLength); };
			for (int k = 0; k < slabCount; ++k)
			{
				Slab& slab = slabs[size_t(k)];
				// Integer division spreads the remainder: 10 slices in 4 slabs become 0–2, 2–5,
				// 5–7 and 7–10, ends excluded. There are never more slabs than slices, so none is
				// empty.
				slab.first = int((long long)depth * k / slabCount);
				slab.last = int((long long)depth * (k + 1) / slabCount);
				slab.ring.resize(ringSize * size_t(sliceLength));
				slab.tail.resize(size_t(rz) * size_t(sliceLength));
				slab.scratch.resize(size_t(sliceLength));
			}
#pragma omp parallel for schedule(static) if (parallel)
			// This pass only reads the frame. The barrier at the end of the loop ensures that all
			// slabs have their neighbours' unmodified slices before the next loop overwrites any.
			for (int k = 0; k < slabCount; ++k)
			{
				Slab& slab = slabs[size_t(k)];
				for (int z = std::max(0, slab.first - rz); z < slab.first; ++z)
					filterSlice<Dilate>(data + z * sliceLength, ringSlice(slab, z), slab.scratch.data(), rowLength,
										height, channels, radius);
				// These slices are kept apart from the ring, where the slab's own slices would
				// take their slots before they are needed.
				for (int z = slab.last; z < std::min(depth, slab.last + rz); ++z)
					filterSlice<Dilate>(data + z * sliceLength, slab.tail.data() + (z - slab.last) * sliceLength,
										slab.scratch.data(), rowLength, height, channels, radius);
			}
#pragma omp parallel for schedule(static) if (parallel)
			for (int k = 0; k < slabCount; ++k)
			{
				Slab& slab = slabs[size_t(k)];
				// `ready` is the last slice present in the ring; the first pass has already
				// supplied those before the slab.
				int ready = slab.first - 1;
				for (int z = slab.first; z < slab.last; ++z)
				{
					// Filtering runs ahead to z + rz, so slice z is in the ring before its data is
					// overwritten below. With rz = 1 and slab 4 to 8, z = 4 loads slices 4 and 5,
					// and z = 7 takes slice 8 from the tail.
					for (; ready < std::min(depth - 1, z + rz); ++ready)
					{
						const int next = ready + 1;
						if (next < slab.last)
							filterSlice<Dilate>(data + next * sliceLength, ringSlice(slab, next), slab.scratch.data(),
												rowLength, height, channels, radius);
						else
						{
							const T* tail = slab.tail.data() + (next - slab.last) * sliceLength;
							std::copy(tail, tail + sliceLength, ringSlice(slab, next));
						}
					}
					T* target = data + z * sliceLength;
					const T* own = ringSlice(slab, z);
					std::copy(own, own + sliceLength, target);
					for (int o = std::max(0, z - rz); o <= std::min(depth - 1, z + rz); ++o)
						if (o != z)
						{
							const T* source = ringSlice(slab, o);
							for (long long e = 0; e < sliceLength; ++e)
								target[e] = morphologyPick<Dilate>(target[e], source[e]);
						}
				}
			}
		}

		// Offsets of a diamond or ball structuring element.
		std::vector<Eigen::Vector3i> elementOffsets(int radius, int distance, bool volume)
		{
			std::vector<Eigen::Vector3i> offsets;
			// A single-slice image gets a flat element, sparing offsets that would all fall
			// outside.
			const int rz = volume ? radius : 0;
			for (int z = -rz; z <= rz; ++z)
				for (int y = -radius; y <= radius; ++y)
					for (int x = -radius; x <= radius; ++x)
					{
						// With radius 2, offset (1, 1, 1) is outside the diamond, as 3 > 2, but
						// inside the ball, as 3 <= 4.
						const bool inside = distance == MorphologicalOperationsAlgorithm::Manhattan
												? std::abs(x) + std::abs(y) + std::abs(z) <= radius
												: x * x + y * y + z * z <= radius * radius;
						if (inside)
							offsets.emplace_back(x, y, z);
					}
			return offsets;
		}

		// Visits every offset for every value, so the cost grows with the element's size. `in` and
		// `out` must be separate buffers, since neighbours are read after other voxels have been
		// written.
		template <typename T>
		void filterElement(const T* in, T* out, const Eigen::Vector3i& dims, int channels,
						   const std::vector<Eigen::Vector3i>& offsets, bool dilate)
		{
#pragma omp parallel for schedule(static)
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
						for (int c = 0; c < channels; ++c)
						{
							const size_t self = ((size_t(z) * dims.y() + y) * dims.x() + x) * channels + c;
							// Starting from the voxel's own value gives a valid result even when
							// all its neighbours lie outside the image.
							T best = in[self];
							for (const auto& o : offsets)
							{
								const int nx = x + o.x(), ny = y + o.y(), nz = z + o.z();
								if (nx < 0 || ny < 0 || nz < 0 || nx >= dims.x() || ny >= dims.y() || nz >= dims.z())
									continue;
								const T v = in[((size_t(nz) * dims.y() + ny) * dims.x() + nx) * channels + c];
								best = dilate ? std::max(best, v) : std::min(best, v);
							}
							out[self] = best;
						}
		}

		// One dilation or erosion of `image` in place.
		template <typename T>
		bool filterOnce(TypedImage<T>& image, int radius, int distance, bool dilate)
		{
			const Eigen::Vector3i dims = image.dimensions();
			if (distance == MorphologicalOperationsAlgorithm::Chebyshev)
			{
				if (dilate)
					filterCubeInPlace<true>(image.pointer(), dims, image.channels(), radius);
				else
					filterCubeInPlace<false>(image.pointer(), dims, image.channels(), radius);
				return true;
			}
			// The clone serves as the unmodified source while the result goes into `image`.
			std::unique_ptr<MemImage> scratch = image.clone();
			if (!scratch)
				return false;
			filterElement(static_cast<const TypedImage<T>&>(*scratch).pointer(), image.pointer(), dims,
						  image.channels(), elementOffsets(radius, distance, dims.z() > 1), dilate);
			return true;
		}

		// `mode` of size `size` on `image` in place; false when the memory cannot be had.
		bool filterInPlace(MemImage& image, int mode, int size, int distance)
		{
			// A radius of zero reaches no neighbour, so the image is already the result.
			if (size == 0)
				return true;
			bool done = true;
			Utils::typeSwitch(image.type(),
							  [&]<typename T>()
							  {
								  auto& typed = static_cast<TypedImage<T>&>(image);
								  // Closing dilates and then erodes; opening does the reverse. The
								  // second pass below works on the result of the first.
								  const bool firstDilates = mode == MorphologicalOperationsAlgorithm::Dilation ||
															mode == MorphologicalOperationsAlgorithm::Closing;
								  done = filterOnce(typed, size, distance, firstDilates);
								  if (done && (mode == MorphologicalOperationsAlgorithm::Opening ||
											   mode == MorphologicalOperationsAlgorithm::Closing))
									  done = filterOnce(typed, size, distance, !firstDilates);
							  });
			return done;
		}
	}

	MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet* input)
		: m_input(input)
	{
		m_mode.setRange(0, 3);
		m_size.setRange(0, 100);
		m_distance.setRange(0, 2);
	}

	MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

	bool MorphologicalOperationsAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (data.size() != 1 || sets.size() != 1 || sets[0]->empty())
			return false;
		if (algorithm)
			*algorithm = new MorphologicalOperationsAlgorithm(sets[0]);
		return true;
	}

	std::unique_ptr<MemImage> MorphologicalOperationsAlgorithm::apply(const MemImage& image, int mode, int size,
																		 int distance)
	{
		// Working on a clone leaves the caller's image untouched, even if the second pass of an
		// opening or closing fails.
		std::unique_ptr<MemImage> result = image.clone();
		if (!result || !filterInPlace(*result, mode, size, distance))
			return nullptr;
		return result;
	}

	void MorphologicalOperationsAlgorithm::compute()
	{
		// Dropping the earlier result first keeps takeOutput from returning it after a run that
		// fails or works in place.
		m_output.reset();
		if (!m_input)
		{
			setStatus(IncompleteInput);
			return;
		}
		const int mode = m_mode.value, size = m_size.value, distance = m_distance.value;
		if (mode < Dilation || mode > Closing || size < 0 || distance < Chebyshev || distance > Euclidean)
		{
			QV_LOG(Log::Error, "MorphologicalOperationsAlgorithm",
				   "Invalid operation " + std::to_string(mode) + ", size " + std::to_string(size) + " or distance " +
					   std::to_string(distance));
			setStatus(InvalidInput);
			return;
		}
		// All frames are checked for CPU memory before the first is changed, so a missing one does
		// not leave the set half filtered.
		if (m_inPlace.value && distance == Chebyshev)
		{
			// The cube needs no full-size memory: every frame is filtered where it lies.
			for (int i = 0; i < m_input->size(); ++i)
				if (!m_input->mem(i))
				{
					QV_LOG(Log::Error, "MorphologicalOperationsAlgorithm",
						   "Frame " + std::to_string(i) + " cannot be filtered");
					setStatus(Error);
					return;
				}
			for (int i = 0; i < m_input->size(); ++i)
			{
				filterInPlace(*m_input->mem(i), mode, size, distance);
				// The filter wrote straight through the pointer from mem, so the owning
				// SharedImage has to be told; the other routes write through update instead.
				m_input->get(i)->setDirtyMem();
			}
			setStatus(Success);
			return;
		}
		// Holds a filtered copy of every frame at once, so a failure at a later frame returns with
		// the input still unchanged.
		std::vector<std::unique_ptr<MemImage>> results;
		for (int i = 0; i < m_input->size(); ++i)
		{
			const MemImage* frame = m_input->mem(i);
			auto filtered = frame ? apply(*frame, mode, size, distance) : nullptr;
			if (!filtered)
			{
				QV_LOG(Log::Error, "MorphologicalOperationsAlgorithm", "Frame " + std::to_string(i) + " cannot be filtered");
				setStatus(Error);
				return;
			}
			results.push_back(std::move(filtered));
		}
		if (m_inPlace.value)
		{
			for (int i = 0; i < m_input->size(); ++i)
				m_input->get(i)->update(*results[size_t(i)]);
		}
		else
		{
			// The clone provides a set with the same frames, whose pixels the loop below replaces
			// with the filtered ones.
			m_output = m_input->clone(SharedImageSet::FullCopy);
			if (!m_output)
			{
				setStatus(OutOfMemoryHost);
				return;
			}
			for (int i = 0; i < m_output->size(); ++i)
				m_output->get(i)->update(*results[size_t(i)]);
		}
		setStatus(Success);
	}

	OwningDataList MorphologicalOperationsAlgorithm::takeOutput()
	{
		// Moving leaves m_output null, as it also is after an in-place run, where the result is in
		// the input set.
		return OwningDataList(std::move(m_output));
	}
}
