#pragma once
// Circle Hough transform of a 2D image. Edge points are the pixels whose gradient magnitude
// reaches a fraction of the largest one and is a local maximum across the edge; each edge point
// votes, for every radius of the range, for the two centres that lie that radius away along its
// gradient (either polarity: a bright disc on dark ground and the reverse). A cell's score is its
// vote count divided by the circumference 2πr, about the fraction of the circle that is seen.

#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <memory>

namespace Quorvane
{
	class Progress;

	class CircleHoughTransform
	{
	public:
		/// Searches centres in `searchRegion` (x, y, width, height, in pixels, clipped to the
		/// image) and radii from radiusRange.x() to radiusRange.y() (negative bounds count as 0).
		/// Only the first channel of the first slice of `image` is used; it must outlive compute.
		CircleHoughTransform(const TypedImage<float>& image, const Eigen::Vector4i& searchRegion,
							 const Eigen::Vector2i& radiusRange);

		/// Fills the detection matrix. `edgeThreshold` is the fraction of the largest gradient
		/// magnitude that an edge point needs; `smoothing` the standard deviation in pixels of a
		/// Gaussian applied first (0: none). False, with an empty matrix, when the region or the
		/// radius range is empty or memory runs out. The work reports on `progress` (may be null):
		/// a step per row of the votes and per radius of the detection matrix.
		bool compute(double edgeThreshold, double smoothing, Progress* progress = nullptr);

		/// Scores by candidate centre (x, y: offsets into the clipped search region) and radius (z:
		/// offset from the smallest radius); null before a successful compute.
		const TypedImage<float>* detectionMatrix() const { return m_detection.get(); }
		/// The clipped search region (x, y, width, height).
		const Eigen::Vector4i& searchRegion() const { return m_region; }
		int minimumRadius() const { return m_radii.x(); }

	private:
		const TypedImage<float>& m_image;
		Eigen::Vector4i m_region;
		Eigen::Vector2i m_radii;
		std::unique_ptr<TypedImage<float>> m_detection;
	};
}
