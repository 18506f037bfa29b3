#pragma once
// Typed signals: an owner emits, connected handlers run synchronously in connection order.
// A signal tolerates every change made from inside its own handlers: connections made during an
// emission join from the next one, ended connections are tidied when the outermost emission
// ends, and an emission requested from inside a running handler of the same signal is dropped
// unless that handler's own connection was ended or blocked meanwhile. The locked form holds one
// recursive mutex for connecting, disconnecting, blocking and the whole emission.

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quorvane
{
	class SignalBase;
	class SignalReceiver;
	template <bool locked, typename... Args>
	class SignalImpl;

	/// One connection record, shared by the signal, the receiver and any handle a caller keeps.
	class SignalConnection
	{
	public:
		/// Only signals can create a record.
		class private_cookie
		{
			private_cookie() = default;
			template <bool, typename...>
			friend class SignalImpl;
		};

		SignalConnection(private_cookie, SignalBase* signal, SignalReceiver* receiver)
			: m_signal(signal)
			, m_receiver(receiver)
		{
		}

		bool isConnected() const { return m_connected; }
		bool isBlocked() const { return m_blocked; }
		void setBlocked(bool blocked) { m_blocked = blocked; }
		SignalReceiver* receiver() const { return m_receiver; }
		SignalBase* signal() const { return m_signal; }

		/// Ends the connection through its signal while it is connected; afterwards (also once the
		/// signal is gone) it does nothing. Returns whether it ended the connection now.
		bool disconnect();

	private:
		template <bool, typename...>
		friend class SignalImpl;

		SignalBase* m_signal;
		SignalReceiver* m_receiver;
		bool m_connected = true;
		bool m_blocked = false;
	};

	/// The argument-free face of every signal.
	class SignalBase
	{
	public:
		virtual ~SignalBase() = default;
		virtual bool disconnect(SignalConnection* connection) const = 0;
		virtual bool setBlocked(bool blocked) = 0;
	};

	/// Base of objects that receive signals: their connections end when they are destroyed, so no
	/// handler of a destroyed receiver ever runs.
	class SignalReceiver
	{
	public:
		SignalReceiver() = default;
		SignalReceiver(const SignalReceiver&) {}
		SignalReceiver& operator=(const SignalReceiver&) { return *this; }
		virtual ~SignalReceiver();

		void addConnection(std::shared_ptr<SignalConnection> connection);
		void removeConnection(SignalConnection* connection);
		/// Ends every connection this receiver holds.
		void disconnectAllSignals();
		size_t connectionCount() const;

	private:
		mutable std::mutex m_mutex;
		/// Keyed by the record, so that ending one of many connections costs no search.
		std::unordered_map<const SignalConnection*, std::shared_ptr<SignalConnection>> m_connections;
	};

	/// Blocks a signal while it lives and restores its earlier state afterwards.
	class SignalBlocker
	{
	public:
		explicit SignalBlocker(SignalBase& signal)
			: m_signal(signal)
			, m_wasBlocked(signal.setBlocked(true))
		{
		}
		~SignalBlocker() { m_signal.setBlocked(m_wasBlocked); }
		SignalBlocker(const SignalBlocker&) = delete;
		SignalBlocker& operator=(const SignalBlocker&) = delete;

	private:
		SignalBase& m_signal;
		bool m_wasBlocked;
	};

	namespace detail
	{
		template <bool locked>
		struct SignalMutexProxy
		{
			struct Guard
			{
				explicit Guard(const SignalMutexProxy&) {}
			};
		};

		template <>
		struct SignalMutexProxy<true>
		{
			mutable std::recursive_mutex mutex;
			struct Guard
			{
				explicit Guard(const SignalMutexProxy& p)
					: lock(p.mutex)
				{
				}
				std::lock_guard<std::recursive_mutex> lock;
			};
		};
	}

	template <bool locked, typename... Args>
	class SignalImpl : public SignalBase, private detail::SignalMutexProxy<locked>
	{
		using Mutex = detail::SignalMutexProxy<locked>;
		using Guard = typename Mutex::Guard;

	public:
		using Handler = std::function<void(Args...)>;

		SignalImpl() = default;
		SignalImpl(const SignalImpl&) = delete;
		SignalImpl& operator=(const SignalImpl&) = delete;

		~SignalImpl() override
		{
			disconnectAll();
			m_pending.clear();
			m_connections.clear();
		}

		/// Connects a handler; null receiver allowed. An empty handler gives an empty pointer.
		std::shared_ptr<SignalConnection> connect(SignalReceiver* receiver, Handler handler) const
		{
			if (!handler)
				return {};
			Guard guard(*this);
			auto record = std::make_shared<SignalConnection>(SignalConnection::private_cookie{},
															 const_cast<SignalImpl*>(this), receiver);
			if (m_current)
				m_pending.push_back({record, std::move(handler)});
			else
				m_connections.push_back({record, std::move(handler)});
			if (receiver)
				receiver->addConnection(record);
			return record;
		}

		std::shared_ptr<SignalConnection> connect(Handler handler) const { return connect(nullptr, std::move(handler)); }

		/// Connects a member function of a receiver object.
		template <typename T, typename... MArgs>
		std::shared_ptr<SignalConnection> connect(T* object, void (T::*method)(MArgs...)) const
		{
			return connect(static_cast<SignalReceiver*>(object),
						   Handler([object, method](Args... args) { (object->*method)(std::move(args)...); }));
		}

		bool disconnect(SignalConnection* record) const override
		{
			if (!record || record->m_signal != this)
				return false;
			Guard guard(*this);
			if (!record->m_connected)
				return false;
			record->m_connected = false;
			if (record->m_receiver)
				record->m_receiver->removeConnection(record);
			return true;
		}

		/// Ends every connection of `receiver` (null: those made without a receiver).
		unsigned disconnect(SignalReceiver* receiver) const
		{
			return disconnectWhere([receiver](const SignalConnection& c) { return c.m_receiver == receiver; });
		}

		unsigned disconnectAll() const
		{
			return disconnectWhere([](const SignalConnection&) { return true; });
		}

		bool setBlocked(bool blocked) override
		{
			Guard guard(*this);
			return std::exchange(m_blocked, blocked);
		}

		bool isBlocked() const { return m_blocked; }

		/// Whether `receiver` holds a live connection to this signal.
		bool isConnected(const SignalReceiver* receiver) const
		{
			Guard guard(*this);
			auto live = [receiver](const Entry& e) { return e.record->m_connected && e.record->m_receiver == receiver; };
			for (const auto& e : m_connections)
				if (live(e))
					return true;
			for (const auto& e : m_pending)
				if (live(e))
					return true;
			return false;
		}

		/// Number of live connections.
		size_t connectionCount() const
		{
			Guard guard(*this);
			size_t n = 0;
			for (const auto& e : m_connections)
				n += e.record->m_connected;
			for (const auto& e : m_pending)
				n += e.record->m_connected;
			return n;
		}

		/// Lets the next emission from inside a running handler through once.
		void setAllowNestedEmit(bool allow) const { m_allowNestedEmit = allow; }

		void emitSignal(Args... args) const
		{
			Guard guard(*this);
			if (m_blocked)
				return;
			if (m_current && m_current->m_connected && !m_current->m_blocked && !m_allowNestedEmit)
				return;
			m_allowNestedEmit = false;
			emitSignalImpl(args...);
		}

		void emitSignalImpl(const Args&... args) const
		{
			SignalConnection* previous = m_current;
			// Restores the current connection and tidies the lists, also when a handler throws.
			struct Restore
			{
				const SignalImpl* self;
				SignalConnection* previous;
				~Restore()
				{
					self->m_current = previous;
					if (!previous)
						self->cleanConnections();
				}
			} restore{this, previous};

			// Connections made meanwhile go to the pending list, so this count stays valid.
			const size_t count = m_connections.size();
			for (size_t i = 0; i < count; ++i)
			{
				SignalConnection* record = m_connections[i].record.get();
				if (!record->m_connected || record->m_blocked)
					continue;
				m_current = record;
				m_connections[i].handler(args...);
			}
		}

		void cleanConnections() const
		{
			if (!m_pending.empty())
			{
				for (auto& e : m_pending)
					m_connections.push_back(std::move(e));
				m_pending.clear();
			}
			std::erase_if(m_connections, [](const Entry& e) { return !e.record->m_connected; });
		}

	private:
		struct Entry
		{
			std::shared_ptr<SignalConnection> record;
			Handler handler;
		};

		template <typename Pred>
		unsigned disconnectWhere(Pred pred) const
		{
			Guard guard(*this);
			unsigned count = 0;
			auto visit = [&](std::vector<Entry>& list) {
				for (auto& e : list)
				{
					SignalConnection* r = e.record.get();
					if (!pred(*r))
						continue;
					bool was = std::exchange(r->m_connected, false);
					if (was)
					{
						++count;
						if (r->m_receiver)
							r->m_receiver->removeConnection(r);
					}
				}
			};
			visit(m_connections);
			visit(m_pending);
			if (!m_current)
				cleanConnections();
			return count;
		}

		mutable std::vector<Entry> m_connections;
		mutable std::vector<Entry> m_pending;
		mutable SignalConnection* m_current = nullptr;
		bool m_blocked = false;
		mutable bool m_allowNestedEmit = false;
	};

	/// The usual unlocked signal.
	template <typename... Args>
	using Signal = SignalImpl<false, Args...>;
	/// The signal whose use is serialised by a recursive mutex, for cross-thread use.
	template <typename... Args>
	using LockedSignal = SignalImpl<true, Args...>;
}
