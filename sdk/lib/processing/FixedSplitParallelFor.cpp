#include "sdk/lib/processing/FixedSplitParallelFor.h"

#include <omp.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{
	/// The helper index of this thread while it is a helper; 0 on every other thread.
	thread_local int fixedSplitHelperIndex = 0;

	/// A helper's wake-up word: the call's number in the high half, the helpers of the call in the
	/// low one.
	std::uint64_t fixedSplitWakeWord(std::uint32_t call, int helpers)
	{
		return std::uint64_t(call) << 32 | std::uint32_t(helpers);
	}
}

namespace Quorvane
{
	struct FixedSplitParallelFor::Pool
	{
		struct Helper
		{
			std::thread thread;
			/// The last call this helper was woken for (see fixedSplitWakeWord()).
			std::atomic<std::uint64_t> wake{0};
		};

		explicit Pool(int workers)
			: maxHelpers(workers < 0 ? kReportedThreads - 1 : std::min(workers, kReportedThreads - 1))
			, owner(::getpid())
		{
		}

		~Pool()
		{
			if (::getpid() != owner)
			{
				forgetHelpers();
				return;
			}
			stopping.store(true);
			const int started = startedCount.load();
			for (int index = 0; index < started; ++index)
			{
				helpers[std::size_t(index)].wake.fetch_add(std::uint64_t(1) << 32);
				helpers[std::size_t(index)].wake.notify_one();
			}
			for (int index = 0; index < started; ++index)
				helpers[std::size_t(index)].thread.join();
		}

		/// A forked copy of the process has none of the helpers of the process it was forked from:
		/// it drops their handles unused (the C library may already have given their descriptors
		/// to threads of the copy, which a join or a detach would then act on) and starts helpers
		/// of its own, which it joins. Called with `call` held, or when the pool ends.
		void forgetHelpers()
		{
			for (int index = 0; index < startedCount.load(); ++index)
			{
				std::construct_at(&helpers[std::size_t(index)].thread);
				helpers[std::size_t(index)].wake.store(0);
			}
			startedCount.store(0);
			cannotGrow = false;
			owner = ::getpid();
		}

		/// Starts helpers until there are `wanted` of them, or until one cannot start; returns the
		/// helpers there are, at most `wanted`. Called with `call` held.
		int grow(int wanted)
		{
			if (::getpid() != owner)
				forgetHelpers();
			int started = startedCount.load();
			while (started < wanted && !cannotGrow)
			{
				Helper& helper = helpers[std::size_t(started)];
				try
				{
					helper.thread = std::thread([this, &helper, index = started + 1] { serve(helper, index); });
				}
				catch (const std::system_error&)
				{
					cannotGrow = true;
					break;
				}
				startedCount.store(++started);
			}
			return std::min(started, wanted);
		}

		/// Wakes the children of helper `parent` (counted from 0) for the call of `word`: helper i
		/// wakes 2i + 1 and 2i + 2, so that the calling thread, which wakes helper 0, makes one
		/// wake-up, and the last helper wakes within three.
		void wakeChildren(int parent, std::uint64_t word)
		{
			const int count = int(std::uint32_t(word));
			for (int child = 2 * parent + 1; child <= 2 * parent + 2 && child < count; ++child)
				wakeHelper(child, word);
		}

		void wakeHelper(int index, std::uint64_t word)
		{
			Helper& helper = helpers[std::size_t(index)];
			helper.wake.store(word, std::memory_order_release);
			helper.wake.notify_one();
		}

		/// The loop of helper `index` (1 …): sleeps until woken for a call, wakes its children,
		/// helps with the call's stripes, and sleeps again.
		void serve(Helper& self, int index)
		{
			fixedSplitHelperIndex = index;
			std::uint64_t seen = 0;
			while (true)
			{
				// No spin before sleeping: on a busy machine a spinning helper takes a core another
				// process needs, and the calling thread never waits for a helper to start anyway.
				self.wake.wait(seen, std::memory_order_acquire);
				const std::uint64_t word = self.wake.load(std::memory_order_acquire);
				if (word == seen)
					continue;
				seen = word;
				if (stopping.load())
					return;
				wakeChildren(index - 1, word);
				help(std::uint32_t(word >> 32));
			}
		}

		/// Claims one stripe of call `call`; false when the call has none left or is over. A
		/// claimed stripe's call waits for it, so its fields hold until the stripe is done.
		bool claim(std::uint32_t call, int& stripe)
		{
			std::uint64_t claims = claimWord.load();
			while (std::uint32_t(claims >> 32) == call && std::uint32_t(claims) != 0)
				if (claimWord.compare_exchange_weak(claims, claims - 1))
				{
					stripe = tasks - int(std::uint32_t(claims));
					return true;
				}
			return false;
		}

		/// Runs one stripe, keeping the first failure for the calling thread, and counts it done.
		void runStripe(int stripe)
		{
			const int total = tasks;
			if (!failed.load(std::memory_order_relaxed))
				try
				{
					body(stripe, stripe + 1, data);
				}
				catch (...)
				{
					const std::lock_guard lock(failureMutex);
					if (!failure)
						failure = std::current_exception();
					failed.store(true, std::memory_order_relaxed);
				}
			if (done.fetch_add(1) + 1 == total)
				done.notify_all();
		}

		/// A helper's part of call `call`: stripes until none is left.
		void help(std::uint32_t call)
		{
			int stripe = 0;
			while (claim(call, stripe))
				runStripe(stripe);
		}

		/// Runs the stripes of one call with `count` helpers; on the calling thread, with `call` held.
		void run(int taskCount, FN_parallel_for_body_cb_t callback, void* callbackData, int count)
		{
			++calls;
			body = callback;
			data = callbackData;
			tasks = taskCount;
			failure = nullptr;
			failed.store(false);
			done.store(0);
			claimWord.store(std::uint64_t(calls) << 32 | std::uint32_t(taskCount));
			wakeHelper(0, fixedSplitWakeWord(calls, count));
			int stripe = 0;
			while (claim(calls, stripe))
				runStripe(stripe);
			// Only the stripes a helper took are left.
			for (int finished = done.load(); finished != taskCount; finished = done.load())
				done.wait(finished);
			if (failure)
				std::rethrow_exception(failure);
		}

		const int maxHelpers;
		/// The process whose helpers these are.
		pid_t owner;
		/// Threads that may run stripes, the calling one included; 0: any.
		std::atomic<int> threads{0};
		/// Held by the call that the helpers serve.
		std::mutex call;
		std::array<Helper, kReportedThreads - 1> helpers;
		std::atomic<int> startedCount{0};
		bool cannotGrow = false;
		std::atomic<bool> stopping{false};

		// The call the helpers serve: written before claimWord announces it, read by a helper only
		// once it has claimed a stripe of it.
		std::uint32_t calls = 0;
		FN_parallel_for_body_cb_t body = nullptr;
		void* data = nullptr;
		int tasks = 0;
		/// The call's number in the high half, its stripes not yet claimed in the low one.
		std::atomic<std::uint64_t> claimWord{0};
		/// Stripes of the call done.
		std::atomic<int> done{0};
		std::atomic<bool> failed{false};
		std::mutex failureMutex;
		std::exception_ptr failure;
	};

	FixedSplitParallelFor::FixedSplitParallelFor(int workers)
		: m_pool(std::make_unique<Pool>(workers))
	{
	}

	FixedSplitParallelFor::~FixedSplitParallelFor() = default;

	void FixedSplitParallelFor::parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data)
	{
		// Never more threads than OpenCV is told of (it may keep a buffer per reported thread),
		// nor than the calling thread's OpenMP team, as the thread allowance sizes it.
		const int threads = m_pool->threads.load();
		const int team = std::min({kReportedThreads, omp_get_max_threads(), threads > 0 ? threads : kReportedThreads});
		int helpers = std::min({team, tasks, m_pool->maxHelpers + 1}) - 1;
		std::unique_lock lock(m_pool->call, std::defer_lock);
		if (helpers > 0 && !omp_in_parallel() && lock.try_lock())
			helpers = m_pool->grow(helpers);
		else
			helpers = 0;
		if (helpers > 0)
			m_pool->run(tasks, body, data, helpers);
		else
			for (int task = 0; task < tasks; ++task)
				body(task, task + 1, data);
	}

	int FixedSplitParallelFor::getThreadNum() const { return fixedSplitHelperIndex; }

	int FixedSplitParallelFor::getNumThreads() const { return kReportedThreads; }

	int FixedSplitParallelFor::setNumThreads(int threads) { return m_pool->threads.exchange(std::max(threads, 0)); }

	const char* FixedSplitParallelFor::getName() const { return "fixed split"; }

	int FixedSplitParallelFor::startedHelpers() const { return m_pool->startedCount.load(); }
}
