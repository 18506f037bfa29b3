#pragma once
// The number of OpenMP threads of a computation, fitted to the cores that are idle when it starts:
// on a shared machine a team larger than the idle cores makes every parallel pass wait for
// threads that are not running. The previous count is restored afterwards.

namespace Quorvane
{
	/// Fits the OpenMP teams that the calling thread opens to the threads that can start now (see
	/// startableThreads()), shared evenly by `sharers` threads doing the same (a pool's workers). For threads other than the process's first: only its teams have threads
	/// kept for them, and the OpenMP runtime ends the process when it cannot start a thread.
	void fitOpenMpTeamsOfThisThread(int sharers = 1);

	class ThreadBudget
	{
	public:
		/// Sets the calling thread's OpenMP team size to the idle cores (at least 1, at most the
		/// current setting).
		ThreadBudget();
		~ThreadBudget();
		ThreadBudget(const ThreadBudget&) = delete;
		ThreadBudget& operator=(const ThreadBudget&) = delete;

		int threads() const { return m_threads; }

	private:
		int m_previous;
		int m_threads;
	};
}
