#pragma once
// Surface meshes from an image set: the iso-surface at one value of an intensity image, or one
// closed surface per label value of a label map, named after the label. An optional unsigned
// 8-bit mask of the image's grid limits the extraction; without one, the input frame's own mask
// does. A surface without triangles counts as a failed extraction. With hole closing, an image
// whose inside (the voxels beyond the iso value on the thresholded side) comes nearer to a face
// than the smoothing reaches goes on beyond it with a value outside the surface (a label map with
// zeros, an intensity image with its own lowest value, or highest when thresholding below), so
// that surfaces at the border are closed and smoothed as they would be inside. Before smoothing,
// a NaN or infinite voxel takes the mean of its finite neighbours.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <vector>

namespace Quorvane
{
	class MemImage;
	class SharedImageSet;

	class LabelToMeshAlgorithm : public Algorithm
	{
	public:
		/// Label-map mode is switched on for a LABEL set whose focused frame is unsigned 8-bit.
		/// Both sets must outlive the algorithm.
		LabelToMeshAlgorithm(const SharedImageSet* image, const SharedImageSet* mask = nullptr);
		~LabelToMeshAlgorithm() override;

		/// One volume image set.
		static bool createCompatible(const DataList& data, Algorithm** algorithm = nullptr);

		void configuration(Properties* properties) const override;
		/// Status 0 success, 1 failure (also an empty surface), 2 bad mask (also a frame mask that
		/// does not fit its frame), 3 missing input.
		void compute() override;
		/// One slot per label present (empty slots for skipped or failed labels), or the one
		/// iso-surface.
		OwningDataList takeOutput() override;

		/// The surface at the stored value `isoValue` of `image`, in the world coordinates of the
		/// input set; null when none can be made. `mask` must have the image's grid.
		std::unique_ptr<Mesh> extractMesh(const MemImage* image, double isoValue, const TypedImage<std::uint8_t>* mask) const;
		/// The same with the inside at or `above` the stored iso value, or below it. The work done
		/// counts on `share` (may be null) in voxels visited, as meshWork() plans it.
		std::unique_ptr<Mesh> extractMesh(const MemImage* image, double isoValue, bool above,
										  const TypedImage<std::uint8_t>* mask, WorkShare* share = nullptr) const;

		Parameter<bool> p_labelMapMode{"Label Map Mode", false, this};
		Parameter<std::vector<unsigned char>> p_targetLabels{"Target Labels", std::vector<unsigned char>{}, this};
		Parameter<bool> p_thresholdAbove{"Threshold Above Iso-Value", true, this};
		Parameter<double> p_isoValue{"Iso-Value", 0.5, this};
		Parameter<int> p_smoothing{"Smoothing", 0, this};
		Parameter<bool> p_closeHoles{"closeHolesAtImageBoundaries", true, this};

	private:
		bool isLabelMapInput() const;
		void computeLabelMeshes(const MemImage& image, const TypedImage<std::uint8_t>* mask, Progress::Task& task);
		/// The work of making the surface of a grid of `voxels`, in voxels visited: a pass that
		/// prepares it (the crop of a label, the scan of an image), the passes of the smoothing,
		/// the sweep of marching cubes, and the surface's clean-up as planned before it is made
		/// (`surface`).
		double meshWork(double voxels, double surface) const;
		double smoothingWork(double voxels) const;
		/// The clean-up of a surface made from a grid of `voxels` of which nothing else is known.
		static double plannedSurfaceWork(double voxels);
		/// The clean-up of the surface of a label in `box` whose boundary crosses `crossings`
		/// edges of the grid.
		double labelSurfaceWork(double crossings, const Eigen::AlignedBox3i& box) const;
		/// The clean-up of a surface of `vertices` and `faces`: merging the vertices at one place
		/// and the normals, in voxels visited that take as long.
		static double surfaceWork(double vertices, double faces);
		/// The part of an image of `dims` that the surface of a label in `box` is made from: the
		/// box with the margin that the smoothing needs, within the image or, when the surface is
		/// closed at the image's faces (`closing`), as far beyond them as the smoothing reaches.
		Eigen::AlignedBox3i labelGrid(const Eigen::Vector3i& dims, const Eigen::AlignedBox3i& box, bool& closing) const;
		/// The surface of one label, extracted from the label's box in `labels` (with a margin)
		/// only: the same mesh as `extractMesh` on the whole image holding 1 on the label.
		/// Its surface's clean-up counts on `share` as `plannedSurface` until it is made.
		std::unique_ptr<Mesh> extractLabelMesh(const TypedImage<std::uint8_t>& labels, int label,
											   const Eigen::AlignedBox3i& box, const TypedImage<std::uint8_t>* mask,
											   WorkShare& share, double plannedSurface) const;
		/// Smoothing, marching cubes, the move into the world and the clean-up of `grid`, a part
		/// of an image of `imageDimensions` (possibly padded) whose first voxel is the image's
		/// voxel `origin`. The clean-up was planned on `share` as `plannedSurface`.
		std::unique_ptr<Mesh> finishMesh(const MemImage& grid, double isoValue, bool above,
										 const TypedImage<std::uint8_t>* mask, const Eigen::Vector3i& origin,
										 const Eigen::Vector3i& imageDimensions, WorkShare* share,
										 double plannedSurface) const;

		const SharedImageSet* m_input;
		const SharedImageSet* m_mask;
		std::vector<std::unique_ptr<Mesh>> m_meshes;
	};
}
