#pragma once
// Circle Hough transform of a 2D image. Edge points are the pixels whose gradient magnitude
// reaches a fraction of the largest one and is a local maximum across the edge; each edge point
// votes, for every radius of the range, for the two centres that lie that radius away along its
// gradient (either polarity: a bright disc on dark ground and the reverse). A cell's score is its
// vote count divided by the circumference 2πr, about the fraction of the circle that is seen.
// The votes of one radius at a time are held: a search of many radii over a large region needs
// no more memory than a few planes of the region.

#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Core>

#include <optional>

namespace Quorvane
{
	class Progress;

	class CircleHoughTransform
	{
	public:
		/// The best cell of the search: the centre in image pixels, the radius, and its score.
		struct Circle
		{
			Eigen::Vector2i centre;
			int radius;
			float score;
		};

		/// Searches centres in `searchRegion` (x, y, width, height, in pixels, clipped to the
		/// image) and radii from radiusRange.x() to radiusRange.y() (negative bounds count as 0).
		/// Only the first channel of the first slice of `image` is used; it must outlive compute.
		CircleHoughTransform(const TypedImage<float>& image, const Eigen::Vector4i& searchRegion,
							 const Eigen::Vector2i& radiusRange);

		/// Scores every cell. `edgeThreshold` is the fraction of the largest gradient magnitude
		/// that an edge point needs; `smoothing` the standard deviation in pixels of a Gaussian
		/// applied first (0: none). False when the region or the radius range is empty or memory
		/// runs out. The work reports on `progress` (may be null) as it is done: the passes over
		/// the image, then each radius's plane of votes.
		bool compute(double edgeThreshold, double smoothing, Progress* progress = nullptr);

		/// The cell of the highest score after a successful compute, the first in order of radius,
		/// row and column among equals; none when no cell scores above 0 or before compute.
		const std::optional<Circle>& strongest() const { return m_strongest; }
		/// The clipped search region (x, y, width, height).
		const Eigen::Vector4i& searchRegion() const { return m_region; }
		int minimumRadius() const { return m_radii.x(); }
		/// The cells and pixels compute visits: three passes over the image and one plane of the
		/// region per radius (the votes come on top). Callers weigh its share of a bar by it.
		double work() const;

	private:
		const TypedImage<float>& m_image;
		Eigen::Vector4i m_region;
		Eigen::Vector2i m_radii;
		std::optional<Circle> m_strongest;
	};
}
