#pragma once
// Lowers the process's file-size limit for the lifetime of a guard, with SIGXFSZ ignored, so a
// write past the limit fails with EFBIG ("File too large") the way a full disk fails a write:
// no root and no mount needed. Child processes started meanwhile inherit both.

#include <sys/resource.h>

#include <csignal>

namespace TestSupport
{
	class FileSizeLimit
	{
	public:
		explicit FileSizeLimit(rlim_t bytes)
		{
			::getrlimit(RLIMIT_FSIZE, &m_previous);
			m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
			const rlimit lowered{bytes, m_previous.rlim_max};
			m_active = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
		}
		~FileSizeLimit()
		{
			::setrlimit(RLIMIT_FSIZE, &m_previous);
			std::signal(SIGXFSZ, m_previousHandler);
		}
		FileSizeLimit(const FileSizeLimit&) = delete;
		FileSizeLimit& operator=(const FileSizeLimit&) = delete;

		/// Whether the limit could be set.
		bool active() const { return m_active; }

	private:
		rlimit m_previous{};
		void (*m_previousHandler)(int) = SIG_DFL;
		bool m_active = false;
	};
}
