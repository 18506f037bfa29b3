/*
 * Implements the one-dimensional double tensor, its binary stream format and the two accessor
 * classes. Resizing to another count and reading replace buffer and count together, then emit
 * dataChanged. An accessor keeps a plain pointer to its tensor and clears it when dataDeleted
 * arrives, so later element access throws instead of touching freed memory. A write accessor emits
 * dataChanged once, on destruction.
 */
#include "sdk/lib/data/Tensor.h"

#include "sdk/core/Log.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace Quorvane
{
	namespace
	{
		static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

		template <typename T>
		T toLittleEndian(T value)
		{
			// Reversing the bytes undoes itself, so reading uses this same function to convert
			// back to the native order.
			if constexpr (std::endian::native == std::endian::big)
			{
				unsigned char bytes[sizeof(T)];
				std::memcpy(bytes, &value, sizeof(T));
				std::reverse(bytes, bytes + sizeof(T));
				std::memcpy(&value, bytes, sizeof(T));
			}
			return value;
		}

		constexpr const char* deletedTensor = "Trying to access data on a deleted Tensor object";
		// Elements read per step, so that a forged count costs no more memory than the stream holds.
		constexpr size_t chunkElements = size_t(1) << 16;
	}

	Tensor<1>::~Tensor() = default;

	void Tensor<1>::resize(size_t count)
	{
		if (count != m_count)
		{
			// The old buffer goes before the new one is allocated, so the two never occupy memory
			// together; if the allocation fails, count 0 and a null buffer still agree.
			m_buffer.reset();
			m_count = 0;
			if (count > 0)
			{
				m_buffer.reset(new (std::nothrow) double[count]);
				if (m_buffer)
					m_count = count;
				else
					QV_LOG(Log::Error, "Tensor", "Out of memory for a tensor of " + std::to_string(count) + " elements");
			}
		}
		dataChanged.emitSignal(this);
	}

	bool Tensor<1>::serialize(std::ostream& out) const
	{
		if (!out.good())
			return false;
		const uint64_t count = toLittleEndian(uint64_t(m_count));
		out.write(reinterpret_cast<const char*>(&count), sizeof(count));
		for (size_t i = 0; i < m_count; ++i)
		{
			const double v = toLittleEndian(m_buffer[i]);
			out.write(reinterpret_cast<const char*>(&v), sizeof(v));
		}
		return true;
	}

	bool Tensor<1>::deserialize(std::istream& in)
	{
		if (!in.good())
			return false;
		uint64_t count = 0;
		if (!in.read(reinterpret_cast<char*>(&count), sizeof(count)))
		{
			QV_LOG(Log::Error, "Tensor", "Tensor stream holds no element count");
			return false;
		}
		count = toLittleEndian(count);
		// Keeps count * sizeof(double) within size_t: where size_t has 64 bits, a count of 2^61 is
		// refused and 2^61 − 1 passes.
		if (count > std::numeric_limits<size_t>::max() / sizeof(double))
		{
			QV_LOG(Log::Error, "Tensor", "Tensor stream claims an impossible element count");
			return false;
		}

		std::vector<double> values;
		try
		{
			while (values.size() < count)
			{
				const size_t offset = values.size();
				// A count of 70000 is read as 65536 and then 4464 elements, the second step being
				// allocated only after the first arrived in full.
				const size_t step = std::min<size_t>(chunkElements, size_t(count) - offset);
				values.resize(offset + step);
				if (!in.read(reinterpret_cast<char*>(values.data() + offset), std::streamsize(step * sizeof(double))))
				{
					QV_LOG(Log::Error, "Tensor",
						   "Tensor stream ends after " + std::to_string(offset + size_t(in.gcount()) / 8) + " of " +
							   std::to_string(count) + " elements");
					return false;
				}
			}
		}
		catch (const std::bad_alloc&)
		{
			QV_LOG(Log::Error, "Tensor", "Out of memory reading a tensor of " + std::to_string(count) + " elements");
			return false;
		}

		std::unique_ptr<double[]> buffer;
		if (count > 0)
		{
			buffer.reset(new (std::nothrow) double[count]);
			if (!buffer)
				return false;
			for (size_t i = 0; i < count; ++i)
				buffer[i] = toLittleEndian(values[i]);
		}
		// Nothing in the tensor changes before this point, so a failed read above keeps the old
		// contents.
		m_buffer = std::move(buffer);
		m_count = size_t(count);
		dataChanged.emitSignal(this);
		return count != 0;
	}

	Tensor<1>::ConstAccess::ConstAccess(const Tensor<1>* tensor)
		: m_tensor(tensor)
	{
		if (m_tensor)
			m_tensor->dataDeleted.connect(this, &ConstAccess::onDataDeleted);
	}

	Tensor<1>::ConstAccess::~ConstAccess()
	{
		disconnectAllSignals();
	}

	const double* Tensor<1>::ConstAccess::data() const
	{
		if (!m_tensor)
			throw std::runtime_error(deletedTensor);
		return m_tensor->m_buffer.get();
	}

	double Tensor<1>::ConstAccess::operator[](size_t i) const
	{
		// Fetching the pointer first matters: data() throws on a deleted tensor before m_tensor is
		// dereferenced for the count.
		const double* values = data();
		if (i >= m_tensor->count())
			throw std::out_of_range("Tensor index out of range");
		return values[i];
	}

	void Tensor<1>::ConstAccess::onDataDeleted(const Data* data)
	{
		if (data == m_tensor)
			m_tensor = nullptr;
	}

	Tensor<1>::Access::Access(Tensor<1>* tensor)
		: ConstAccess(tensor)
	{
	}

	Tensor<1>::Access::~Access()
	{
		// Skipped when the tensor was deleted first; otherwise emitted even if nothing was
		// written.
		if (m_tensor)
			m_tensor->dataChanged.emitSignal(m_tensor);
	}

	double* Tensor<1>::Access::data()
	{
		// Casting const away is legitimate because the constructor accepts only a non-const
		// tensor.
		return const_cast<double*>(ConstAccess::data());
	}

	double& Tensor<1>::Access::operator[](size_t i)
	{
		double* values = data();
		if (i >= m_tensor->count())
			throw std::out_of_range("Tensor index out of range");
		return values[i];
	}
}
