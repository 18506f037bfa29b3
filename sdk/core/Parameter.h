#pragma once
// A typed, named parameter. It remembers its initial value as its default, reads itself from a
// `Properties` record under its name (or, failing that, under an older name, with a warning) and
// writes value, default, type code and attributes back. `changed` is emitted after every real
// change of value, once the new value is stored. Enumerations are stored as `int`.

#include "sdk/core/Configurable.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParameterBase.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvane
{
	template <typename T>
	class Parameter : public ParameterBase
	{
	public:
		using ValueType = T;
		/// The type a value is read and written as: `int` for enumerations.
		using StoredType = std::conditional_t<std::is_enum_v<T>, int, T>;

		/// Holds `initial` as value and default; registers with `owner` when given.
		Parameter(std::string name, T initial, Configurable* owner = nullptr)
			: ParameterBase(std::move(name))
			, value(initial)
			, defaultValue(std::move(initial))
		{
			if (owner)
				owner->registerParameter(this);
		}

		/// A parameter without a default; its value starts as `T{}`.
		Parameter(std::string name, std::nullopt_t, Configurable* owner = nullptr)
			: ParameterBase(std::move(name))
			, value{}
		{
			if (owner)
				owner->registerParameter(this);
		}

		Parameter(const Parameter&) = default;

		/// Takes value, default, type code and attributes; emits `changed` when the value differs.
		Parameter& operator=(const Parameter& other)
		{
			if (this != &other)
			{
				ParameterBase::operator=(other);
				defaultValue = other.defaultValue;
				paramType = other.paramType;
				setValue(other.value);
			}
			return *this;
		}

		/// Stores the value and emits `changed` when it differs from the old one.
		void setValue(T newValue)
		{
			const bool differs = !(value == newValue);
			value = std::move(newValue);
			if (differs)
				changed.emitSignal();
		}

		/// Sets the attributes "min" and "max" to the decimal texts of the bounds (floating values
		/// as the shortest text that reads back as the same value of their type, with a point in
		/// every locale; enumerations as their stored integers). The value is neither checked nor
		/// clamped.
		void setRange(T lower, T upper)
			requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
		{
			setAttribute("min", rangeText(lower));
			setAttribute("max", rangeText(upper));
		}

		bool configure(const Properties* properties) override
		{
			if (!properties)
				return false;
			if (auto current = read(*properties, m_name))
			{
				store(std::move(*current));
				return true;
			}
			for (const std::string& oldName : deprecatedNames)
			{
				auto old = read(*properties, oldName);
				if (!old)
					continue;
				store(std::move(*old));
				QV_LOG(Log::Warning, "Core.Parameter",
					   "Using deprecated parameter name '" + oldName + "'. Please use: '" + m_name + "' instead.");
				return true;
			}
			return false;
		}

		void configuration(Properties* properties) const override
		{
			if (!properties)
				return;
			if (defaultValue)
				properties->setParam(m_name, stored(value), stored(*defaultValue));
			else
				properties->setParam(m_name, stored(value));
			if (paramType != PropertiesDetail::ParamType::Default)
				properties->setParamType(m_name, paramType);
			properties->setParamAttributes(
				m_name, std::vector<PropertiesDetail::Attribute>(attributes.begin(), attributes.end()));
		}

		void resetToDefault() override
		{
			if (defaultValue)
				setValue(*defaultValue);
		}

		T value;
		std::optional<T> defaultValue;
		PropertiesDetail::ParamType paramType = PropertiesDetail::ParamType::Default;

	protected:
		/// Reads `key` into a fresh temporary; nothing when it is absent or does not convert.
		static std::optional<StoredType> read(const Properties& properties, const std::string& key)
		{
			StoredType temporary{};
			if (!properties.param(key, temporary))
				return std::nullopt;
			return temporary;
		}

		/// Stores a value that was read, emitting `changed` when it differs.
		void store(StoredType&& readValue) { setValue(static_cast<T>(std::move(readValue))); }

		static StoredType stored(const T& v) { return static_cast<StoredType>(v); }

		static std::string rangeText(T bound)
		{
			if constexpr (std::is_enum_v<T> || (std::is_integral_v<T> && sizeof(T) < sizeof(int)))
				return std::to_string(static_cast<int>(bound));
			else if constexpr (std::is_floating_point_v<T>)
				return String::number(bound);
			else
				return std::to_string(bound);
		}
	};
}
