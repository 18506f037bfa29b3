#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Quorvane
{
	namespace
	{
		// Running maximum (or minimum) over ±radius along one axis; voxels outside are skipped.
		template <typename T>
		void filterAxis(const T* in, T* out, const Eigen::Vector3i& dims, int channels, int axis, int radius, bool dilate)
		{
			const long long stride[3] = {channels, (long long)channels * dims.x(), (long long)channels * dims.x() * dims.y()};
			const int length = dims[axis];
			const long long lines = (long long)dims.prod() / length;
			const int a1 = axis == 0 ? 1 : 0;
			const int a2 = axis == 2 ? 1 : 2;
#pragma omp parallel for schedule(static)
			for (long long line = 0; line < lines; ++line)
			{
				const long long i1 = line % dims[a1];
				const long long i2 = line / dims[a1];
				for (int c = 0; c < channels; ++c)
				{
					const long long base = i1 * stride[a1] + i2 * stride[a2] + c;
					for (int k = 0; k < length; ++k)
					{
						T best = in[base + k * stride[axis]];
						const int from = std::max(0, k - radius), to = std::min(length - 1, k + radius);
						for (int j = from; j <= to; ++j)
						{
							const T v = in[base + j * stride[axis]];
							best = dilate ? std::max(best, v) : std::min(best, v);
						}
						out[base + k * stride[axis]] = best;
					}
				}
			}
		}

		// Offsets of a diamond or ball structuring element.
		std::vector<Eigen::Vector3i> elementOffsets(int radius, int distance, bool volume)
		{
			std::vector<Eigen::Vector3i> offsets;
			const int rz = volume ? radius : 0;
			for (int z = -rz; z <= rz; ++z)
				for (int y = -radius; y <= radius; ++y)
					for (int x = -radius; x <= radius; ++x)
					{
						const bool inside = distance == MorphologicalOperationsAlgorithm::Manhattan
												? std::abs(x) + std::abs(y) + std::abs(z) <= radius
												: x * x + y * y + z * z <= radius * radius;
						if (inside)
							offsets.emplace_back(x, y, z);
					}
			return offsets;
		}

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

		template <typename T>
		void filterOnce(TypedImage<T>& image, TypedImage<T>& scratch, int radius, int distance, bool dilate)
		{
			const Eigen::Vector3i dims = image.dimensions();
			const bool volume = dims.z() > 1;
			if (distance == MorphologicalOperationsAlgorithm::Chebyshev)
			{
				// The cube is separable: one pass per axis, ping-ponging between the two buffers.
				for (int axis = 0; axis < (volume ? 3 : 2); ++axis)
				{
					filterAxis(image.pointer(), scratch.pointer(), dims, image.channels(), axis, radius, dilate);
					std::memcpy(image.pointer(), scratch.pointer(), image.byteSize());
				}
				return;
			}
			filterElement(image.pointer(), scratch.pointer(), dims, image.channels(),
						  elementOffsets(radius, distance, volume), dilate);
			std::memcpy(image.pointer(), scratch.pointer(), image.byteSize());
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
		std::unique_ptr<MemImage> result = image.clone();
		std::unique_ptr<MemImage> scratch = image.clone();
		if (!result || !scratch)
			return nullptr;
		if (size == 0)
			return result;
		Utils::typeSwitch(image.type(),
						  [&]<typename T>()
						  {
							  auto& out = static_cast<TypedImage<T>&>(*result);
							  auto& tmp = static_cast<TypedImage<T>&>(*scratch);
							  const bool firstDilates = mode == Dilation || mode == Closing;
							  filterOnce(out, tmp, size, distance, firstDilates);
							  if (mode == Opening || mode == Closing)
								  filterOnce(out, tmp, size, distance, !firstDilates);
						  });
		return result;
	}

	void MorphologicalOperationsAlgorithm::compute()
	{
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
		return OwningDataList(std::move(m_output));
	}
}
