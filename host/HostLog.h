#pragma once
// What the host prints besides its own lines: warnings of the plug-ins and libraries, one line
// each; errors are kept rather than printed, so that a failure ends as one line that says what
// failed and why (see `firstError`). Messages of the toolkit and its image decoders go to the log
// at the detail level, which the host does not print.

#include <string>

namespace Quorvane::Host
{
	class HostLog
	{
	public:
		/// Takes over the console output of the log and the toolkit's messages.
		HostLog();
		~HostLog();
		HostLog(const HostLog&) = delete;
		HostLog& operator=(const HostLog&) = delete;

		/// The first error logged since the start or the last `clearErrors` (the cause; later
		/// errors are usually its consequences); empty when none.
		static std::string firstError();
		static void clearErrors();

	private:
		int m_sinkId;
	};
}
