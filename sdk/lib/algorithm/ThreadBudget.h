#pragma once
// The number of OpenMP threads of a computation: the user's OMP_NUM_THREADS where it is set,
// otherwise the cores that are idle when the computation starts, since on a shared machine a
// team larger than the idle cores makes every parallel pass wait for threads that are not
// running. Every output is the same at any team size, so this choice changes the speed only.
// The previous count is restored afterwards.

namespace Quorvane
{
	class ThreadBudget
	{
	public:
		/// Sets the calling thread's OpenMP team size (at least 1, at most the current setting).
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
