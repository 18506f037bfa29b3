#pragma once
// Replaces stored values of every frame of an image set in place, pairwise: each element equal to
// old value k becomes new value k (converted to the element type, rounded and clamped). With a
// mask set only elements under a non-zero mask voxel of the same frame change.

#include "sdk/lib/algorithm/Algorithm.h"

#include <vector>

namespace Quorvane
{
	class SharedImageSet;

	class ReplaceValuesAlgorithm : public Algorithm
	{
	public:
		/// `mask` may be null; otherwise its frames must match the set's frames in size.
		ReplaceValuesAlgorithm(SharedImageSet* set, SharedImageSet* mask);

		/// One image set, or an image set followed by its mask set.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setReplaceValues(std::vector<double> oldValues, std::vector<double> newValues);
		const std::vector<double>& oldValues() const { return m_old; }
		const std::vector<double>& newValues() const { return m_new; }

		/// Lists of unequal length, or a mask that does not fit, are refused (status 2) and
		/// nothing changes.
		void compute() override;

	private:
		SharedImageSet* m_set;
		SharedImageSet* m_mask;
		std::vector<double> m_old;
		std::vector<double> m_new;
	};
}
