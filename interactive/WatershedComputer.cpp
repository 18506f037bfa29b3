#include "interactive/WatershedComputer.h"

#include "interactive/Watershed.h"
#include "sdk/core/Log.h"
#include "sdk/core/AllowedThread.h"

#include <exception>
#include <string>
#include <system_error>

namespace Quorvane
{
	WatershedComputer::WatershedComputer(Progress* parent)
		: WatershedComputer(Threading::startAllowedThread, parent)
	{
	}

	WatershedComputer::WatershedComputer(const ThreadStarter& start, Progress* parent)
		: NestedProgress(parent)
	{
		try
		{
			m_worker = start([this] { mainLoop(); });
		}
		catch (const std::system_error& e)
		{
			QV_LOG(Log::Debug, "Watershed", std::string("No worker thread, passes run on the calling thread: ") + e.what());
		}
	}

	WatershedComputer::~WatershedComputer()
	{
		{
			std::unique_lock lock(m_mutex);
			m_startRequested = false;
			if (m_state == Running)
			{
				m_cancelRequested = true;
				cancelAllTasks();
				m_idle.wait(lock, [this] { return !m_cancelRequested; });
			}
			m_quitRequested = true;
			cancelAllTasks();
			m_wake.notify_all();
		}
		if (m_worker.joinable())
			m_worker.join();
	}

	void WatershedComputer::start(bool wait)
	{
		std::unique_lock lock(m_mutex);
		m_startRequested = true;
		if (!m_worker.joinable())
		{
			// A pass running on another thread, or one whose handler asks for a start, takes the
			// request when it ends.
			if (m_state == Running)
				return;
			while (m_startRequested && !m_quitRequested)
				runPass(lock);
			m_idle.notify_all();
			return;
		}
		m_wake.notify_all();
		if (wait)
			m_idle.wait(lock, [this] { return !m_startRequested || m_state == Stopped; });
	}

	bool WatershedComputer::cancel(bool wait)
	{
		std::unique_lock lock(m_mutex);
		m_startRequested = false;
		if (m_state != Running)
			return false;
		m_cancelRequested = true;
		cancelAllTasks();
		if (wait)
			m_idle.wait(lock, [this] { return !m_cancelRequested; });
		return true;
	}

	std::unique_ptr<WatershedComputer::Image8> WatershedComputer::getResult(bool wait)
	{
		std::unique_lock lock(m_mutex);
		if (m_state == Running)
		{
			if (!wait)
				return nullptr;
			m_idle.wait(lock, [this] { return m_state != Running; });
		}
		return std::move(m_result);
	}

	int WatershedComputer::state() const
	{
		std::lock_guard lock(m_mutex);
		return m_state;
	}

	void WatershedComputer::setSourceFunc(ImageFunction function)
	{
		std::lock_guard lock(m_mutex);
		m_sourceFunc = std::move(function);
	}

	void WatershedComputer::setSeedsFunc(ImageFunction function)
	{
		std::lock_guard lock(m_mutex);
		m_seedsFunc = std::move(function);
	}

	void WatershedComputer::setCheckFunction(CheckFunction function)
	{
		std::lock_guard lock(m_mutex);
		m_checkFunc = std::move(function);
	}

	void WatershedComputer::setPostProcess(PostProcessFunction function)
	{
		std::lock_guard lock(m_mutex);
		m_postProcess = std::move(function);
	}

	WatershedComputer::ImageFunction WatershedComputer::copier(std::unique_ptr<Image8> image)
	{
		std::shared_ptr<const Image8> shared(std::move(image));
		return [shared](Progress*) { return shared->clone(); };
	}

	void WatershedComputer::setSource(std::unique_ptr<Image8> image)
	{
		if (image)
			setSourceFunc(copier(std::move(image)));
	}

	void WatershedComputer::setSeeds(std::unique_ptr<Image8> image)
	{
		if (image)
			setSeedsFunc(copier(std::move(image)));
	}

	void WatershedComputer::setROI(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		std::lock_guard lock(m_mutex);
		m_lower = lower;
		m_upper = upper;
	}

	void WatershedComputer::onTaskAdded(Task* task)
	{
		NestedProgress::onTaskAdded(task);
		// The task is already listed, so a cancel after this check reaches it through cancelAllTasks.
		std::lock_guard lock(m_mutex);
		if (m_cancelRequested)
			task->cancel();
	}

	void WatershedComputer::onTaskUpdated(Task* task)
	{
		NestedProgress::onTaskUpdated(task);
		progress.emitSignal(task->currentStep(), task->steps());
	}

	void WatershedComputer::mainLoop()
	{
		std::unique_lock lock(m_mutex);
		for (;;)
		{
			m_idle.notify_all();
			m_wake.wait(lock, [this] { return m_startRequested || m_quitRequested; });
			if (m_quitRequested)
				break;
			runPass(lock);
		}
		m_quitRequested = false;
		m_state = Stopped;
		m_idle.notify_all();
	}

	void WatershedComputer::runPass(std::unique_lock<std::mutex>& lock)
	{
		m_startRequested = false;
		m_state = Running;
		// Wakes a start(true) waiting for its request to be taken.
		m_idle.notify_all();
		started.emitSignal();

		ImageFunction sourceFunc = std::exchange(m_sourceFunc, {});
		ImageFunction seedsFunc = std::exchange(m_seedsFunc, {});
		const CheckFunction check = m_checkFunc;
		const PostProcessFunction postProcess = m_postProcess;
		const Eigen::Vector3i lower = m_lower, upper = m_upper;

		lock.unlock();
		const auto [reason, code] = processCatching(sourceFunc, seedsFunc, postProcess, check, lower, upper);
		lock.lock();
		m_state = Idle;
		m_cancelRequested = false;
		// Wakes a cancel(true) or getResult(true) on another thread when the pass ran on the caller's.
		m_idle.notify_all();
		lock.unlock();
		finished.emitSignal(reason, code);
		// The functions (and what they hold) are released before the next wait, outside the lock.
		sourceFunc = {};
		seedsFunc = {};
		lock.lock();
	}

	std::pair<WatershedComputer::StopReason, int> WatershedComputer::processCatching(
		const ImageFunction& sourceFunc, const ImageFunction& seedsFunc, const PostProcessFunction& postProcess,
		const CheckFunction& check, const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		// An exception may not leave the worker thread (the program would end): the pass ends as
		// failed, with the reason in the log, and the worker waits for the next start.
		std::string what;
		try
		{
			return process(sourceFunc, seedsFunc, postProcess, check, lower, upper);
		}
		catch (const std::bad_alloc&)
		{
			what = "not enough memory";
		}
		catch (const std::exception& e)
		{
			what = e.what();
		}
		catch (...)
		{
			what = "unknown error";
		}
		m_result.reset();
		QV_LOG(Log::Error, "Watershed", "The watershed flooding failed: " + what);
		return {Failed, 0};
	}

	std::pair<WatershedComputer::StopReason, int> WatershedComputer::process(
		const ImageFunction& sourceFunc, const ImageFunction& seedsFunc, const PostProcessFunction& postProcess,
		const CheckFunction& check, const Eigen::Vector3i& lower, const Eigen::Vector3i& upper)
	{
		m_result.reset();
		if (sourceFunc)
			m_source = sourceFunc(nullptr);
		if (!m_source)
			return {NoSource, 0};
		if (!seedsFunc)
			return {NoSeeds, 0};
		m_result = seedsFunc(nullptr);
		if (!m_result)
			return {NoSeeds, 0};
		// The images carry no placement: whether they lie on one grid is their owner's check
		// (sameWorldGrid); here they must cover the same voxels.
		if (m_source->dimensions() != m_result->dimensions())
			return {IncompatibleInputs, 0};
		if (check)
			if (const int code = check(*m_source, *m_result); code != 0)
				return {CheckFailed, code};
		{
			// A cancel that came while the images were being made stops the pass before flooding.
			std::lock_guard lock(m_mutex);
			if (m_cancelRequested)
			{
				m_result.reset();
				return {Canceled, 0};
			}
		}
		if (!Watershed::run(*m_source, *m_result, this, lower, upper))
		{
			m_result.reset();
			return {Canceled, 0};
		}
		if (postProcess && !postProcess(m_result))
		{
			m_result.reset();
			return {PostProcessFailed, 0};
		}
		return {Finished, 0};
	}
}
