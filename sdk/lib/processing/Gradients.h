#pragma once
// Image gradients and subpixel edge points.
//
// Gradients are Sobel derivatives in voxel units: the central difference along the axis,
// smoothed with the weights 1 2 1 (normalised) across the other axes; borders repeat the edge
// voxel. An edge point is a voxel whose gradient magnitude reaches the threshold and is a
// maximum along the gradient direction (magnitudes one voxel before and after it, linearly
// interpolated); its position is refined to the peak of the parabola through the three
// magnitudes. Positions are continuous voxel coordinates, orientations unit gradient directions.
// Each function may count its work into a caller's WorkShare as it goes (row by row in 2D, slice by
// slice in 3D, from whichever thread did it): the values it reads, as the constants below give.

#include <Eigen/Core>

#include <cmath>

#include <utility>
#include <vector>

namespace Quorvane
{
	class MemImage;
	class WorkShare;
	template <typename T>
	class TypedImage;

	namespace ImageProcessing
	{
		using EdgePoint2D = std::pair<Eigen::Vector2d, Eigen::Vector2d>;
		using EdgePoint3D = std::pair<Eigen::Vector3d, Eigen::Vector3d>;

		/// Values a gradient reads per pixel (2D: the two ends of three pairs of neighbours, for each
		/// of two axes) and per voxel (3D: of nine pairs, for each of three axes).
		constexpr double GradientReads2D = 12.0;
		constexpr double GradientReads3D = 54.0;
		/// Values the edge detection reads at each inner voxel (its magnitude), and more at a voxel
		/// whose magnitude reaches the threshold: its gradient and the magnitudes interpolated one
		/// voxel before and after it, eight values each.
		constexpr double EdgeTestReads = 1.0;
		constexpr double EdgeCandidateReads2D = 2.0 + 16.0;
		constexpr double EdgeCandidateReads3D = 3.0 + 16.0;

		/// Whether the edge detection tests a voxel of gradient magnitude `m` as an edge point: its
		/// magnitude reaches the threshold, is positive and finite.
		inline bool isEdgeCandidate(double m, float threshold)
		{
			return m >= threshold && m > 0.0 && std::isfinite(m);
		}

		/// Gradient of the true values (stored / scale − shift) of the first channel of a 2D image
		/// (any element type) into two float images of its size; false (and nothing written) when
		/// the sizes differ. Under a negative value scale the stored values fall where the true
		/// values rise, and the gradients point the way the true values rise.
		bool computeGradient2D(const MemImage& image, TypedImage<float>& gx, TypedImage<float>& gy,
							   WorkShare* work = nullptr);
		/// Gradient of the true values of the first channel of a 3D image into three float images
		/// of its size.
		bool computeGradient3D(const MemImage& image, TypedImage<float>& gx, TypedImage<float>& gy,
							   TypedImage<float>& gz, WorkShare* work = nullptr);

		/// Appends the edge points of a 2D gradient field (magnitude and components, one size).
		/// On a curved edge the magnitude peak lies towards the centre of curvature by half the
		/// blur's variance times the curvature (σ²/2R on a circle, σ²/R on a sphere), and the
		/// Sobel derivative with the interpolated side magnitudes adds about 0.6 voxels² of blur
		/// to the image's own. `correctCurvature` moves each point back by that added share, from
		/// the curvature of the surface in millimetres at the magnitude image's spacing (voxels of
		/// another size blur by other lengths along each axis), where the radius of curvature is at
		/// least two voxels: the radii of small spheres and circles then come out without the
		/// detector's shrinkage, on anisotropic voxels too.
		void computeSubpixelEdgeLocationAndOrientation2D(const TypedImage<float>& magnitude,
														 const TypedImage<float>& gx, const TypedImage<float>& gy,
														 float threshold, std::vector<EdgePoint2D>& edges,
														 bool correctCurvature = false, WorkShare* work = nullptr);
		/// Appends the edge points of a 3D gradient field; `correctCurvature` as in 2D.
		void computeSubpixelEdgeLocationAndOrientation3D(const TypedImage<float>& magnitude,
														 const TypedImage<float>& gx, const TypedImage<float>& gy,
														 const TypedImage<float>& gz, float threshold,
														 std::vector<EdgePoint3D>& edges, bool correctCurvature = false,
														 WorkShare* work = nullptr);

		/// Appends the edge points that padding the first channel of `image` by `padding` voxels of
		/// stored 0 on every side (`createPadded`, zero mode, spacing kept), converting it to float
		/// over its unit range (`createFloat`, `UnitRange`), `computeGradient3D`, the gradient
		/// magnitude and `computeSubpixelEdgeLocationAndOrientation3D` give: the same points in the
		/// same order, in voxel units of the padded image. Gradients are computed slab by slab and
		/// only where the 3 × 3 × 3 neighbourhood is not uniform, with no full-size copy, so label
		/// maps take a fraction of the time and memory. False (nothing appended) when `padding` is
		/// below 1, the image is empty or of a type it does not read.
		bool computeSubpixelSurfacePoints3D(const MemImage& image, int padding, float threshold,
											std::vector<EdgePoint3D>& edges);
	}
}
