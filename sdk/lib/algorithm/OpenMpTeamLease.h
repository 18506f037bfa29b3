#pragma once
// The OpenMP teams that one thread opens while it runs a piece of work (a pool worker's job, a
// worker's pass, the host's command), counted together with the teams of every other such lease
// of the process.
//
// The OpenMP runtime ends the process when it cannot start one of a team's threads: under a
// limit on the user's threads when none is left, under a limit on the address space or on
// writable private memory (`ulimit -v`, `ulimit -d`; the second counts a thread's stack too) when
// no room is left for the thread's stack. Fitted one at a time to what can start at that instant,
// the teams of several threads add up to more than can run at once, and a team sized before the
// work's data took the room finds none when it grows later. A lease therefore takes its team's
// threads from one count of the process: under a limit on the user's threads or on memory, the
// threads that can start now less those promised to the other leases, shared with the threads
// still to come, and under each memory limit at most a share of half the room left under it, at
// what a thread takes of it. Under a memory limit the team is started at once, so that its
// threads have their room before the work takes it, and kept while the lease lasts; afterwards
// the lease ends its team's threads, so that the count gets them back. Without such limits a
// lease only sets the team the thread asked for.
//
// A lease taken on a thread that holds one already changes nothing: the outer lease's team serves.

#include <cstdint>
#include <initializer_list>

namespace Quorvane
{
	class OpenMpTeamLease
	{
	public:
		/// Fits the calling thread's OpenMP teams; `sharers` threads (a pool's workers) may hold
		/// leases at once.
		explicit OpenMpTeamLease(int sharers = 1);
		/// Ends the team's threads (under a limit) and gives them back to the count.
		~OpenMpTeamLease();
		OpenMpTeamLease(const OpenMpTeamLease&) = delete;
		OpenMpTeamLease& operator=(const OpenMpTeamLease&) = delete;

		/// Threads of the teams the calling thread opens: itself and the leased ones.
		int threads() const { return 1 + m_extra; }

		/// Room left under a memory limit (`bytes` ≥ 0; −1 without the limit) and what one more
		/// team thread takes of it.
		struct Room
		{
			std::int64_t bytes;
			std::int64_t threadBytes;
		};

		/// The rule of a lease: of `wanted` more threads, an even share among the `sharersLeft`
		/// threads that may still take one of the `startable` threads not promised to others, and
		/// under each memory limit of `rooms` at most such a share of half its room.
		static int extraThreads(int wanted, int startable, int sharersLeft, std::initializer_list<Room> rooms);

		/// Address space one more team thread takes: its stack and guard page (`stackBytes`, the
		/// stack of a new thread), and, when the C library's arenas are not capped (`arenasCapped`
		/// false), the 64 MiB that the arena of a thread that allocates reserves.
		static std::int64_t threadAddressBytes(std::int64_t stackBytes, std::int64_t pageBytes, bool arenasCapped);

	private:
		/// Sets the team from the count; may throw when no memory is left to read it.
		void fit(int sharers);
		/// Opens a team of `threads` on the calling thread; returns the threads it had.
		static int startTeam(int threads);

		int m_previous = 1;
		int m_extra = 0;
		bool m_counted = false;
		bool m_nested = false;
	};
}
