#pragma once
// Names the image set whose grid a set of model inputs or outputs belongs to, so that
// ResampleToInputOperation can bring the set back onto it. Not owned; copies share the pointer.

#include "sdk/lib/data/DataComponent.h"

namespace Quorvane
{
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class ReferenceImageDataComponent : public DataComponent<ReferenceImageDataComponent>
	{
	public:
		explicit ReferenceImageDataComponent(const SharedImageSet* reference = nullptr)
			: m_reference(reference)
		{
		}
		/// Never equal: two references are not merged by comparison.
		bool operator==(const ReferenceImageDataComponent&) const { return false; }
		std::string id() const override { return "ReferenceImageDataComponent"; }

		const SharedImageSet* reference() const { return m_reference; }

	private:
		const SharedImageSet* m_reference;
	};
}
