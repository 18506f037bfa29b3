#pragma once
// One lock flag per label value (0 to 255), packed into eight 32-bit words in the form the GPU
// programs take as "u_preserveLabels": bit (v mod 32) of word (v / 32) locks value v.

#include <cstdint>
#include <vector>

namespace Quorvane::Seg
{
	class LabelLock
	{
	public:
		LabelLock();

		void setLocked(uint8_t label, bool locked);
		bool locked(uint8_t label) const;
		void setAll(bool locked);

		std::vector<unsigned int>& flags() { return m_flags; }
		const std::vector<unsigned int>& flags() const { return m_flags; }

	private:
		std::vector<unsigned int> m_flags;
	};
}
