#pragma once
// Small building blocks: a guard that runs cleanup code when its scope ends, and a base that
// forbids copying.

#include <utility>

namespace Quorvane::Utils
{
	/// Runs the given callable when the guard goes out of scope (also during unwinding), unless
	/// `dismiss()` was called first.
	template <typename F>
	class ScopeGuard
	{
	public:
		explicit ScopeGuard(F onExit)
			: m_onExit(std::move(onExit))
		{
		}
		ScopeGuard(const ScopeGuard&) = delete;
		ScopeGuard& operator=(const ScopeGuard&) = delete;
		~ScopeGuard()
		{
			if (m_active)
				m_onExit();
		}

		void dismiss() { m_active = false; }

	private:
		F m_onExit;
		bool m_active = true;
	};

	/// Base for classes whose instances must not be copied (they own resources or identity).
	class NotCopyable
	{
	protected:
		NotCopyable() = default;
		~NotCopyable() = default;

	public:
		NotCopyable(const NotCopyable&) = delete;
		NotCopyable& operator=(const NotCopyable&) = delete;
	};
}
