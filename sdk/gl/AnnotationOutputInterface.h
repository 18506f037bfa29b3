#pragma once
// Implemented by algorithms that also produce editable annotations for the host's views.

#include "sdk/gl/InteractiveObject.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class AnnotationOutputInterface
	{
	public:
		virtual ~AnnotationOutputInterface() = default;
		/// Hands the annotations of the last run over; afterwards the algorithm holds none.
		virtual std::vector<std::unique_ptr<InteractiveObject>> outputAnnotations() = 0;
	};
}
