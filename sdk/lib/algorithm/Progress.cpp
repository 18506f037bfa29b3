/*
 * Counts the steps of long operations and carries changes and cancellation between linked
 * progresses. A task enters its progress's list on construction and leaves it on destruction, so
 * the progress must outlive the task. Step changes call the update hook on the calling thread;
 * derived progresses use it to move a parent task or to pass the call on, and a cancelled parent
 * task is noticed in the same hooks, which then cancel the child.
 */
#include "sdk/lib/algorithm/Progress.h"

#include <algorithm>

namespace Quorvane
{
	Progress::Task::Task(Progress* progress, int steps, const std::string& text)
		: m_progress(progress)
		, m_steps(std::max(steps, 0))
		, m_text(text)
	{
		if (m_progress)
			m_progress->addTask(this);
	}

	Progress::Task::~Task()
	{
		if (m_progress)
			m_progress->removeTask(this);
	}

	double Progress::Task::fraction() const
	{
		return m_steps > 0 ? double(m_current) / m_steps : 0.0;
	}

	void Progress::Task::setCurrentStep(int step)
	{
		m_current = std::clamp(step, 0, m_steps);
		if (m_progress)
			m_progress->updateTask(this);
	}

	void Progress::Task::incrementStep(int by)
	{
		int current = m_current.load();
		while (!m_current.compare_exchange_weak(current, std::clamp(current + by, 0, m_steps)))
		{
		}
		if (m_progress)
			m_progress->updateTask(this);
	}

	void Progress::Task::advanceTo(int step)
	{
		const int target = std::clamp(step, 0, m_steps);
		int current = m_current.load();
		// A failed exchange reloads `current`, so the loop ends once another thread has reached
		// the target. After a successful one `current` still holds the old step, so only the
		// thread that raised it reports.
		while (current < target && !m_current.compare_exchange_weak(current, target))
		{
		}
		if (current < target && m_progress)
			m_progress->updateTask(this);
	}

	Progress::~Progress() = default;

	std::vector<Progress::Task*> Progress::tasks() const
	{
		std::lock_guard lock(m_tasksMutex);
		return m_tasks;
	}

	void Progress::onTaskAdded(Task*) {}
	void Progress::onTaskUpdated(Task*) {}
	void Progress::onTaskRemoved(Task*) {}

	void Progress::addTask(Task* task)
	{
		{
			std::lock_guard lock(m_tasksMutex);
			m_tasks.push_back(task);
		}
		// Called after the lock is released, since a hook that calls tasks() would lock the same
		// non-recursive mutex again.
		onTaskAdded(task);
	}

	void Progress::updateTask(Task* task)
	{
		onTaskUpdated(task);
	}

	void Progress::removeTask(Task* task)
	{
		{
			std::lock_guard lock(m_tasksMutex);
			std::erase(m_tasks, task);
		}
		onTaskRemoved(task);
	}

	SubTaskProgress::SubTaskProgress(Task& parent, int first, int last)
		: m_parent(parent)
		, m_first(first)
		, m_last(last)
	{
	}

	void SubTaskProgress::onTaskAdded(Task* task)
	{
		if (m_parent.wasCanceled())
			task->cancel();
	}

	void SubTaskProgress::onTaskUpdated(Task* task)
	{
		// With steps 10 to 20, a fraction of 0.55 gives 10 + int(5.5) = 15.
		m_parent.advanceTo(m_first + int(task->fraction() * double(m_last - m_first)));
		if (m_parent.wasCanceled())
			task->cancel();
	}

	WorkShare::WorkShare(Progress::Task& parent, double total)
		: m_parent(parent)
		, m_total(total)
	{
	}

	void WorkShare::add(double work)
	{
		moveParent(m_done.fetch_add(work) + work);
	}

	void WorkShare::replan(double planned, double actual)
	{
		m_total.fetch_add(actual - planned);
		moveParent(m_done.load());
	}

	void WorkShare::moveParent(double done)
	{
		// Multiplied before dividing: work that reaches a step exactly shows that step.
		const double total = m_total.load();
		const double steps = double(m_parent.steps());
		if (total > 0.0)
			m_parent.advanceTo(int(std::clamp(steps * done / total, 0.0, steps)));
	}

	WorkShareProgress::WorkShareProgress(WorkShare& share, double work)
		: m_share(share)
		, m_work(work)
	{
	}

	void WorkShareProgress::onTaskAdded(Task* task)
	{
		if (m_share.wasCanceled())
			task->cancel();
	}

	void WorkShareProgress::onTaskUpdated(Task* task)
	{
		double delta = 0.0;
		{
			const std::lock_guard lock(m_reportedMutex);
			const double fraction = task->fraction();
			// Only growth beyond the largest fraction seen is counted: with 40 units, going from
			// 0.25 to 0.5 adds 10, and a step back adds nothing.
			if (fraction > m_reported)
			{
				delta = fraction - m_reported;
				m_reported = fraction;
			}
		}
		if (delta > 0.0)
			m_share.add(delta * m_work);
		if (m_share.wasCanceled())
			task->cancel();
	}

	NestedProgress::NestedProgress(Progress* parent)
		: m_parent(parent)
	{
	}

	void NestedProgress::cancelAllTasks()
	{
		std::lock_guard lock(m_tasksMutex);
		// Holding the lock keeps each listed task alive here, since its destructor must take it to
		// leave the list.
		for (Task* task : m_tasks)
			task->cancel();
	}

	void NestedProgress::onTaskAdded(Task* task)
	{
		if (m_parent)
			m_parent->onTaskAdded(task);
	}

	void NestedProgress::onTaskUpdated(Task* task)
	{
		if (m_parent)
			m_parent->onTaskUpdated(task);
	}

	void NestedProgress::onTaskRemoved(Task* task)
	{
		if (m_parent)
			m_parent->onTaskRemoved(task);
	}
}
