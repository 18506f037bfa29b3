#pragma once
// Identifiers that are unique within the process. Each default-constructed id draws a fresh
// value from one atomic counter, so ids may be created from any thread; copies share the value.

#include <cstdint>
#include <functional>

namespace Quorvane
{
	class UniqueId
	{
	public:
		UniqueId();

		std::uint64_t value() const { return m_value; }

		friend bool operator==(const UniqueId&, const UniqueId&) = default;
		friend auto operator<=>(const UniqueId&, const UniqueId&) = default;

	private:
		std::uint64_t m_value;
	};
}

template <>
struct std::hash<Quorvane::UniqueId>
{
	std::size_t operator()(const Quorvane::UniqueId& id) const noexcept { return std::hash<std::uint64_t>{}(id.value()); }
};
