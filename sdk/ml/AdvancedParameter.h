#pragma once
// The stricter parameter of the machine-learning layer: a required parameter that is missing
// from a record, or any parameter whose text does not convert, is an error (logged under the
// operation's category and thrown as `ParamException`). Older names take precedence over the
// current one when reading, and a "required" attribute in the record can relax the requirement.

#include "sdk/core/Parameter.h"
#include "sdk/ml/Operation.h"
#include "sdk/ml/ParamException.h"

#include <optional>
#include <string>

namespace Quorvane::ML
{
	template <typename T, typename Op = Operation>
	class AdvancedParameter : public Parameter<T>
	{
	public:
		/// Holds `initial` as value and default and registers with the operation when given.
		AdvancedParameter(std::string name, T initial, Op* owningOperation = nullptr, bool required = true)
			: Parameter<T>(std::move(name), std::move(initial), owningOperation)
			, notRequired(required ? 0 : 1)
			, operation(owningOperation)
		{
		}

		/// A parameter without a default; its value starts as `T{}`.
		AdvancedParameter(std::string name, std::nullopt_t, Op* owningOperation = nullptr, bool required = true)
			: Parameter<T>(std::move(name), std::nullopt, owningOperation)
			, notRequired(required ? 0 : 1)
			, operation(owningOperation)
		{
		}

		/// Like the owner, the operation is not taken over by a copy.
		AdvancedParameter(const AdvancedParameter& other)
			: Parameter<T>(other)
			, notRequired(other.notRequired)
		{
		}

		AdvancedParameter& operator=(const AdvancedParameter& other)
		{
			Parameter<T>::operator=(other);
			notRequired = other.notRequired;
			return *this;
		}

		/// A null record changes nothing. Throws `ParamException` when the value cannot be read
		/// and is required, or is present but does not convert; the value is then unchanged.
		bool configure(const Properties* properties) override
		{
			if (!properties)
				return false;
			const std::string& key = this->m_name;
			for (const auto& attribute : properties->paramAttributes(key))
				if (attribute.name == "required")
					notRequired = attribute.value == "false" ? 1 : 0;

			for (const std::string& oldName : this->deprecatedNames)
			{
				auto old = Parameter<T>::read(*properties, oldName);
				if (!old)
					continue;
				QV_LOG(Log::Warning, category(),
					   "Using deprecated parameter '" + oldName + "'. Please use: '" + key + "' instead.");
				this->store(std::move(*old));
				return true;
			}
			if (auto current = Parameter<T>::read(*properties, key))
			{
				this->store(std::move(*current));
				return true;
			}

			std::string message;
			if (properties->contains(key))
				message = "Parameter '" + key + "' could not be parsed, please check the syntax";
			else if (notRequired)
				return false;
			else
				message = "Missing required configure parameter '" + key + "'";
			if (operation)
				QV_LOG(Log::Error, category(), message);
			throw ParamException(message);
		}

		/// Non-zero: the parameter may be absent from a record.
		int notRequired;
		/// The operation that owns the parameter, or null.
		Op* operation = nullptr;

	private:
		std::string category() const { return operation ? "ML." + operation->name() : "ML.AdvancedParameter"; }
	};
}
