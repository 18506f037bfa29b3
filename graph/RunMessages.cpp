#include "graph/RunMessages.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/StatusMeaning.h"

#include <thread>

namespace Quorvane
{
	struct RunMessages::Collected
	{
		std::thread::id thread = std::this_thread::get_id();
		std::string firstError, lastWarning;
	};

	RunMessages::RunMessages()
		: m_collected(std::make_shared<Collected>())
	{
		// The sink may still be called on another thread after it was removed: it holds the
		// record, and takes only messages of the panel's thread, which no other thread writes.
		m_sink = Log::addSink(
			[collected = m_collected](const Log::Message& message)
			{
				if (std::this_thread::get_id() != collected->thread)
					return;
				if (message.level >= Log::Error && collected->firstError.empty())
					collected->firstError = message.text;
				else if (message.level == Log::Warning)
					collected->lastWarning = message.text;
			});
	}

	RunMessages::~RunMessages() { Log::removeSink(m_sink); }

	std::string RunMessages::failure(int status) const
	{
		if (!m_collected->firstError.empty())
			return m_collected->firstError;
		if (!m_collected->lastWarning.empty())
			return m_collected->lastWarning;
		return "The segmentation failed: " + statusMeaning(status);
	}
}
