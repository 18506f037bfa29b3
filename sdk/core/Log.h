#pragma once
// Process-wide logging: numeric levels (0 debug, 1 detail, 2 results and timing, 3 warning,
// 4 error) and a category string naming the component. Messages go to every registered sink;
// by default that is standard error.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane::Log
{
	enum Level : int
	{
		Debug = 0,
		Info = 1,
		Results = 2,
		Warning = 3,
		Error = 4,
		Off = 5
	};

	/// Messages below this level are not built at all.
	extern std::atomic<int> g_globalLevel;

	struct Message
	{
		int level = 0;
		std::string category;
		std::string text;
		std::string file;
		int line = -1;
	};

	using Sink = std::function<void(const Message&)>;

	/// Whether a message of `level` in `category` passes the per-category thresholds.
	bool isAccepted(int level, std::string_view category);
	/// Sets the minimum level of one category (exact name, or a prefix ending in '.').
	void setCategoryLevel(const std::string& categoryOrPrefix, int level);
	void clearCategoryLevels();

	/// Delivers a message to the sinks. Callers test the level first (see `QV_LOG`).
	void log(int level, std::string_view category, std::string_view text, const char* file = "", int line = -1);

	int addSink(Sink sink);
	void removeSink(int id);
	/// Whether the default standard-error sink is active (the host and tests switch it off).
	void setConsoleEnabled(bool enabled);

	/// True when a message of this level and category would be delivered.
	inline bool enabled(int level, std::string_view category)
	{
		return g_globalLevel <= level && isAccepted(level, category);
	}

	/// Collects every message delivered while it lives, whatever the global level was; for tests.
	class Capture
	{
	public:
		explicit Capture(int minimumLevel = 0);
		~Capture();
		Capture(const Capture&) = delete;
		Capture& operator=(const Capture&) = delete;

		std::vector<Message> messages() const;
		/// Whether any captured message contains `text` (and has `level` when not negative).
		bool contains(std::string_view text, int level = -1) const;
		void clear();

	private:
		struct State;
		State* m_state;
		int m_sinkId;
		int m_previousLevel;
	};
}

/// Builds and logs a message only when it will be delivered.
#define QV_LOG(level, category, text)                                  \
	do                                                                 \
	{                                                                  \
		if (::Quorvane::Log::enabled((level), (category)))             \
			::Quorvane::Log::log((level), (category), (text), "", -1); \
	} while (0)
