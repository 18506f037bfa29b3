#pragma once
// Outcome of a file read or write: a value, or an error message meant for the user. Failures
// created through `failure` are also logged as errors under the reader's category, so callers
// only need to pass the message on.

#include "sdk/core/Log.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Quorvane
{
	template <typename T> class IoResult
	{
	public:
		IoResult(T value) : m_value(std::move(value)) {}

		/// A failed result; logs `message` at error level under `category`.
		static IoResult failure(std::string_view category, std::string message)
		{
			QV_LOG(Log::Error, category, message);
			IoResult r;
			r.m_error = std::move(message);
			return r;
		}

		/// Carries the error of another result over without logging it a second time.
		template <typename Other> static IoResult failureFrom(const Other& other)
		{
			IoResult r;
			r.m_error = other.error();
			return r;
		}

		bool ok() const { return m_value.has_value(); }
		explicit operator bool() const { return ok(); }
		const std::string& error() const { return m_error; }

		T& value() { return *m_value; }
		const T& value() const { return *m_value; }
		T* operator->() { return &*m_value; }
		const T* operator->() const { return &*m_value; }
		/// Moves the value out (only valid when `ok()`).
		T take() { return std::move(*m_value); }

	private:
		IoResult() = default;

		std::optional<T> m_value;
		std::string m_error;
	};

	/// Result of an operation without a value (a write).
	struct IoStatus
	{
		std::string errorMessage;
		bool succeeded = true;

		static IoStatus success() { return {}; }
		static IoStatus failure(std::string_view category, std::string message)
		{
			QV_LOG(Log::Error, category, message);
			return {std::move(message), false};
		}
		template <typename Other> static IoStatus failureFrom(const Other& other) { return {other.error(), false}; }

		bool ok() const { return succeeded; }
		explicit operator bool() const { return succeeded; }
		const std::string& error() const { return errorMessage; }
	};
} // namespace Quorvane
