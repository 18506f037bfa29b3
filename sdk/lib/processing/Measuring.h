#pragma once
// Measures a rectangle, a cube or a circle in an image from its edges.
//
// Edge points are the subpixel gradient maxima of the image (one slice of a volume for the
// rectangle and the circles, the whole volume for the cube) whose gradient magnitude reaches the
// contrast threshold. Shapes are found by seeded RANSAC in millimetres: the rectangle as four
// lines (two pairs of parallel sides), the cube as six planes (three pairs of parallel faces),
// the circle as one circle whose edge gradients point outwards, inwards or either way. An edge
// point is an inlier when it lies within the inlier threshold (in pixels of the finest spacing)
// of the shape and its gradient is perpendicular to the shape (within 25 degrees). The results
// are refined by least squares on their inliers. The circle search draws until it has found the
// best circle with confidence, refines it until its inliers no longer change, and reports it only
// when they cover three quarters of its circumference; otherwise the run fails.
//
// Result points (world mm): 4 rectangle corners in order round the rectangle; 8 cube corners,
// 0–3 round one face and 4–7 round the opposite one with corner i + 4 opposite corner i; for a
// circle the centre and a point whose x is the radius in millimetres.

#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImage;
	class SharedImageSet;

	class Measuring : public Algorithm
	{
	public:
		enum Mode : int
		{
			Rectangle = 0,
			Cube = 1,
			CircleOutwards = 2,
			CircleInwards = 3,
			CircleBoth = 4
		};

		explicit Measuring(SharedImageSet* input);
		~Measuring() override;

		/// Exactly one image set with a CPU frame of one channel.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		void compute() override;
		/// The gradient magnitude of the measured slice or volume when `showGradientImage` is set.
		OwningDataList takeOutput() override;

		SharedImage* inputFrame() const;
		SharedImageSet* input() const { return m_input; }

		int mode() const { return m_mode; }
		void setMode(int mode) { m_mode = mode; }
		/// Minimum gradient per 16-bit unit: contrast × 65536 is the fraction of the largest gradient
		/// magnitude below which edges are ignored (clamped to 0 … 1).
		double contrast() const { return m_contrast; }
		void setContrast(double contrast) { m_contrast = contrast; }
		double inlierThreshold() const { return m_inlierThreshold; }
		void setInlierThreshold(double pixels) { m_inlierThreshold = pixels; }
		/// Restricts the circle search to edges within 1.5 radii of this circle; a radius ≤ 0 means none.
		void setInitialCircle(const Eigen::Vector3d& worldCenter, double radius);

		bool showGradientImage = false;
		/// Slice (frame z index) of the rectangle and circle modes in a volume.
		int slice = 0;

		const std::vector<Eigen::Vector3d>& resultPoints() const { return m_resultPoints; }

	private:
		SharedImageSet* m_input;
		int m_mode = Rectangle;
		double m_contrast = 0.1 / 65536.0;
		double m_inlierThreshold = 1.0;
		Eigen::Vector3d m_initialCenter = Eigen::Vector3d::Zero();
		double m_initialRadius = -1.0;
		std::vector<Eigen::Vector3d> m_resultPoints;
		std::unique_ptr<SharedImageSet> m_gradientImage;
	};
}
