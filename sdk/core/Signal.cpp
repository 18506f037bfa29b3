#include "sdk/core/Signal.h"

#include <algorithm>

namespace Quorvane
{
	bool SignalConnection::disconnect()
	{
		if (!m_connected)
			return false;
		return m_signal->disconnect(this);
	}

	SignalReceiver::~SignalReceiver()
	{
		disconnectAllSignals();
	}

	void SignalReceiver::addConnection(std::shared_ptr<SignalConnection> connection)
	{
		std::lock_guard lock(m_mutex);
		m_connections.push_back(std::move(connection));
	}

	void SignalReceiver::removeConnection(SignalConnection* connection)
	{
		std::lock_guard lock(m_mutex);
		auto it = std::find_if(m_connections.begin(), m_connections.end(),
							   [connection](const auto& c) { return c.get() == connection; });
		if (it != m_connections.end())
			m_connections.erase(it);
	}

	void SignalReceiver::disconnectAllSignals()
	{
		std::vector<std::shared_ptr<SignalConnection>> connections;
		{
			std::lock_guard lock(m_mutex);
			connections.swap(m_connections);
		}
		// The records stay alive through our copies while their signals end them.
		for (auto& c : connections)
			c->disconnect();
	}

	size_t SignalReceiver::connectionCount() const
	{
		std::lock_guard lock(m_mutex);
		return m_connections.size();
	}
}
