#pragma once
// Building blocks of a `Properties` record: parameter type codes, attributes and the text form of
// every value type a record can hold. Values are kept as text; each conversion is lossless
// (floating values use the shortest text that reads back to the same bits).

#include <Eigen/Core>

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvane::PropertiesDetail
{
	/// How a user interface presents a parameter. 0 lets it choose from the value's type.
	enum class ParamType : std::int32_t
	{
		Default = 0,
		Bool = 1,
		Integer = 2,
		Real = 3,
		Text = 4,
		Vector = 5,
		Matrix = 6,
		Color = 7,
		/// An integer picked from the comma-separated display names of the attribute "values".
		Enumeration = 8,
		MultilineText = 9,
		/// A file path; the attribute "type" ("OpenFile", "SaveFile", "Directory") and "filter"
		/// (a file-dialog filter) refine it.
		Path = 10
	};

	/// One presentation attribute of a parameter, such as ("min", "0").
	struct Attribute
	{
		Attribute() = default;
		Attribute(std::string attributeName, std::string attributeValue)
			: name(std::move(attributeName))
			, value(std::move(attributeValue))
		{
		}
		Attribute(const std::pair<const std::string, std::string>& entry)
			: name(entry.first)
			, value(entry.second)
		{
		}

		bool operator==(const Attribute&) const = default;

		std::string name;
		std::string value;
	};

	/// Parses an attribute text such as "min: 0.001, max: 10, label: 'Value (mm)'": comma-separated
	/// `name: value` pairs; a value in single quotes may hold commas and colons. Returns nothing
	/// when the text is malformed.
	std::optional<std::vector<Attribute>> parseAttributes(std::string_view text);

	/// Quotes a text for lists and files: double quotes, with \" \\ \n \r \t and \xHH escapes, so
	/// that the result holds no line break and reads back unchanged with `unquote`.
	std::string quote(std::string_view text);
	/// Reads one quoted text at the start of `text`; returns the number of characters consumed, or
	/// nothing when `text` does not start with a well-formed quoted text.
	std::optional<size_t> unquote(std::string_view text, std::string& out);

	std::string_view trim(std::string_view text);

	// Text form of single values.

	inline std::string toText(bool v) { return v ? "1" : "0"; }

	template <std::integral T>
	std::string toText(T v)
	{
		char buffer[32];
		auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
		return std::string(buffer, result.ptr);
	}

	template <std::floating_point T>
	std::string toText(T v)
	{
		char buffer[64];
		auto result = std::to_chars(buffer, buffer + sizeof(buffer), v);
		return std::string(buffer, result.ptr);
	}

	inline std::string toText(std::string_view v) { return std::string(v); }
	inline std::string toText(const std::string& v) { return v; }
	inline std::string toText(const char* v) { return v ? std::string(v) : std::string(); }

	/// An empty optional is stored as the empty text.
	std::string toText(const std::optional<double>& v);

	bool fromText(std::string_view text, bool& v);
	bool fromText(std::string_view text, double& v);
	bool fromText(std::string_view text, float& v);
	bool fromText(std::string_view text, std::string& v);
	bool fromText(std::string_view text, std::optional<double>& v);

	/// Integers read plain integer texts, and also texts of integral floating values ("3.0", "1e2")
	/// that fit the type, since numbers written by other tools often carry a decimal point.
	template <std::integral T>
		requires(!std::same_as<T, bool>)
	bool fromText(std::string_view text, T& v)
	{
		text = trim(text);
		if (!text.empty() && text.front() == '+')
			text.remove_prefix(1);
		T parsed{};
		auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
		if (result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty())
		{
			v = parsed;
			return true;
		}
		double real = 0.0;
		if (!fromText(text, real) || !std::isfinite(real) || real != std::trunc(real))
			return false;
		// Bounds as doubles: the upper one is exclusive since max() may round up to 2^n.
		const double lower = static_cast<double>(std::numeric_limits<T>::min());
		const double upperExclusive = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
		if (real < lower || real >= upperExclusive)
			return false;
		v = static_cast<T>(real);
		return true;
	}

	// Lists: numbers separated by blanks; texts each quoted and separated by blanks.

	template <typename T>
		requires(std::is_arithmetic_v<T>)
	std::string toText(const std::vector<T>& values)
	{
		std::string text;
		for (size_t i = 0; i < values.size(); ++i)
		{
			if (i > 0)
				text += ' ';
			text += toText(values[i]);
		}
		return text;
	}

	std::string toText(const std::vector<std::string>& values);

	/// Splits a list of numbers at blanks (commas are accepted too).
	std::vector<std::string_view> splitNumbers(std::string_view text);

	template <typename T>
		requires(std::is_arithmetic_v<T>)
	bool fromText(std::string_view text, std::vector<T>& values)
	{
		std::vector<T> parsed;
		for (std::string_view item : splitNumbers(text))
		{
			T element{};
			if (!fromText(item, element))
				return false;
			parsed.push_back(element);
		}
		values = std::move(parsed);
		return true;
	}

	bool fromText(std::string_view text, std::vector<std::string>& values);

	// Fixed-size Eigen vectors and matrices: their coefficients in row-major order.

	template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
	std::string toText(const Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& m)
	{
		static_assert(Rows > 0 && Cols > 0, "only fixed-size matrices have a text form");
		std::vector<Scalar> coefficients;
		for (int r = 0; r < Rows; ++r)
			for (int c = 0; c < Cols; ++c)
				coefficients.push_back(m(r, c));
		return toText(coefficients);
	}

	template <typename Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
	bool fromText(std::string_view text, Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& m)
	{
		static_assert(Rows > 0 && Cols > 0, "only fixed-size matrices have a text form");
		std::vector<Scalar> coefficients;
		if (!fromText(text, coefficients) || coefficients.size() != static_cast<size_t>(Rows * Cols))
			return false;
		for (int r = 0; r < Rows; ++r)
			for (int c = 0; c < Cols; ++c)
				m(r, c) = coefficients[static_cast<size_t>(r * Cols + c)];
		return true;
	}
}
