#pragma once
// The random-walker segmentation with the objects accepted before given by the test (one plane,
// the frame's size): what an accept keeps, without an accept to leave them.

#include "graph/GraphBasedSegmentation.h"

#include <cstdint>
#include <vector>

namespace Quorvane::Testing
{
	class GivenAcceptedObjects : public GraphBasedSegmentation
	{
	public:
		using GraphBasedSegmentation::GraphBasedSegmentation;

		/// The accepted objects of every frame; empty: none are known.
		std::vector<uint8_t> objects;

	protected:
		const uint8_t* acceptedObjects(int, size_t voxels) const override
		{
			return objects.size() == voxels ? objects.data() : nullptr;
		}
		void objectsAccepted(int) override {}
	};
}
