/*
 * Keeps the lock bits in step with label values by plain shift and mask; no label starts locked,
 * and 37 lands in word 1, bit 5.
 */
#include "interactive/LabelLock.h"

namespace Quorvane::Seg
{
	LabelLock::LabelLock()
		: m_flags(8, 0u)
	{
	}

	void LabelLock::setLocked(uint8_t label, bool locked)
	{
		const unsigned int bit = 1u << (label % 32);
		if (locked)
			m_flags[label / 32] |= bit;
		else
			m_flags[label / 32] &= ~bit;
	}

	bool LabelLock::locked(uint8_t label) const
	{
		return (m_flags[label / 32] >> (label % 32)) & 1u;
	}

	void LabelLock::setAll(bool locked)
	{
		for (auto& word : m_flags)
			word = locked ? 0xFFFFFFFFu : 0u;
	}
}
