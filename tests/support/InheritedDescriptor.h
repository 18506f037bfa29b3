#pragma once
// Holds descriptor 3 of the test process open across programs it starts, as a test runner does
// that hands the test its log (ctest): a child that kept it would have one descriptor fewer under
// a descriptor limit. Where descriptor 3 is already open and inherited, the process is in that
// state as it is; one kept from children is handed on for the while.

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport
{
	class InheritedDescriptor
	{
	public:
		InheritedDescriptor()
		{
			const int flags = ::fcntl(kNumber, F_GETFD);
			if (flags < 0)
			{
				// The lowest free number is 3 here.
				const int fd = ::open("/dev/null", O_RDONLY);
				if (fd == kNumber)
					m_opened = true;
				else if (fd >= 0)
					::close(fd);
			}
			else if (flags & FD_CLOEXEC)
			{
				::fcntl(kNumber, F_SETFD, flags & ~FD_CLOEXEC);
				m_restoreFlags = flags;
			}
		}
		~InheritedDescriptor()
		{
			if (m_opened)
				::close(kNumber);
			if (m_restoreFlags >= 0)
				::fcntl(kNumber, F_SETFD, m_restoreFlags);
		}
		InheritedDescriptor(const InheritedDescriptor&) = delete;
		InheritedDescriptor& operator=(const InheritedDescriptor&) = delete;

		/// Whether children started meanwhile inherit descriptor 3.
		static bool inherited()
		{
			const int flags = ::fcntl(kNumber, F_GETFD);
			return flags >= 0 && !(flags & FD_CLOEXEC);
		}

	private:
		static constexpr int kNumber = 3;
		bool m_opened = false;
		int m_restoreFlags = -1;
	};
}
