#pragma once
// Fills a closed surface mesh into an unsigned 8-bit label map on the grid of a reference image
// set (its focused frame): voxels whose centre lies inside the surface get the inside value, the
// others the outside value. Inside is decided by the crossing parity along rows of the grid, so
// a watertight surface is filled exactly up to the voxel centres; nested shells alternate.

#include "sdk/lib/algorithm/Algorithm.h"

#include <cstdint>
#include <memory>

namespace Quorvane
{
	class Mesh;
	class SharedImage;
	class SharedImageSet;

	class MeshToLabelMapAlgorithm : public Algorithm
	{
	public:
		/// Neither is owned; both must outlive the algorithm.
		MeshToLabelMapAlgorithm(const Mesh* mesh, const SharedImageSet* reference);
		~MeshToLabelMapAlgorithm() override;

		/// One mesh and one image set.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void setValues(std::uint8_t inside, std::uint8_t outside)
		{
			m_inside = inside;
			m_outside = outside;
		}

		/// Status 0 on success; IncompleteInput without mesh or reference frame; Error without memory.
		void compute() override;
		/// The label map (modality LABEL) in a one-frame set.
		OwningDataList takeOutput() override;

		/// The filled label map on the grid and matrix of `frame`; null without memory.
		static std::unique_ptr<SharedImage> fill(const Mesh& mesh, const SharedImage& frame, std::uint8_t inside,
												 std::uint8_t outside);

	private:
		const Mesh* m_mesh;
		const SharedImageSet* m_reference;
		std::uint8_t m_inside = 1;
		std::uint8_t m_outside = 0;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
