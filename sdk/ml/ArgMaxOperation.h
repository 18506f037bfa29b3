#pragma once
// Turns per-class score channels into a label map (one unsigned 8-bit channel, modality LABEL):
// each voxel gets the index of its largest channel (the first on ties), or the class value at
// that index when a class list is given. With a threshold, voxels whose largest score is below
// it get 0. Indices or class values above 255 are refused.

#include "sdk/ml/Operation.h"

#include <optional>
#include <vector>

namespace Quorvane::ML
{
	/// The index of the largest of a voxel's `channels` scores, the first of equal ones.
	inline int firstLargestChannel(const float* scores, int channels)
	{
		int best = 0;
		for (int c = 1; c < channels; ++c)
			if (scores[c] > scores[best])
				best = c;
		return best;
	}

	class ArgMaxOperation : public Operation
	{
	public:
		explicit ArgMaxOperation(std::vector<int> classes = {}, std::optional<double> threshold = std::nullopt);
		~ArgMaxOperation() override;
		std::unique_ptr<SharedImageSet> process(std::unique_ptr<SharedImageSet> input) override;

	private:
		std::vector<int> m_classes;
		std::optional<double> m_threshold;
	};
}
