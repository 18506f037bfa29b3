#pragma once
// Progress reporting of long operations. An operation opens a Task with a step count on a
// Progress, advances it and asks it whether it was cancelled; the Progress is told of every
// change through its hooks (a terminal bar, a dialog, a parent progress). Tasks may run on worker
// threads: the hooks are called on the thread that changes the task, by several threads at once
// when they share it. A task is full only when its operation has done all its work: it keeps its
// step when it is closed.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Quorvane
{
	class Progress
	{
	public:
		class Task
		{
		public:
			/// Opens a task on `progress` (may be null: the task then only counts).
			Task(Progress* progress, int steps, const std::string& text = {});
			~Task();
			Task(const Task&) = delete;
			Task& operator=(const Task&) = delete;

			int currentStep() const { return m_current; }
			int steps() const { return m_steps; }
			const std::string& text() const { return m_text; }
			/// Current step over the step count, in [0, 1]; 0 for a task without steps.
			double fraction() const;

			/// Sets the step, clamped to [0, steps]; reports the change.
			void setCurrentStep(int step);
			/// Advances the step by `by`, clamped to [0, steps]; reports the change. Threads that
			/// share a task may each advance it: every advance is counted.
			void incrementStep(int by = 1);
			/// Raises the step to `step` (clamped to steps) unless it is there already; reports a change.
			void advanceTo(int step);
			/// Whether the task was cancelled (itself or by its progress).
			bool wasCanceled() const { return m_canceled; }
			void cancel() { m_canceled = true; }

		private:
			Progress* m_progress;
			const int m_steps;
			const std::string m_text;
			std::atomic<int> m_current{0};
			std::atomic<bool> m_canceled{false};
		};

		Progress() = default;
		virtual ~Progress();
		Progress(const Progress&) = delete;
		Progress& operator=(const Progress&) = delete;

		/// Tasks open on this progress.
		std::vector<Task*> tasks() const;

		/// Hooks, called on the thread that opens, changes or closes a task.
		virtual void onTaskAdded(Task* task);
		virtual void onTaskUpdated(Task* task);
		virtual void onTaskRemoved(Task* task);

	protected:
		mutable std::mutex m_tasksMutex;
		std::vector<Task*> m_tasks;

	private:
		void addTask(Task* task);
		void updateTask(Task* task);
		void removeTask(Task* task);
	};

	/// A progress whose tasks carry out part of a parent task: a task opened on it moves the parent
	/// from step `first` to step `last` as its own fraction grows, so that a building block's work
	/// shows on the caller's one bar. A cancelled parent cancels the tasks when they are opened
	/// and at their next change.
	class SubTaskProgress : public Progress
	{
	public:
		SubTaskProgress(Task& parent, int first, int last);
		void onTaskAdded(Task* task) override;
		void onTaskUpdated(Task* task) override;

	private:
		Task& m_parent;
		const int m_first;
		const int m_last;
	};

	/// The work of a parent task split into parts that may run at once, each of a known amount
	/// (voxels visited, iterations): the parent stands at the share of the whole that is done,
	/// whichever thread did it, so that parts of unequal size move the bar by their size.
	class WorkShare
	{
	public:
		/// `total` work units make the parent's steps.
		WorkShare(Progress::Task& parent, double total);
		/// Counts `work` more units as done and moves the parent to match.
		void add(double work);
		/// A part whose work was planned as `planned` units before it was known turns out to take
		/// `actual`: the whole changes by the difference. The parent never moves back; it stands
		/// until the work done catches up with it.
		void replan(double planned, double actual);
		bool wasCanceled() const { return m_parent.wasCanceled(); }

	private:
		void moveParent(double done);

		Progress::Task& m_parent;
		std::atomic<double> m_total;
		std::atomic<double> m_done{0.0};
	};

	/// A progress for one part of a WorkShare: tasks opened on it carry out `work` units, and as
	/// their fraction grows the share counts what they did. A cancelled parent cancels them.
	class WorkShareProgress : public Progress
	{
	public:
		WorkShareProgress(WorkShare& share, double work);
		void onTaskAdded(Task* task) override;
		void onTaskUpdated(Task* task) override;

	private:
		WorkShare& m_share;
		const double m_work;
		std::mutex m_reportedMutex;
		/// The largest fraction of a task counted so far.
		double m_reported = 0.0;
	};

	/// A progress that passes its tasks' changes on to a parent progress and can cancel them all.
	class NestedProgress : public Progress
	{
	public:
		explicit NestedProgress(Progress* parent = nullptr);

		/// Cancels every open task: each reports wasCanceled() from now on. Tasks opened later
		/// are not affected.
		void cancelAllTasks();

		void onTaskAdded(Task* task) override;
		void onTaskUpdated(Task* task) override;
		void onTaskRemoved(Task* task) override;

	private:
		Progress* m_parent;
	};
}
