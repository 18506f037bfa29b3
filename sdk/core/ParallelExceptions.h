#pragma once
// Exceptions thrown inside an OpenMP region. An exception may not leave a region, nor the
// iteration of a worksharing loop it was thrown in: the runtime ends the program ("terminate
// called …"). Each iteration runs through `run`, which keeps the first exception of the region;
// after the region `rethrow` throws it on the calling thread, where the caller's own error
// handling takes over. Once an iteration has failed, the iterations still to come return at once.
//
//     ParallelExceptions exceptions;
//     #pragma omp parallel for
//     for (long long i = 0; i < n; ++i)
//         exceptions.run([&] { work(i); });
//     exceptions.rethrow();
//
// In a region with barriers (`omp for` without `nowait`, `omp barrier`), every thread still
// reaches each of them: only the work between them goes through `run`.

#include <atomic>
#include <exception>

namespace Quorvane
{
	class ParallelExceptions
	{
	public:
		/// Runs `body` unless an exception was caught already; keeps the first exception it throws.
		template <typename Body>
		void run(Body&& body) noexcept
		{
			if (failed())
				return;
			try
			{
				body();
			}
			catch (...)
			{
				if (!m_failed.exchange(true, std::memory_order_acq_rel))
					m_first = std::current_exception();
			}
		}

		/// Whether an exception was caught: further work of the region can be skipped.
		bool failed() const noexcept { return m_failed.load(std::memory_order_acquire); }

		/// Throws the first exception caught, if any. Call it after the region, on the thread that
		/// started the region.
		void rethrow() const
		{
			if (failed())
				std::rethrow_exception(m_first);
		}

	private:
		std::atomic<bool> m_failed{false};
		std::exception_ptr m_first;
	};
}
