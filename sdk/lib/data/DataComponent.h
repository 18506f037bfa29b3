#pragma once
// Base of a concrete component type T: copy, assignment and comparison come from T's own copy
// constructor, copy assignment and equality operator.

#include "sdk/lib/data/DataComponentBase.h"

namespace Quorvane
{
	template <typename T>
	class DataComponent : public DataComponentBase
	{
	public:
		std::unique_ptr<DataComponentBase> clone() const override
		{
			return std::make_unique<T>(static_cast<const T&>(*this));
		}

		bool assign(const DataComponentBase& other) override
		{
			const T* source = dynamic_cast<const T*>(&other);
			if (!source)
				return false;
			static_cast<T&>(*this) = *source;
			return true;
		}

		bool equals(const DataComponentBase& other) const override
		{
			const T* rhs = dynamic_cast<const T*>(&other);
			return rhs && static_cast<const T&>(*this) == *rhs;
		}
	};
}
