#include "sdk/lib/algorithm/OpenMpTeamLease.h"

#include "sdk/core/SystemResources.h"

#include <omp.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

namespace Quorvane
{
	namespace
	{
		/// The threads promised to the leases held now, and how many leases there are. Leases are
		/// fitted one at a time under the lock; a lease gives its threads back without it (the
		/// numbers only fall then, which leaves a fit in progress counting low), so that a thread
		/// that ends the process while it fits a lease (the OpenMP runtime exits when it cannot
		/// start a team's thread) keeps no other thread from ending its work.
		struct LeaseCount
		{
			std::mutex lock;
			std::atomic<int> promised{0};
			std::atomic<int> leases{0};
		};

		/// Never destroyed: a worker may give its lease back while the process ends.
		LeaseCount& leaseCount()
		{
			static LeaseCount* count = new LeaseCount;
			return *count;
		}

		/// Whether the calling thread holds a lease.
		thread_local bool holdsLease = false;

		bool limited(int resource)
		{
			rlimit limit{};
			return getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
		}

		/// Bytes left under the process's limit on `resource`, of which it uses the kB on the line
		/// `key` of its status; −1 without a limit.
		std::int64_t roomUnder(int resource, const std::string& key)
		{
			rlimit limit{};
			if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
				return -1;
			std::ifstream status("/proc/self/status");
			std::string name;
			std::int64_t kilobytes = -1;
			while (status >> name)
			{
				if (name == key)
				{
					status >> kilobytes;
					break;
				}
				status.ignore(1 << 12, '\n');
			}
			// Unknown use leaves no room to promise.
			if (kilobytes < 0)
				return 0;
			return std::max<std::int64_t>(0, std::int64_t(limit.rlim_cur) - kilobytes * 1024);
		}

		/// Whether the calling thread is the process's first, whose teams have the worker threads
		/// kept for them under a limit on the user's threads.
		bool isFirstThread()
		{
			return gettid() == getpid();
		}
	}

	int OpenMpTeamLease::extraThreads(int wanted, int startable, int sharersLeft, std::initializer_list<Room> rooms)
	{
		const int share = std::max(1, sharersLeft);
		int extra = std::clamp(std::max(0, startable) / share, 0, std::max(0, wanted));
		for (const Room& room : rooms)
			if (room.bytes >= 0)
				extra = int(std::min<std::int64_t>(extra, room.bytes / 2 / share / std::max<std::int64_t>(1, room.threadBytes)));
		return extra;
	}

	std::int64_t OpenMpTeamLease::threadAddressBytes(std::int64_t stackBytes, std::int64_t pageBytes, bool arenasCapped)
	{
		constexpr std::int64_t arenaHeap = std::int64_t(64) << 20;
		return stackBytes + pageBytes + (arenasCapped ? 0 : arenaHeap);
	}

	OpenMpTeamLease::OpenMpTeamLease(int sharers)
	{
		if (holdsLease)
		{
			m_nested = true;
			m_extra = omp_get_max_threads() - 1;
			return;
		}
		m_previous = omp_get_max_threads();
		try
		{
			fit(sharers);
		}
		catch (...)
		{
			// Without a count (no memory left to read it) a team of one starts no thread.
			m_extra = 0;
			omp_set_num_threads(1);
		}
		holdsLease = true;
	}

	void OpenMpTeamLease::fit(int sharers)
	{
		// The team the thread asked for before any lease, so that a later lease may give more.
		static thread_local const int asked = omp_get_max_threads();
		const int wanted = asked - 1;
		const bool memoryLimited = limited(RLIMIT_AS) || limited(RLIMIT_DATA);
		if (wanted <= 0 || (!memoryLimited && !limited(RLIMIT_NPROC)))
		{
			m_extra = std::max(0, wanted);
			omp_set_num_threads(std::max(1, asked));
			return;
		}
		LeaseCount& count = leaseCount();
		std::lock_guard lock(count.lock);
		// The threads promised to others may not run now (a team opens with its first region):
		// counting them as wanted too keeps their room, at the cost of counting low while they do.
		// The worker threads kept for the first thread's teams are its own.
		const int kept = isFirstThread() ? openMpWorkerThreads() : 0;
		const int promised = count.promised.load();
		const int startable = kept + startableThreads(wanted + promised) - promised;
		// Each team thread gets the runtime's stack, the user's size where set.
		const std::int64_t stack = openMpThreadStackBytes();
		// A limit on writable private memory counts a thread's stack but not its guard page, nor
		// an arena's reserve until it is written.
		const int extra = extraThreads(
			wanted, startable, std::max(1, sharers - count.leases.load()),
			{{roomUnder(RLIMIT_AS, "VmSize:"), threadAddressBytes(stack, sysconf(_SC_PAGESIZE), mallocArenaCap() > 0)},
			 {roomUnder(RLIMIT_DATA, "VmData:"), stack}});
		m_extra = extra;
		// Under a memory limit the team's threads take their stacks' room now, while
		// it is there; the later regions of a team of that size start no thread. The region
		// counts its threads: an empty one would be dropped by the compiler and start nothing,
		// and the runtime may give fewer threads than asked (its own limit), which later
		// regions must not ask beyond.
		if (memoryLimited && m_extra > 0)
			m_extra = startTeam(1 + m_extra) - 1;
		count.promised += m_extra;
		++count.leases;
		m_counted = true;
		omp_set_num_threads(1 + m_extra);
	}

	int OpenMpTeamLease::startTeam(int threads)
	{
		std::atomic<int> started{0};
#pragma omp parallel num_threads(threads)
		started.fetch_add(1, std::memory_order_relaxed);
		return std::max(1, started.load());
	}

	OpenMpTeamLease::~OpenMpTeamLease()
	{
		if (m_nested)
			return;
		holdsLease = false;
		omp_set_num_threads(m_previous);
		if (!m_counted)
			return;
		// The team's threads would otherwise wait for the thread's next region, holding their room.
		if (m_extra > 0)
			omp_pause_resource(omp_pause_soft, omp_get_initial_device());
		LeaseCount& count = leaseCount();
		count.promised -= m_extra;
		--count.leases;
	}
}
