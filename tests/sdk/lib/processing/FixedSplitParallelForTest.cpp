// The backend OpenCV's parallel loops run through: the same split whatever the team or the CPUs,
// every stripe run once, thread indices within the reported count, nested calls on the calling
// thread, and calls that carry on where no helper thread can start.
#include "sdk/lib/processing/FixedSplitParallelFor.h"

#include "tests/support/FreshDeathTestChildren.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

#include <grp.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Quorvane::FixedSplitParallelFor;

namespace
{
	/// Sets the calling thread's OpenMP team and CPUs (the first `cpus` of those it may use; 0:
	/// all of them) while it lives.
	class TeamAndCpus
	{
	public:
		TeamAndCpus(int team, int cpus) : m_team(omp_get_max_threads())
		{
			omp_set_num_threads(team);
			sched_getaffinity(0, sizeof m_cpus, &m_cpus);
			if (cpus <= 0)
				return;
			cpu_set_t chosen;
			CPU_ZERO(&chosen);
			for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu)
				if (CPU_ISSET(cpu, &m_cpus))
				{
					CPU_SET(cpu, &chosen);
					++taken;
				}
			sched_setaffinity(0, sizeof chosen, &chosen);
		}
		~TeamAndCpus()
		{
			sched_setaffinity(0, sizeof m_cpus, &m_cpus);
			omp_set_num_threads(m_team);
		}
		TeamAndCpus(const TeamAndCpus&) = delete;
		TeamAndCpus& operator=(const TeamAndCpus&) = delete;

	private:
		int m_team;
		cpu_set_t m_cpus{};
	};

	/// Terms whose float sum changes with the grouping: a large term every 53rd among small ones.
	std::vector<float> splitSensitiveTerms(int count)
	{
		std::vector<float> terms(std::size_t(count), 0.0f);
		for (int i = 0; i < count; ++i)
			terms[std::size_t(i)] = i % 53 == 0 ? 1.0e4f : float(0.3 + 0.2 * std::sin(0.37 * i));
		return terms;
	}

	/// The float sum of `terms` cut into `stripes` equal stripes, each summed on its own, the
	/// stripes' sums added in order.
	float sumInStripes(const std::vector<float>& terms, int stripes)
	{
		const int length = int(terms.size()) / stripes;
		float total = 0.0f;
		for (int s = 0; s < stripes; ++s)
		{
			float part = 0.0f;
			for (int i = s * length; i < (s + 1) * length; ++i)
				part += terms[std::size_t(i)];
			total += part;
		}
		return total;
	}

	/// The same sum as OpenCV's own code splits such work: by cv::parallel_for_ into
	/// `stripesPerThread` stripes per thread its backend reports.
	float sumThroughOpenCv(const std::vector<float>& terms, int stripesPerThread)
	{
		std::vector<float> parts(terms.size(), 0.0f);
		std::vector<char> started(terms.size(), 0);
		cv::parallel_for_(
			cv::Range(0, int(terms.size())),
			[&](const cv::Range& range)
			{
				float part = 0.0f;
				for (int i = range.start; i < range.end; ++i)
					part += terms[std::size_t(i)];
				parts[std::size_t(range.start)] = part;
				started[std::size_t(range.start)] = 1;
			},
			double(stripesPerThread * cv::getNumThreads()));
		float total = 0.0f;
		for (std::size_t i = 0; i < terms.size(); ++i)
			if (started[i])
				total += parts[i];
		return total;
	}

	/// What one call's stripes saw: how often each ran, on which thread, under which index.
	struct FixedSplitStripes
	{
		explicit FixedSplitStripes(const FixedSplitParallelFor& backend, int tasks)
			: backend(backend), runs(std::size_t(tasks)), threads(std::size_t(tasks)), indices(std::size_t(tasks), -1)
		{
		}

		static void record(int start, int end, void* data)
		{
			auto& self = *static_cast<FixedSplitStripes*>(data);
			for (int task = start; task < end; ++task)
			{
				self.runs[std::size_t(task)].fetch_add(1);
				self.threads[std::size_t(task)] = std::this_thread::get_id();
				self.indices[std::size_t(task)] = self.backend.getThreadNum();
			}
		}

		/// Empty when every stripe ran once, each index lies below the reported count and no two
		/// threads share one; the first fault and the count of the others otherwise.
		std::string faults() const
		{
			std::vector<std::string> found;
			std::map<std::thread::id, int> indexOfThread;
			std::map<int, std::thread::id> threadOfIndex;
			for (std::size_t task = 0; task < runs.size(); ++task)
			{
				const std::string at = "stripe " + std::to_string(task) + ": ";
				if (runs[task].load() != 1)
					found.push_back(at + "ran " + std::to_string(runs[task].load()) + " times");
				const int index = indices[task];
				if (index < 0 || index >= FixedSplitParallelFor::kReportedThreads)
					found.push_back(at + "thread index " + std::to_string(index));
				if (auto [known, added] = indexOfThread.emplace(threads[task], index); !added && known->second != index)
					found.push_back(at + "a thread under two indices");
				if (auto [known, added] = threadOfIndex.emplace(index, threads[task]); !added && known->second != threads[task])
					found.push_back(at + "two threads under index " + std::to_string(index));
			}
			if (found.empty())
				return {};
			return found.front() + (found.size() > 1 ? " (and " + std::to_string(found.size() - 1) + " more)" : "");
		}

		std::set<std::thread::id> distinctThreads() const { return {threads.begin(), threads.end()}; }

		const FixedSplitParallelFor& backend;
		std::vector<std::atomic<int>> runs;
		std::vector<std::thread::id> threads;
		std::vector<int> indices;
	};
}

// OpenCV cuts such work into as many stripes as its backend reports threads, and the float sum
// changes with the cut: the backend reports 8 at every team and on every CPU set, so the sum is
// the one of 8 (or 32) equal stripes whatever the team.
TEST(FixedSplitParallelForConcurrency, SplitsTheSameAtEveryTeamAndCpuSet)
{
	// Divisible by every count of stripes below, so that the stripes are equal.
	const std::vector<float> terms = splitSensitiveTerms(3360);
	for (const int stripesPerThread : {1, 4})
	{
		const float expected = sumInStripes(terms, stripesPerThread * FixedSplitParallelFor::kReportedThreads);
		// A split that followed the team would give another sum.
		for (int team = 1; team < FixedSplitParallelFor::kReportedThreads; ++team)
			ASSERT_NE(sumInStripes(terms, stripesPerThread * team), expected) << "terms that cannot show a split of " << team;
		for (const int cpus : {1, 2, 3, 0})
			for (int team = 1; team <= 8; ++team)
			{
				const TeamAndCpus setting(team, cpus);
				const std::string row = "team " + std::to_string(team) + ", " +
										(cpus ? std::to_string(cpus) + " CPUs" : std::string("all CPUs")) + ", " +
										std::to_string(stripesPerThread) + " stripes per thread";
				EXPECT_EQ(cv::getNumThreads(), FixedSplitParallelFor::kReportedThreads) << row;
				const float sum = sumThroughOpenCv(terms, stripesPerThread);
				EXPECT_EQ(std::memcmp(&sum, &expected, sizeof sum), 0) << row << ": " << sum << " instead of " << expected;
			}
	}
}

// Each stripe runs once, on at most as many threads as the team and the helpers allow, the
// calling thread under index 0 and every helper under an index of its own below the reported count.
TEST(FixedSplitParallelForConcurrency, RunsEveryStripeOnceWithinTheTeamAndTheHelpers)
{
	struct Case
	{
		int workers, team, tasks;
		int mostThreads; ///< the calling thread and the helpers the row allows
	};
	const Case cases[] = {
		{-1, 8, 64, 8},
		{-1, 3, 64, 3}, // the calling thread's team bounds the helpers
		{-1, 1, 64, 1}, // a team of one: all on the calling thread
		{2, 8, 64, 3},  // the helpers the allowance gives
		{0, 8, 64, 1},  // none
		{-1, 8, 1, 1},  // one stripe
		{-1, 8, 0, 1},  // none
		{-1, 8, 5, 5},  // fewer stripes than the team
	};
	for (const Case& c : cases)
	{
		const std::string row = std::to_string(c.workers) + " workers, team " + std::to_string(c.team) + ", " +
								std::to_string(c.tasks) + " stripes";
		FixedSplitParallelFor backend(c.workers);
		// Several calls, so that helpers started by one help with the next.
		for (int call = 0; call < 20; ++call)
		{
			const TeamAndCpus setting(c.team, 0);
			FixedSplitStripes stripes(backend, c.tasks);
			backend.parallel_for(c.tasks, &FixedSplitStripes::record, &stripes);
			EXPECT_EQ(stripes.faults(), "") << row;
			EXPECT_LE(int(stripes.distinctThreads().size()), c.mostThreads) << row;
			int callingThreadOutOfIndex0 = 0;
			for (int task = 0; task < c.tasks; ++task)
				callingThreadOutOfIndex0 +=
					stripes.threads[std::size_t(task)] == std::this_thread::get_id() && stripes.indices[std::size_t(task)] != 0;
			EXPECT_EQ(callingThreadOutOfIndex0, 0) << row << ": stripes of the calling thread under another index than 0";
		}
		EXPECT_LE(backend.startedHelpers(), c.mostThreads - 1) << row;
		EXPECT_EQ(backend.getNumThreads(), FixedSplitParallelFor::kReportedThreads) << row;
	}
}

namespace
{
	constexpr int kNestedStripes = 12;

	/// The kinds of fault of one call of kNestedStripes stripes made on this thread, which runs
	/// under `index`: every stripe must run on this thread, under its index.
	std::set<std::string> nestedCallFaults(FixedSplitParallelFor& backend, int index)
	{
		FixedSplitStripes inner(backend, kNestedStripes);
		backend.parallel_for(kNestedStripes, &FixedSplitStripes::record, &inner);
		std::set<std::string> found;
		if (const std::string faults = inner.faults(); !faults.empty())
			found.insert(faults);
		if (inner.distinctThreads() != std::set<std::thread::id>{std::this_thread::get_id()})
			found.insert("inner stripes on another thread");
		for (const int innerIndex : inner.indices)
			if (innerIndex != index)
				found.insert("inner index " + std::to_string(innerIndex) + " on a thread of index " + std::to_string(index));
		return found;
	}
}

// A call made inside a stripe runs all its stripes on the thread that runs that stripe, under its
// index.
TEST(FixedSplitParallelForConcurrency, CallsInsideAStripeRunOnItsThread)
{
	FixedSplitParallelFor backend(-1);
	const TeamAndCpus setting(8, 0);
	struct Outer
	{
		FixedSplitParallelFor& backend;
		std::mutex mutex;
		std::set<std::string> faults;
	} outer{backend, {}, {}};
	for (int call = 0; call < 10; ++call)
		backend.parallel_for(
			16,
			[](int start, int end, void* data)
			{
				auto& self = *static_cast<Outer*>(data);
				for (int task = start; task < end; ++task)
				{
					const std::set<std::string> found = nestedCallFaults(self.backend, self.backend.getThreadNum());
					const std::lock_guard lock(self.mutex);
					self.faults.insert(found.begin(), found.end());
				}
			},
			&outer);
	EXPECT_EQ(outer.faults, std::set<std::string>{});
}

// A call made inside an OpenMP team (here larger than the reported count) runs all its stripes on
// the thread that makes it, under index 0, and starts no helper; so do OpenCV's loops there, on the
// backend it runs on: it hands one loop at a time to the backend and runs the others itself.
TEST(FixedSplitParallelFor, CallsInsideAnOpenMpTeamRunOnTheCallingThread)
{
	FixedSplitParallelFor backend(-1);
	const TeamAndCpus setting(8, 0);
	std::mutex mutex;
	std::set<std::string> faults;
#pragma omp parallel num_threads(12)
	{
		std::set<std::string> found = nestedCallFaults(backend, 0);
		std::vector<int> indices(kNestedStripes, -1);
		cv::parallel_for_(cv::Range(0, kNestedStripes), [&](const cv::Range& range) {
			for (int i = range.start; i < range.end; ++i)
				indices[std::size_t(i)] = cv::getThreadNum();
		});
		for (const int index : indices)
			if (index != 0)
				found.insert("OpenCV's index " + std::to_string(index) + " on a thread outside the helpers");
		const std::lock_guard lock(mutex);
		faults.insert(found.begin(), found.end());
	}
	EXPECT_EQ(faults, std::set<std::string>{});
	EXPECT_EQ(backend.startedHelpers(), 0);
}

namespace
{
	/// In a child process: takes on a limit on the user's threads that it already reaches (as
	/// another user than root, whom the limit does not bind), runs 64 stripes with a team of 8, and
	/// ends with 0 when every stripe ran once on the calling thread.
	[[noreturn]] void runStripesWhereNoThreadStarts(int workers)
	{
		const rlimit noneMore{1, 1};
		const bool root = ::geteuid() == 0;
		if ((root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0)) || ::setrlimit(RLIMIT_NPROC, &noneMore) != 0 ||
			(root && ::setuid(65534) != 0))
		{
			std::perror("taking on the limit");
			std::_Exit(2);
		}
		omp_set_num_threads(8);
		FixedSplitParallelFor backend(workers);
		FixedSplitStripes stripes(backend, 64);
		backend.parallel_for(64, &FixedSplitStripes::record, &stripes);
		std::string faults = stripes.faults();
		if (stripes.distinctThreads() != std::set<std::thread::id>{std::this_thread::get_id()})
			faults += "; stripes on another thread";
		if (backend.startedHelpers() != 0)
			faults += "; " + std::to_string(backend.startedHelpers()) + " helpers started";
		std::fputs(faults.c_str(), stderr);
		std::_Exit(faults.empty() ? 0 : 1);
	}
}

// Where no thread can start, a call at a team of 8 runs every stripe on the calling thread and the
// process carries on. Each row is a process of its own.
TEST(FixedSplitParallelFor, UnderAThreadLimitRunsEveryStripeOnTheCallingThread)
{
	const TestSupport::FreshDeathTestChildren freshChildren;
	for (const int workers : {-1, 3})
		EXPECT_EXIT(runStripesWhereNoThreadStarts(workers), testing::ExitedWithCode(0), "") << workers << " workers";
}

namespace
{
	/// One call's stripes, one of which throws: which ran, and on which thread the thrower ran.
	struct ThrowingStripes
	{
		explicit ThrowingStripes(int tasks, int thrower) : runs(std::size_t(tasks)), thrower(thrower) {}

		static void run(int start, int end, void* data)
		{
			auto& self = *static_cast<ThrowingStripes*>(data);
			for (int task = start; task < end; ++task)
			{
				self.runs[std::size_t(task)].fetch_add(1);
				if (task == self.thrower)
					throw std::runtime_error("stripe " + std::to_string(task));
			}
		}

		std::vector<std::atomic<int>> runs;
		int thrower;
	};
}

// A stripe that throws ends the call with its exception, on whichever thread it ran; no stripe
// runs twice, and the next call on the same backend runs every stripe once.
TEST(FixedSplitParallelForConcurrency, AStripeThatThrowsEndsTheCallWithItsException)
{
	for (const int team : {1, 8})
		for (const int thrower : {0, 5, 63})
		{
			const std::string row = "team " + std::to_string(team) + ", stripe " + std::to_string(thrower) + " throws";
			const TeamAndCpus setting(team, 0);
			FixedSplitParallelFor backend(-1);
			for (int call = 0; call < 20; ++call)
			{
				ThrowingStripes stripes(64, thrower);
				std::string caught;
				try
				{
					backend.parallel_for(64, &ThrowingStripes::run, &stripes);
				}
				catch (const std::runtime_error& error)
				{
					caught = error.what();
				}
				EXPECT_EQ(caught, "stripe " + std::to_string(thrower)) << row;
				for (std::size_t task = 0; task < stripes.runs.size(); ++task)
					EXPECT_LE(stripes.runs[task].load(), 1) << row << ": stripe " << task;
				FixedSplitStripes next(backend, 64);
				backend.parallel_for(64, &FixedSplitStripes::record, &next);
				EXPECT_EQ(next.faults(), "") << row << ": the call after";
			}
		}
}

// Calls made from many threads at once on one backend each run every stripe once, and all end.
TEST(FixedSplitParallelForConcurrency, CallsFromManyThreadsAtOnceEachRunEveryStripeOnce)
{
	FixedSplitParallelFor backend(-1);
	std::mutex mutex;
	std::set<std::string> faults;
	std::vector<std::thread> callers;
	for (int caller = 0; caller < 12; ++caller)
		callers.emplace_back(
			[&]
			{
				const TeamAndCpus setting(8, 0);
				for (int call = 0; call < 300; ++call)
				{
					FixedSplitStripes stripes(backend, 1 + call % 40);
					backend.parallel_for(1 + call % 40, &FixedSplitStripes::record, &stripes);
					if (std::string found = stripes.faults(); !found.empty())
					{
						const std::lock_guard lock(mutex);
						faults.insert(found);
					}
				}
			});
	for (std::thread& caller : callers)
		caller.join();
	EXPECT_EQ(faults, std::set<std::string>{});
}

namespace
{
	int threadsOfThisProcess()
	{
		int threads = 0;
		for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
			threads += entry.is_directory();
		return threads;
	}

	/// Waits until every thread of this process but the calling one has slept through a few
	/// looks in a row. A fork copies the memory allocator's locks as they are: a thread still
	/// starting or ending (which allocates) could leave one held in the copy, where no thread
	/// would ever release it; the C library's allocator guards against that, the address
	/// sanitizer's does not.
	void waitUntilOtherThreadsSleep()
	{
		const std::string self = std::to_string(::gettid());
		auto othersAsleep = [&self]
		{
			for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
			{
				if (entry.path().filename() == self)
					continue;
				std::FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
				if (!file)
					continue; // a thread that has just ended
				char line[512] = {};
				const size_t read = std::fread(line, 1, sizeof(line) - 1, file);
				std::fclose(file);
				const char* end = std::strrchr(line, ')');
				if (read == 0 || !end || end[1] != ' ' || end[2] != 'S')
					return false;
			}
			return true;
		};
		for (int calm = 0; calm < 5;)
		{
			calm = othersAsleep() ? calm + 1 : 0;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
}

// A forked copy of the process runs its calls, whether or not helpers had started before the
// fork, and ends cleanly, its backend destroyed: the child reports through its exit code.
TEST(FixedSplitParallelForAfterForkConcurrency, AForkedChildRunsItsCallsAndEndsCleanly)
{
	for (const bool helpersBeforeFork : {false, true})
	{
		const TeamAndCpus setting(8, 0);
		auto backend = std::make_unique<FixedSplitParallelFor>(-1);
		if (helpersBeforeFork)
		{
			FixedSplitStripes stripes(*backend, 64);
			backend->parallel_for(64, &FixedSplitStripes::record, &stripes);
		}
		waitUntilOtherThreadsSleep();
		const pid_t child = ::fork();
		ASSERT_GE(child, 0);
		if (child == 0)
		{
			std::string faults;
			for (int call = 0; call < 50 && faults.empty(); ++call)
			{
				FixedSplitStripes stripes(*backend, 64);
				backend->parallel_for(64, &FixedSplitStripes::record, &stripes);
				faults = stripes.faults();
			}
			backend.reset();
			// Ends only once every other thread has: a helper left running would touch the
			// backend it outlived (which the address sanitizer reports, ending the child with 1).
			while (threadsOfThisProcess() > 1)
				std::this_thread::yield();
			std::fputs(faults.c_str(), stderr);
			std::_Exit(faults.empty() ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(::waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
			<< (helpersBeforeFork ? "helpers started before the fork" : "no helper before the fork") << ": status " << status;
	}
}
