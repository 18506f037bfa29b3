/*
 * Keeps a focused frame index and a list of selected ones, and reports changes to both through one
 * signal. Methods that change the state compare old and new and emit only on a difference, after
 * the members are written, so receivers read the final state.
 */
#include "sdk/lib/data/Selection.h"

#include <algorithm>

namespace Quorvane
{
	Selection::Selection(const Selection& other)
		: m_focus(other.m_focus)
		, m_selected(other.m_selected)
	{
	}

	Selection& Selection::operator=(const Selection& other)
	{
		if (this != &other && !(*this == other))
		{
			m_focus = other.m_focus;
			m_selected = other.m_selected;
			changed.emitSignal();
		}
		return *this;
	}

	void Selection::setFocus(int index)
	{
		// Folds every negative index into −1, so going from −1 to −5 is no change.
		index = std::max(index, -1);
		if (index == m_focus)
			return;
		m_focus = index;
		changed.emitSignal();
	}

	void Selection::setSelected(std::vector<int> indices)
	{
		// {3, −1, 1, 3} becomes {1, 3}; the binary search in isSelected relies on this order.
		std::erase_if(indices, [](int i) { return i < 0; });
		std::sort(indices.begin(), indices.end());
		indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
		if (indices == m_selected)
			return;
		m_selected = std::move(indices);
		changed.emitSignal();
	}

	void Selection::setSingle(int index)
	{
		if (index < 0)
			return;
		const bool same = m_focus == index && m_selected == std::vector<int>{index};
		if (same)
			return;
		m_focus = index;
		m_selected = {index};
		changed.emitSignal();
	}

	bool Selection::isSelected(int index, NonePolicy policy) const
	{
		if (index < 0)
			return false;
		if (m_selected.empty())
		{
			switch (policy)
			{
				case NoneMeansAll:
					return true;
				case NoneMeansFocus:
					return index == m_focus;
				case NoneMeansNone:
					return false;
			}
			return false;
		}
		return std::binary_search(m_selected.begin(), m_selected.end(), index);
	}

	void Selection::clampTo(int count)
	{
		const auto oldSelected = m_selected;
		const int oldFocus = m_focus;
		std::erase_if(m_selected, [count](int i) { return i >= count; });
		// With a count of 0 the focus becomes −1, meaning none.
		if (m_focus >= count)
			m_focus = count - 1;
		if (m_selected != oldSelected || m_focus != oldFocus)
			changed.emitSignal();
	}
}
