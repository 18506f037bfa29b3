#pragma once
// Base of the data items that hold an n-dimensional array of numbers.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/Data.h"

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace Quorvane
{
	class TensorBase : public Data
	{
	public:
		TensorBase() = default;

		Kind kind() const override { return TENSOR; }
		int matrixConvention() const override { return 1; }
		/// "Tensor of size " and the sizes joined by " x ".
		std::string describe() const override;

		/// Number of dimensions.
		virtual int order() const = 0;
		/// Number of elements.
		virtual size_t bufferLength() const = 0;
		/// Size of the element buffer in bytes.
		virtual size_t bufferSize() const = 0;
		/// Extent along each dimension.
		virtual std::vector<size_t> size() const = 0;
		/// Writes the tensor to a binary stream; false when the stream is not good.
		virtual bool serialize(std::ostream& out) const = 0;
		/// Reads the tensor from a binary stream; false (tensor unchanged) when the stream is
		/// not good or malformed.
		virtual bool deserialize(std::istream& in) = 0;

		/// Emitted after the contents or the size changed.
		Signal<const Data*> dataChanged;
	};
}
