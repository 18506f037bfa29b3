#pragma once
// What another tool does to an 8-bit label map while the tool under test works: write a block of
// a label, erase every voxel of a label, take back its last edit. Each edit changes the label frame
// and the test's model of it together and remembers the values it overwrote, for that undo.

#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quorvane::Testing
{
	class OtherToolEdits
	{
	public:
		using Bytes = std::vector<std::uint8_t>;
		using Changes = std::vector<std::pair<size_t, std::uint8_t>>;

		/// The voxels of a cube of edge `edge` at `corner`, clipped to a frame of `size`, set to
		/// `label`. A slice is one layer deep: the corner's depth counts only in volumes.
		static Changes block(const Eigen::Vector3i& size, bool volume, const Eigen::Vector3i& corner, int edge, int label)
		{
			Changes changes;
			const int z0 = volume ? corner.z() : 0, depth = volume ? edge : 1;
			for (int z = z0; z < std::min(z0 + depth, size.z()); ++z)
				for (int y = corner.y(); y < std::min(corner.y() + edge, size.y()); ++y)
					for (int x = corner.x(); x < std::min(corner.x() + edge, size.x()); ++x)
						changes.emplace_back(size_t(x) + size_t(size.x()) * (size_t(y) + size_t(size.y()) * size_t(z)),
											 std::uint8_t(label));
			return changes;
		}

		/// Every voxel of `model` that holds `label`, set to 0.
		static Changes erasure(const Bytes& model, int label)
		{
			Changes changes;
			for (size_t i = 0; i < model.size(); ++i)
				if (model[i] == label)
					changes.emplace_back(i, 0);
			return changes;
		}

		/// Writes `changes` into frame `frame` of `labels` and into its model `models[frame]`, and
		/// remembers what they overwrote.
		void apply(SharedImageSet& labels, int frame, std::vector<Bytes>& models, const Changes& changes)
		{
			Edit edit{frame, {}};
			Bytes& model = models[size_t(frame)];
			SharedImage* image = labels.get(frame);
			auto& voxels = static_cast<TypedImage<std::uint8_t>&>(*image->mem());
			for (const auto& [i, v] : changes)
			{
				if (model[i] == v)
					continue;
				edit.before.emplace_back(i, model[i]);
				model[i] = v;
				voxels.pointer()[i] = v;
			}
			image->setDirtyMem();
			m_edits.push_back(std::move(edit));
		}

		/// Takes back the last edit in the label map and its model; nothing when there is none.
		void undoLast(SharedImageSet& labels, std::vector<Bytes>& models)
		{
			if (m_edits.empty())
				return;
			const Edit edit = m_edits.back();
			m_edits.pop_back();
			SharedImage* image = labels.get(edit.frame);
			auto& voxels = static_cast<TypedImage<std::uint8_t>&>(*image->mem());
			for (const auto& [i, v] : edit.before)
			{
				models[size_t(edit.frame)][i] = v;
				voxels.pointer()[i] = v;
			}
			image->setDirtyMem();
		}

		void clear() { m_edits.clear(); }

	private:
		/// One edit: the voxels it changed with their values before it.
		struct Edit
		{
			int frame;
			std::vector<std::pair<size_t, std::uint8_t>> before;
		};
		std::vector<Edit> m_edits;
	};
}
