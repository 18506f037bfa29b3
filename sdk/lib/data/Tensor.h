#pragma once
// Tensors of doubles as data items. Tensor<1> is a plain vector that algorithms hand to the data
// model next to their images (histograms, profiles).
//
// Byte stream (little-endian): element count as unsigned 64-bit, then the elements as IEEE 754
// doubles in index order; nothing else.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/TensorBase.h"

#include <memory>

namespace Quorvane
{
	template <int Order>
	class Tensor;

	template <>
	class Tensor<1> : public TensorBase
	{
	public:
		/// Read access that refuses to work once the tensor is deleted.
		class ConstAccess : public SignalReceiver
		{
		public:
			explicit ConstAccess(const Tensor<1>* tensor);
			~ConstAccess() override;
			ConstAccess(const ConstAccess&) = delete;
			ConstAccess& operator=(const ConstAccess&) = delete;

			/// Element count; 0 once the tensor is gone.
			size_t size() const { return m_tensor ? m_tensor->count() : 0; }
			/// Throws std::runtime_error once the tensor is deleted.
			const double* data() const;
			/// Element `i`, checked against the count (std::out_of_range).
			double operator[](size_t i) const;
			bool isValid() const { return m_tensor != nullptr; }

			void onDataDeleted(const Data* data);

		protected:
			const Tensor<1>* m_tensor;
		};

		/// Write access; its end announces the change through dataChanged.
		class Access : public ConstAccess
		{
		public:
			explicit Access(Tensor<1>* tensor);
			~Access() override;

			double* data();
			double& operator[](size_t i);
		};

		Tensor() = default;
		~Tensor() override;

		size_t count() const { return m_count; }
		/// Sets the element count; the buffer is replaced (contents not kept, not initialised)
		/// when the count changes. Emits dataChanged, also when the count stays. Without memory
		/// for the new count the tensor becomes empty.
		void resize(size_t count);

		int order() const override { return 1; }
		size_t bufferLength() const override { return m_count; }
		size_t bufferSize() const override { return m_count * sizeof(double); }
		std::vector<size_t> size() const override { return {m_count}; }
		bool serialize(std::ostream& out) const override;
		/// True when a non-empty tensor was read. A stream that holds fewer elements than its
		/// count says, or no count at all, is refused and leaves the tensor unchanged; a count of
		/// 0 empties the tensor and gives false.
		bool deserialize(std::istream& in) override;

	private:
		size_t m_count = 0;
		std::unique_ptr<double[]> m_buffer;
	};
}
