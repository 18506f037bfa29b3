#pragma once
// Hierarchical key/value record: named parameters (each a value with an optional default, a type
// code and presentation attributes) and named sub-blocks, both kept in the order they were added.
// Values are stored as text (see PropertiesDetail.h for the text form of each type); `param`
// reads a value back when the key is present and its text converts to the requested type.

#include "sdk/core/PropertiesDetail.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Quorvane
{
	class Properties
	{
	public:
		/// What `copyFrom` takes over besides the parameters.
		enum CopyOption : int
		{
			/// Parameters and sub-blocks.
			CopyAll = 0,
			/// Parameters only; sub-blocks are left out.
			CopyParametersOnly = 1
		};
		/// Selects the parameter keys (and sub-block names) that `copyFrom` takes over.
		using CopyFilter = std::function<bool(const std::string&)>;

		explicit Properties(std::string name = "");
		/// Deep copy, sub-blocks included.
		Properties(const Properties& other);
		Properties& operator=(const Properties& other);
		Properties(Properties&&) noexcept;
		Properties& operator=(Properties&&) noexcept;
		~Properties();

		const std::string& name() const { return m_name; }
		void setName(std::string name) { m_name = std::move(name); }

		/// Fills `value` and returns true when the key is present and its text converts to T;
		/// otherwise leaves `value` unchanged and returns false.
		template <typename T>
		bool param(const std::string& key, T& value) const
		{
			const Entry* entry = find(key);
			if (!entry)
				return false;
			T parsed{};
			if (!PropertiesDetail::fromText(entry->value, parsed))
				return false;
			value = std::move(parsed);
			return true;
		}

		/// Like `param`, for the default recorded with the key.
		template <typename T>
		bool paramDefault(const std::string& key, T& value) const
		{
			const Entry* entry = find(key);
			if (!entry || !entry->defaultValue)
				return false;
			T parsed{};
			if (!PropertiesDetail::fromText(*entry->defaultValue, parsed))
				return false;
			value = std::move(parsed);
			return true;
		}

		bool contains(const std::string& key) const { return find(key) != nullptr; }

		/// Writes the value of a key, appending the key when it is new; an existing key keeps its
		/// default, type and attributes.
		template <typename T>
		void setParam(const std::string& key, const T& value)
		{
			entry(key).value = PropertiesDetail::toText(value);
		}

		/// Writes the value and the default of a key.
		template <typename T, typename D>
		void setParam(const std::string& key, const T& value, const D& defaultValue)
		{
			Entry& e = entry(key);
			e.value = PropertiesDetail::toText(value);
			e.defaultValue = PropertiesDetail::toText(defaultValue);
		}

		/// The raw text of a key's value, or nothing when the key is absent.
		std::optional<std::string> paramText(const std::string& key) const;
		/// The raw text of a key's default, or nothing when the key or its default is absent.
		std::optional<std::string> paramDefaultText(const std::string& key) const;
		/// Writes the raw texts of a key; `defaultText` nothing removes the default.
		void setParamText(const std::string& key, std::string text, std::optional<std::string> defaultText);

		/// Records the type code of a key (appending the key with an empty value when new).
		void setParamType(const std::string& key, PropertiesDetail::ParamType type);
		/// The type code of a key; `Default` when the key is absent or has none.
		PropertiesDetail::ParamType paramType(const std::string& key) const;

		/// Replaces the attribute list of a key (appending the key with an empty value when new).
		void setParamAttributes(const std::string& key, std::vector<PropertiesDetail::Attribute> attributes);
		/// Same, from an attribute text such as "min: 0, max: 10, label: 'Size (mm)'"; returns false
		/// and changes nothing when the text is malformed.
		bool setParamAttributes(const std::string& key, std::string_view attributeText);
		/// The attribute list of a key, empty when the key is absent.
		std::vector<PropertiesDetail::Attribute> paramAttributes(const std::string& key) const;

		/// Removes a key with its default, type and attributes; returns whether it was present.
		bool removeParam(const std::string& key);
		/// The parameter keys in stored order.
		std::vector<std::string> keys() const;

		/// Appends a new sub-block (names may repeat) and returns it.
		Properties* addSubProperties(std::string name);
		/// Appends a copy of `block`, keeping its name.
		Properties* addSubProperties(const Properties& block);
		/// The first sub-block of that name, created and appended when there is none.
		Properties* subProperties(const std::string& name);
		/// The first sub-block of that name, or null.
		const Properties* subProperties(const std::string& name) const;
		/// Every sub-block in stored order.
		std::vector<Properties*> subProperties();
		std::vector<const Properties*> subProperties() const;
		/// Removes every sub-block of that name; returns how many were removed.
		int removeSubProperties(const std::string& name);

		/// Takes over the parameters of `other` (value, default, type, attributes; an existing key
		/// is overwritten in place) and, unless `option` says otherwise, appends copies of its
		/// sub-blocks. With a filter only keys and sub-block names it accepts are taken.
		void copyFrom(const Properties& other, int option = CopyAll, const CopyFilter& filter = {});

		/// Removes every parameter and sub-block; the name stays.
		void clear();
		bool empty() const { return m_entries.empty() && m_blocks.empty(); }

		/// Same name, same parameters in the same order, same sub-blocks in the same order.
		bool operator==(const Properties& other) const;

	private:
		struct Entry
		{
			bool operator==(const Entry&) const = default;

			std::string key;
			std::string value;
			std::optional<std::string> defaultValue;
			PropertiesDetail::ParamType type = PropertiesDetail::ParamType::Default;
			std::vector<PropertiesDetail::Attribute> attributes;
		};

		const Entry* find(const std::string& key) const;
		Entry& entry(const std::string& key);

		std::string m_name;
		std::vector<Entry> m_entries;
		std::vector<std::unique_ptr<Properties>> m_blocks;
	};
}
