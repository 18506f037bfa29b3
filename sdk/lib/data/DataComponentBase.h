#pragma once
// Base of the typed attachments of a data item (label configuration, histogram, display
// options, ...). A data item holds at most one component of each concrete type.

#include "sdk/core/Configurable.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class Data;

	/// Settings of a component go through the Configurable interface (configure, configuration).
	class DataComponentBase : public Configurable
	{
	public:
		~DataComponentBase() override;

		/// Text id of the component type, as the component factory knows it.
		virtual std::string id() const = 0;
		virtual std::unique_ptr<DataComponentBase> clone() const = 0;
		/// Takes over the value of a component of the same type; false when it is of another type.
		virtual bool assign(const DataComponentBase& other) = 0;
		/// Whether `other` is of the same type and holds an equal value.
		virtual bool equals(const DataComponentBase& other) const = 0;
	};

	/// Implemented by components that want to know the data item that holds them; told when they
	/// are appended to the item's component list.
	class DataComponentWithParentInterface
	{
	public:
		virtual ~DataComponentWithParentInterface() = default;
		virtual void setParentData(Data* parent) = 0;
	};
}
