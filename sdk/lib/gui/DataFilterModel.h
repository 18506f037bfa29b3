#pragma once
// The filter of the host's data list: the data items that the list does not show.

#include "sdk/core/Signal.h"

#include <set>

namespace Quorvane
{
	class Data;

	class DataFilterModel
	{
	public:
		const std::set<const Data*>& filterOutData() const { return m_filterOut; }
		/// Replaces the hidden items; emits `changed` when the set differs.
		void setFilterOutData(std::set<const Data*> data)
		{
			if (data == m_filterOut)
				return;
			m_filterOut = std::move(data);
			changed.emitSignal();
		}
		bool isFilteredOut(const Data* data) const { return m_filterOut.count(data) > 0; }

		Signal<> changed;

	private:
		std::set<const Data*> m_filterOut;
	};
}
