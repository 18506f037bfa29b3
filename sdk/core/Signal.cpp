/*
 * Ends connections from the receiver's side: a record asks its signal to disconnect it, and the
 * signal calls back into the receiver to erase its entry.
 */
#include "sdk/core/Signal.h"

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
		const SignalConnection* key = connection.get();
		m_connections.emplace(key, std::move(connection));
	}

	void SignalReceiver::removeConnection(SignalConnection* connection)
	{
		std::lock_guard lock(m_mutex);
		m_connections.erase(connection);
	}

	void SignalReceiver::disconnectAllSignals()
	{
		std::unordered_map<const SignalConnection*, std::shared_ptr<SignalConnection>> connections;
		{
			std::lock_guard lock(m_mutex);
			// Each disconnect below comes back through removeConnection, which locks this
			// non-recursive mutex and erases from m_connections. Emptying the map first avoids a
			// deadlock and a loop over a changing map.
			connections.swap(m_connections);
		}
		// The records stay alive through our copies while their signals end them.
		for (auto& [record, connection] : connections)
			connection->disconnect();
	}

	size_t SignalReceiver::connectionCount() const
	{
		std::lock_guard lock(m_mutex);
		return m_connections.size();
	}
}
