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
