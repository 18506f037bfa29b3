#include "host/HostLog.h"

#include "host/ConsoleLine.h"
#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"

#include <QString>

#include <cstdlib>
#include <mutex>

namespace Quorvane::Host
{
	namespace
	{
		std::mutex g_mutex;
		std::string g_firstError;

		/// A message as one line: line breaks inside become blanks, trailing ones go (library
		/// messages such as exception texts often end with one).
		std::string oneLine(const std::string& text)
		{
			std::string line;
			for (char c : text)
				line += (c == '\n' || c == '\r') ? ' ' : c;
			while (!line.empty() && String::isSpace(line.back()))
				line.pop_back();
			return line;
		}

		void toolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
		{
			// The toolkit cannot go on (no platform could be started, for one): one line, and the
			// process ends as a failure rather than as a crash.
			if (type == QtFatalMsg)
			{
				printErrorLine(oneLine(message.toStdString()));
				std::quick_exit(1);
			}
			QV_LOG(Log::Info, "Qt", message.toStdString());
		}
	}

	HostLog::HostLog()
	{
		qInstallMessageHandler(toolkitMessage);
		Log::setConsoleEnabled(false);
		m_sinkId = Log::addSink(
			[](const Log::Message& m)
			{
				if (m.level >= Log::Error)
				{
					const std::lock_guard lock(g_mutex);
					if (g_firstError.empty())
						g_firstError = oneLine(m.text);
				}
				else if (m.level == Log::Warning)
					printErrorLine("warning: " + oneLine(m.text));
			});
	}

	HostLog::~HostLog()
	{
		Log::removeSink(m_sinkId);
		Log::setConsoleEnabled(true);
		qInstallMessageHandler(nullptr);
	}

	std::string HostLog::firstError()
	{
		const std::lock_guard lock(g_mutex);
		return g_firstError;
	}

	void HostLog::clearErrors()
	{
		const std::lock_guard lock(g_mutex);
		g_firstError.clear();
	}
}
