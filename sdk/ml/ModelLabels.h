#pragma once
// Labels of a model's output. A model of several channels gives one score per class: the label
// is the arg-max channel. A model of one channel gives the object's probability: the label is 1
// where it is at least 0.5, else 0 (an arg-max over one channel would always be 0).

#include <memory>

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	/// The label map of a model's output set; null (logged) when it cannot be made.
	std::unique_ptr<SharedImageSet> labelsOfModelOutput(std::unique_ptr<SharedImageSet> output);
}
