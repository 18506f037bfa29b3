/*
 * Builds the text from the virtual size(), so extents {3, 4} give "Tensor of size 3 x 4".
 */
#include "sdk/lib/data/TensorBase.h"

namespace Quorvane
{
	std::string TensorBase::describe() const
	{
		std::string text = "Tensor of size ";
		const std::vector<size_t> sizes = size();
		for (size_t i = 0; i < sizes.size(); ++i)
		{
			if (i > 0)
				text += " x ";
			text += std::to_string(sizes[i]);
		}
		return text;
	}
}
