#pragma once
// The untyped face of a named parameter: its key, older keys still accepted when reading, text
// attributes that tell a user interface how to present it, its owner and its change signal.

#include "sdk/core/Signal.h"

#include <map>
#include <string>
#include <vector>

namespace Quorvane
{
	class Configurable;
	class Properties;

	class ParameterBase
	{
	public:
		explicit ParameterBase(std::string name);
		/// A copy takes the name, deprecated names and attributes, but neither the owner nor the
		/// connections of the signal.
		ParameterBase(const ParameterBase& other);
		/// Takes the name, deprecated names and attributes; owner and connections stay.
		ParameterBase& operator=(const ParameterBase& other);
		/// Unregisters from the owner, if any.
		virtual ~ParameterBase();

		/// Reads the value from a record; returns whether a value was found.
		virtual bool configure(const Properties* properties) = 0;
		/// Writes value, default, type code and attributes into a record.
		virtual void configuration(Properties* properties) const = 0;
		/// The key under which the parameter is read and written.
		virtual const std::string& name() const { return m_name; }
		/// Sets the value back to the default, when there is one.
		virtual void resetToDefault() = 0;

		/// Records an attribute; `configuration` writes it.
		void setAttribute(const std::string& attributeName, std::string value);
		/// The value of an attribute, empty when it is not set.
		std::string attribute(const std::string& attributeName) const;
		bool hasAttribute(const std::string& attributeName) const;

		/// The display label, kept as the attribute "label".
		void setLabel(std::string text) { setAttribute("label", std::move(text)); }
		std::string label() const { return attribute("label"); }

		/// Emitted after the value has changed.
		Signal<> changed;
		/// Set while the parameter is registered with an owner.
		Configurable* owner = nullptr;
		/// Older keys still accepted when reading, tried in this order.
		std::vector<std::string> deprecatedNames;
		/// Presentation attributes ("min", "max", "step", "values", "suffix", "type", "filter", ...).
		std::map<std::string, std::string> attributes;

	protected:
		std::string m_name;
	};
}
