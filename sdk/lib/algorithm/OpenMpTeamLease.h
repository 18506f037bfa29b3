#pragma once
// The OpenMP teams of one job on a pool's worker thread, counted together with the teams of every
// other such job of the process.
//
// A team opened on a thread other than the process's first has no threads kept for it, and the
// OpenMP runtime ends the process when it cannot start one of its threads. Fitted one at a time to
// what can start at that instant, the teams of a pool's workers add up to more than can run at
// once, and their threads' stacks and memory arenas take the address space that the jobs' data
// then lacks. A lease therefore takes its team's threads from one count of the process: under a
// limit on the user's threads or on the address space, the threads that can start now less those
// promised to the other leases, shared with the workers still to come, and under an address-space
// limit at most a share of half the room left; afterwards it ends its team's threads, so that the
// count gets them back. Without such limits a lease only sets the team the thread asked for.

#include <cstdint>

namespace Quorvane
{
	class WorkerTeamLease
	{
	public:
		/// Fits the calling thread's OpenMP teams; `sharers` workers (a pool's) may hold leases at once.
		explicit WorkerTeamLease(int sharers);
		/// Ends the team's threads (under a limit) and gives them back to the count.
		~WorkerTeamLease();
		WorkerTeamLease(const WorkerTeamLease&) = delete;
		WorkerTeamLease& operator=(const WorkerTeamLease&) = delete;

		/// Threads of the teams the calling thread opens: itself and the leased ones.
		int threads() const { return 1 + m_extra; }

		/// The rule of a lease: of `wanted` more threads, an even share among the `sharersLeft`
		/// workers that may still take one of the `startable` threads not promised to others, and
		/// under an address-space limit (`addressRoom` ≥ 0 bytes left) at most such a share of
		/// half that room at `threadBytes` of address space a thread.
		static int extraThreads(int wanted, int startable, int sharersLeft, std::int64_t addressRoom,
								std::int64_t threadBytes);

	private:
		int m_previous;
		int m_extra = 0;
		bool m_counted = false;
	};
}
