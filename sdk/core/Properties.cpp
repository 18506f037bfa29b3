/*
 * Stores a named record as an ordered list of text entries plus a tree of owned sub-blocks. Reads
 * go through find and writes through entry, which appends a key when it is new; this keeps keys
 * unique and in insertion order. Sub-blocks may share a name, and lookups by name return the
 * first. Pointers to blocks stay owned by the record.
 */
#include "sdk/core/Properties.h"

#include <algorithm>

namespace Quorvane
{
	Properties::Properties(std::string name)
		: m_name(std::move(name))
	{
	}

	Properties::Properties(const Properties& other)
		: m_name(other.m_name)
		, m_entries(other.m_entries)
	{
		m_blocks.reserve(other.m_blocks.size());
		// Blocks are held by unique_ptr, so each is cloned; the recursion copies the whole
		// subtree.
		for (const auto& block : other.m_blocks)
			m_blocks.push_back(std::make_unique<Properties>(*block));
	}

	Properties& Properties::operator=(const Properties& other)
	{
		if (this != &other)
		{
			// The copy is complete before this record changes, so other may be one of its own
			// sub-blocks, which the move destroys.
			Properties copy(other);
			*this = std::move(copy);
		}
		return *this;
	}

	Properties::Properties(Properties&&) noexcept = default;
	Properties& Properties::operator=(Properties&&) noexcept = default;
	Properties::~Properties() = default;

	const Properties::Entry* Properties::find(const std::string& key) const
	{
		auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == key; });
		return it == m_entries.end() ? nullptr : &*it;
	}

	// The reference lasts until an entry is next added or removed, since the vector may move its
	// elements.
	Properties::Entry& Properties::entry(const std::string& key)
	{
		// The cast is valid because this method is not const, so the entry itself is not const
		// either.
		if (const Entry* existing = find(key))
			return const_cast<Entry&>(*existing);
		m_entries.push_back(Entry{key, {}, {}, {}, {}});
		return m_entries.back();
	}

	std::optional<std::string> Properties::paramText(const std::string& key) const
	{
		const Entry* e = find(key);
		return e ? std::optional<std::string>(e->value) : std::nullopt;
	}

	std::optional<std::string> Properties::paramDefaultText(const std::string& key) const
	{
		const Entry* e = find(key);
		return e ? e->defaultValue : std::nullopt;
	}

	void Properties::setParamText(const std::string& key, std::string text, std::optional<std::string> defaultText)
	{
		// Replaces value and default together: omitting the default erases an earlier one. Type
		// and attributes stay.
		Entry& e = entry(key);
		e.value = std::move(text);
		e.defaultValue = std::move(defaultText);
	}

	void Properties::setParamType(const std::string& key, PropertiesDetail::ParamType type)
	{
		// An unknown key gets a new entry, which then shows up in keys() even though no value was
		// set.
		entry(key).type = type;
	}

	PropertiesDetail::ParamType Properties::paramType(const std::string& key) const
	{
		const Entry* e = find(key);
		return e ? e->type : PropertiesDetail::ParamType::Default;
	}

	void Properties::setParamAttributes(const std::string& key, std::vector<PropertiesDetail::Attribute> attributes)
	{
		entry(key).attributes = std::move(attributes);
	}

	bool Properties::setParamAttributes(const std::string& key, std::string_view attributeText)
	{
		auto attributes = PropertiesDetail::parseAttributes(attributeText);
		// Text that does not parse leaves the record untouched, without creating an entry.
		if (!attributes)
			return false;
		setParamAttributes(key, std::move(*attributes));
		return true;
	}

	std::vector<PropertiesDetail::Attribute> Properties::paramAttributes(const std::string& key) const
	{
		const Entry* e = find(key);
		return e ? e->attributes : std::vector<PropertiesDetail::Attribute>();
	}

	bool Properties::removeParam(const std::string& key)
	{
		return std::erase_if(m_entries, [&](const Entry& e) { return e.key == key; }) > 0;
	}

	std::vector<std::string> Properties::keys() const
	{
		std::vector<std::string> result;
		result.reserve(m_entries.size());
		for (const Entry& e : m_entries)
			result.push_back(e.key);
		return result;
	}

	Properties* Properties::addSubProperties(std::string name)
	{
		// Does not look for an existing block of that name. The returned pointer survives later
		// additions, because the vector moves the owning pointers and not the blocks.
		m_blocks.push_back(std::make_unique<Properties>(std::move(name)));
		return m_blocks.back().get();
	}

	Properties* Properties::addSubProperties(const Properties& block)
	{
		m_blocks.push_back(std::make_unique<Properties>(block));
		return m_blocks.back().get();
	}

	Properties* Properties::subProperties(const std::string& name)
	{
		for (auto& block : m_blocks)
			if (block->m_name == name)
				return block.get();
		// A missing block is created, so a lookup through a non-const record can change it; the
		// const overload returns null instead.
		return addSubProperties(name);
	}

	const Properties* Properties::subProperties(const std::string& name) const
	{
		for (const auto& block : m_blocks)
			if (block->m_name == name)
				return block.get();
		return nullptr;
	}

	std::vector<Properties*> Properties::subProperties()
	{
		std::vector<Properties*> result;
		for (auto& block : m_blocks)
			result.push_back(block.get());
		return result;
	}

	std::vector<const Properties*> Properties::subProperties() const
	{
		std::vector<const Properties*> result;
		for (const auto& block : m_blocks)
			result.push_back(block.get());
		return result;
	}

	int Properties::removeSubProperties(const std::string& name)
	{
		// Removes every block of that name and returns how many; pointers to them become invalid.
		return static_cast<int>(std::erase_if(m_blocks, [&](const auto& block) { return block->m_name == name; }));
	}

	void Properties::copyFrom(const Properties& other, int option, const CopyFilter& filter)
	{
		// Appending blocks while looping over the same vector would invalidate the iteration.
		if (&other == this)
			return;
		for (const Entry& source : other.m_entries)
		{
			if (filter && !filter(source.key))
				continue;
			// Overwrites the whole entry, with default, type and attributes, but keeps its
			// position if the key existed.
			entry(source.key) = source;
		}
		if (option & CopyParametersOnly)
			return;
		// Blocks are appended, not merged: copying a record with one block twice leaves two. The
		// filter sees the names of direct sub-blocks, not the keys inside them.
		for (const auto& block : other.m_blocks)
			if (!filter || filter(block->m_name))
				addSubProperties(*block);
	}

	void Properties::clear()
	{
		// The record keeps its name.
		m_entries.clear();
		m_blocks.clear();
	}

	bool Properties::operator==(const Properties& other) const
	{
		// Order counts: the same entries or blocks in another sequence compare unequal. Checking
		// the block counts first keeps the index below in range.
		if (m_name != other.m_name || m_entries != other.m_entries || m_blocks.size() != other.m_blocks.size())
			return false;
		for (size_t i = 0; i < m_blocks.size(); ++i)
			if (!(*m_blocks[i] == *other.m_blocks[i]))
				return false;
		return true;
	}
}
