/*
 * Keeps one process-wide registry of sinks, category thresholds and the console switch, guarded by
 * a single mutex. Callers first test the global level and isAccepted, then log builds a Message
 * and hands it to the console and the sinks on the calling thread. Capture is a sink with its own
 * storage that also changes the global level while it lives.
 */
#include "sdk/core/Log.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace Quorvane::Log
{
	std::atomic<int> g_globalLevel{Results};

	namespace
	{
		struct LogRegistry
		{
			std::mutex mutex;
			std::vector<std::pair<int, Sink>> sinks;
			std::map<std::string, int, std::less<>> categoryLevels;
			// Ids count upwards and are not reused, so a stale id cannot remove a later sink.
			int nextId = 1;
			bool console = true;
		};

		LogRegistry& logRegistry()
		{
			// Built on first use, so static initialisers elsewhere can already log or add sinks.
			static LogRegistry r;
			return r;
		}

		const char* levelName(int level)
		{
			static const char* names[] = {"DEBUG", "INFO", "RESULT", "WARNING", "ERROR"};
			return level >= 0 && level <= 4 ? names[level] : "LOG";
		}
	}

	bool isAccepted(int level, std::string_view category)
	{
		auto& r = logRegistry();
		std::lock_guard lock(r.mutex);
		// Without thresholds the global level alone decides.
		if (r.categoryLevels.empty())
			return true;
		// The longest matching entry wins: exact name, else the longest "Prefix." entry.
		const int* best = nullptr;
		size_t bestLength = 0;
		for (const auto& [key, minLevel] : r.categoryLevels)
		{
			bool match = key == category || (!key.empty() && key.back() == '.' && category.substr(0, key.size()) == key);
			// With "Core." at 3 and "Core.Parameter" at 0, a level 1 message in "Core.Parameter"
			// passes but one in "Core.Signal" does not. The >= lets an empty key, of length 0,
			// match an empty category.
			if (match && key.size() >= bestLength)
			{
				best = &minLevel;
				bestLength = key.size();
			}
		}
		return !best || level >= *best;
	}

	void setCategoryLevel(const std::string& categoryOrPrefix, int level)
	{
		auto& r = logRegistry();
		std::lock_guard lock(r.mutex);
		r.categoryLevels[categoryOrPrefix] = level;
	}

	void clearCategoryLevels()
	{
		auto& r = logRegistry();
		std::lock_guard lock(r.mutex);
		r.categoryLevels.clear();
	}

	void log(int level, std::string_view category, std::string_view text, const char* file, int line)
	{
		// No level is tested here; a direct call is delivered whatever the thresholds say.
		Message m{level, std::string(category), std::string(text), file ? file : "", line};
		auto& r = logRegistry();
		std::vector<Sink> sinks;
		bool console;
		{
			// The sinks are copied and then called without the lock, because the mutex is not
			// recursive: a sink that logs or calls addSink would otherwise deadlock.
			std::lock_guard lock(r.mutex);
			console = r.console;
			for (auto& s : r.sinks)
				sinks.push_back(s.second);
		}
		if (console)
		{
			if (m.category.empty())
				std::fprintf(stderr, "[%s] %s\n", levelName(level), m.text.c_str());
			else
				std::fprintf(stderr, "[%s] %s: %s\n", levelName(level), m.category.c_str(), m.text.c_str());
		}
		for (auto& s : sinks)
			s(m);
	}

	int addSink(Sink sink)
	{
		auto& r = logRegistry();
		std::lock_guard lock(r.mutex);
		int id = r.nextId++;
		r.sinks.emplace_back(id, std::move(sink));
		return id;
	}

	void removeSink(int id)
	{
		auto& r = logRegistry();
		std::lock_guard lock(r.mutex);
		std::erase_if(r.sinks, [id](const auto& s) { return s.first == id; });
	}

	void setConsoleEnabled(bool enabled)
	{
		auto& r = logRegistry();
		std::lock_guard lock(r.mutex);
		r.console = enabled;
	}

	struct Capture::State
	{
		// Messages can arrive from several threads at once, since log calls sinks outside the
		// registry lock.
		mutable std::mutex mutex;
		std::vector<Message> messages;
	};

	Capture::Capture(int minimumLevel)
		: m_state(new State)
		, m_previousLevel(g_globalLevel)
	{
		// Category thresholds still apply; only the global level is replaced. Nested captures must
		// end in reverse order, as each restores the level it found.
		g_globalLevel = minimumLevel;
		State* state = m_state;
		m_sinkId = addSink([state](const Message& m) {
			std::lock_guard lock(state->mutex);
			state->messages.push_back(m);
		});
	}

	Capture::~Capture()
	{
		removeSink(m_sinkId);
		g_globalLevel = m_previousLevel;
		delete m_state;
	}

	std::vector<Message> Capture::messages() const
	{
		std::lock_guard lock(m_state->mutex);
		return m_state->messages;
	}

	bool Capture::contains(std::string_view text, int level) const
	{
		std::lock_guard lock(m_state->mutex);
		return std::any_of(m_state->messages.begin(), m_state->messages.end(), [&](const Message& m) {
			return (level < 0 || m.level == level) && m.text.find(text) != std::string::npos;
		});
	}

	void Capture::clear()
	{
		std::lock_guard lock(m_state->mutex);
		m_state->messages.clear();
	}
}
