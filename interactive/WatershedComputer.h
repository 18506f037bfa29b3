#pragma once
// Runs the watershed flooding on a worker thread of its own. The owner hands over functions that
// produce the 8-bit source and the seed image (each serves one pass), an optional check and an
// optional post-process, and a box; `start` wakes the worker, which produces the images, checks
// them, floods and reports through `finished` why it stopped. `started`, `progress` and
// `finished` are emitted on the worker thread; `started` while the computer's mutex is held, so
// its handlers must not call the computer. When the worker cannot start (a limit on the user's
// threads), each pass runs on the thread that calls `start`, which returns once it has ended;
// the signals then arrive on that thread, in the same order.

#include "sdk/core/Signal.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace Quorvane
{
	class WatershedComputer : public NestedProgress
	{
	public:
		enum StopReason : int
		{
			NoSource = 0,
			NoSeeds = 1,
			IncompatibleInputs = 2,
			CheckFailed = 3,
			Canceled = 4,
			PostProcessFailed = 5,
			Finished = 6,
			/// Making the images, checking, flooding or post-processing threw (memory ran out, …);
			/// the reason is logged and there is no result.
			Failed = 7
		};

		/// Run state: idle, a pass is running, the worker has ended.
		enum State : int
		{
			Idle = 0,
			Running = 1,
			Stopped = 2
		};

		using Image8 = TypedImage<unsigned char>;
		using ImageFunction = std::function<std::unique_ptr<Image8>(Progress*)>;
		using CheckFunction = std::function<int(const Image8& source, const Image8& seeds)>;
		/// May change or replace the flooded image; false discards it.
		using PostProcessFunction = std::function<bool(std::unique_ptr<Image8>& result)>;

		/// Starts a thread running `work`; throws std::system_error when it cannot start.
		using ThreadStarter = std::function<std::thread(std::function<void()> work)>;

		/// `parent`, when given, is told of the flood's progress as well.
		explicit WatershedComputer(Progress* parent = nullptr);
		/// Same, starting the worker through `start`.
		explicit WatershedComputer(const ThreadStarter& start, Progress* parent = nullptr);
		/// Cancels a running pass, waits for it, then ends the worker.
		~WatershedComputer() override;
		WatershedComputer(const WatershedComputer&) = delete;
		WatershedComputer& operator=(const WatershedComputer&) = delete;

		/// Asks for a pass; with `wait` returns once the worker has taken the request. Without a
		/// worker, runs the pass (and those asked for meanwhile) before returning, unless one is
		/// already running, which then takes the request.
		void start(bool wait = false);
		/// Withdraws a pending start and cancels a running pass (with `wait` until it has ended);
		/// returns whether a pass was running.
		bool cancel(bool wait = false);
		/// Takes the result of the last pass (the computer keeps none). While a pass runs: null,
		/// or with `wait` the result once the pass has ended.
		std::unique_ptr<Image8> getResult(bool wait = false);
		int state() const;

		void setSourceFunc(ImageFunction function);
		void setSeedsFunc(ImageFunction function);
		void setCheckFunction(CheckFunction function);
		void setPostProcess(PostProcessFunction function);
		/// The source function becomes one that returns a new copy of `image` at every call; null
		/// changes nothing.
		void setSource(std::unique_ptr<Image8> image);
		/// The same for the seeds.
		void setSeeds(std::unique_ptr<Image8> image);
		/// Inclusive box of the flooding; equal corners flood the whole image.
		void setROI(const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);

		/// A task opened after a cancel request of the running pass starts cancelled, so a cancel
		/// that arrives before the flood has opened its task is not lost.
		void onTaskAdded(Task* task) override;
		void onTaskUpdated(Task* task) override;

		Signal<> started;
		/// (step, steps) of the flooding task.
		Signal<int, int> progress;
		Signal<StopReason, int> finished;

	private:
		void mainLoop();
		/// Takes the start request and runs one pass; called and returns with `lock` held.
		void runPass(std::unique_lock<std::mutex>& lock);
		std::pair<StopReason, int> processCatching(const ImageFunction& sourceFunc, const ImageFunction& seedsFunc,
												   const PostProcessFunction& postProcess, const CheckFunction& check,
												   const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);
		std::pair<StopReason, int> process(const ImageFunction& sourceFunc, const ImageFunction& seedsFunc,
										   const PostProcessFunction& postProcess, const CheckFunction& check,
										   const Eigen::Vector3i& lower, const Eigen::Vector3i& upper);
		static ImageFunction copier(std::unique_ptr<Image8> image);

		int m_state = Idle;
		bool m_quitRequested = false;
		bool m_cancelRequested = false;
		bool m_startRequested = false;
		ImageFunction m_sourceFunc;
		ImageFunction m_seedsFunc;
		CheckFunction m_checkFunc;
		PostProcessFunction m_postProcess;
		Eigen::Vector3i m_lower = Eigen::Vector3i::Zero();
		Eigen::Vector3i m_upper = Eigen::Vector3i::Zero();
		// Touched by the worker only while running, by getResult only while not.
		std::unique_ptr<Image8> m_source;
		std::unique_ptr<Image8> m_result;
		mutable std::mutex m_mutex;
		std::condition_variable m_wake;
		std::condition_variable m_idle;
		std::thread m_worker;
	};
}
