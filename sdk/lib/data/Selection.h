#pragma once
// Which frames of an image set are selected, and which one has the focus (the frame that index
// −1 stands for in SharedImageSet). A value type: copies carry the state, not the connections.

#include "sdk/core/Signal.h"

#include <vector>

namespace Quorvane
{
	class Selection
	{
	public:
		/// How an empty selection answers isSelected.
		enum NonePolicy : int
		{
			NoneMeansNone = 0,
			NoneMeansFocus = 1,
			NoneMeansAll = 2
		};

		Selection() = default;
		Selection(const Selection& other);
		Selection& operator=(const Selection& other);

		int focus() const { return m_focus; }
		/// Sets the focused frame (negative: none); emits `changed` when it changes.
		void setFocus(int index);

		/// Selected frame indices, ascending, without repeats.
		const std::vector<int>& selectedIndices() const { return m_selected; }
		/// Replaces the selected frames (negative indices dropped); emits `changed` when they change.
		void setSelected(std::vector<int> indices);
		/// Selects just this frame and gives it the focus.
		void setSingle(int index);
		void clear() { setSelected({}); }

		size_t size() const { return m_selected.size(); }
		bool isEmpty() const { return m_selected.empty(); }
		/// First and last selected index; −1 when nothing is selected.
		int firstSelected() const { return m_selected.empty() ? -1 : m_selected.front(); }
		int lastSelected() const { return m_selected.empty() ? -1 : m_selected.back(); }
		/// Whether frame `index` is selected; an empty selection answers by the policy.
		bool isSelected(int index, NonePolicy policy) const;

		/// Drops selected indices at or beyond `count` and a focus beyond the last frame.
		void clampTo(int count);

		bool operator==(const Selection& other) const
		{
			return m_focus == other.m_focus && m_selected == other.m_selected;
		}

		/// Emitted after the focus or the selected frames changed; may be emitted from any thread.
		LockedSignal<> changed;

	private:
		int m_focus = 0;
		std::vector<int> m_selected;
	};
}
