#pragma once
// What a panel tells the user when a run it started produced no result: the messages the run
// logged on the panel's thread, collected while it went, whatever the log's sinks do with them.

#include <memory>
#include <string>

namespace Quorvane
{
	class RunMessages
	{
	public:
		/// Collects the warnings and errors logged on the calling thread from now on.
		RunMessages();
		~RunMessages();
		RunMessages(const RunMessages&) = delete;
		RunMessages& operator=(const RunMessages&) = delete;

		/// Why a run that ended with `status` produced no result: the first error it logged (the
		/// cause; later ones repeat it in general terms), else its last warning, else what the
		/// status means.
		std::string failure(int status) const;

	private:
		struct Collected;
		std::shared_ptr<Collected> m_collected;
		int m_sink;
	};
}
