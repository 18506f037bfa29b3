/*
 * Checks a circle search on drawn discs whose centre and radius are known, and compares it with
 * OpenCV's own detector. Each search gets its region and radius range at construction, then
 * compute() runs it and strongest() gives the best circle, or nothing when the search failed.
 * Further cases cover regions that leave the image, a reversed radius range and pixels that are
 * NaN or infinite.
 */
#include "sdk/lib/processing/CircleHoughTransform.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

using namespace Quorvane;

namespace
{
	struct HoughCircle
	{
		double x, y, r;
	};

	// A bright disc (value 200) on black with a little texture, plus a bright vertical bar.
	std::unique_ptr<TypedImage<float>> discImage(int w, int h, const HoughCircle& disc)
	{
		auto image = TypedImage<float>::create(Eigen::Vector3i(w, h, 1), 1);
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x)
			{
				const bool inside = std::hypot(x - disc.x, y - disc.y) <= disc.r;
				// The bar in columns 3 to 6 is brighter than the disc, so its straight edges are
				// the stronger ones and still must not win. The texture adds whole numbers from 0
				// to 4, so the later conversion to 8 bits loses nothing.
				image->at(x, y) = (x >= 3 && x <= 6) ? 255.f : inside ? 200.f + float((x * 7 + y * 3) % 5) : 0.f;
			}
		return image;
	}

	// The best cell of the search, in image pixels and radius.
	HoughCircle strongest(const CircleHoughTransform& hough)
	{
		const auto& best = hough.strongest();
		// Without a result, −1 in each field makes the comparisons fail instead of reading an
		// empty optional.
		if (!best)
			return {-1, -1, -1};
		return {double(best->centre.x()), double(best->centre.y()), double(best->radius)};
	}
}

TEST(CircleHoughTransform, AgreesWithOpenCvHoughCirclesOnDiscs)
{
	for (const HoughCircle disc : {HoughCircle{100, 80, 60}, HoughCircle{90.5, 70, 45}, HoughCircle{120, 85, 70.5}})
	{
		auto image = discImage(220, 170, disc);
		// The region is x, y, width, height and the second vector the smallest and largest radius.
		CircleHoughTransform hough(*image, Eigen::Vector4i(30, 30, 160, 110), Eigen::Vector2i(40, 80));
		ASSERT_TRUE(hough.compute(0.04, 0.0));
		const HoughCircle ours = strongest(hough);

		// The peer: OpenCV's refined gradient Hough transform on the same image as 8-bit.
		cv::Mat gray(170, 220, CV_8U);
		for (int y = 0; y < 170; ++y)
			for (int x = 0; x < 220; ++x)
				gray.at<unsigned char>(y, x) = static_cast<unsigned char>(image->at(x, y));
		std::vector<cv::Vec3f> circles;
		// Uses the same radii, 40 to 80, as the search above. Centres must lie at least 50 pixels
		// apart, which keeps near-duplicates of the one disc out of the result.
		cv::HoughCircles(gray, circles, cv::HOUGH_GRADIENT_ALT, 1, 50, 300, 0.8, 40, 80);
		// OpenCV's centres scatter by a few pixels around the true one on these discs.
		ASSERT_EQ(circles.size(), 1u);
		EXPECT_NEAR(ours.x, circles[0][0], 3.5);
		EXPECT_NEAR(ours.y, circles[0][1], 3.5);
		EXPECT_NEAR(ours.r, circles[0][2], 1.5);
		EXPECT_NEAR(ours.x, disc.x, 1.0);
		EXPECT_NEAR(ours.y, disc.y, 1.0);
		EXPECT_NEAR(ours.r, disc.r, 1.0);
	}
}

TEST(CircleHoughTransform, RegionsAreClippedAndEmptyOnesFail)
{
	auto image = discImage(50, 40, {25, 20, 10});
	// Starts at x = 60 in an image 50 wide, so clipping leaves nothing to search.
	CircleHoughTransform outside(*image, Eigen::Vector4i(60, 10, 20, 20), Eigen::Vector2i(5, 12));
	EXPECT_FALSE(outside.compute(0.04, 0.0));
	EXPECT_FALSE(outside.strongest());
	CircleHoughTransform reversed(*image, Eigen::Vector4i(0, 0, 50, 40), Eigen::Vector2i(12, 5));
	EXPECT_FALSE(reversed.compute(0.04, 0.0));
	CircleHoughTransform clipped(*image, Eigen::Vector4i(-10, 5, 100, -3), Eigen::Vector2i(-4, 12));
	// The span x = −10 to 90 is cut to 0 to 50, and the negative height becomes 0.
	EXPECT_EQ(clipped.searchRegion(), Eigen::Vector4i(0, 5, 50, 0));
	EXPECT_EQ(clipped.minimumRadius(), 0);
	CircleHoughTransform whole(*image, Eigen::Vector4i(-10, -10, 100, 100), Eigen::Vector2i(8, 12));
	ASSERT_TRUE(whole.compute(0.04, 1.0));
	const HoughCircle found = strongest(whole);
	EXPECT_NEAR(found.x, 25, 1.0);
	EXPECT_NEAR(found.y, 20, 1.0);
	EXPECT_NEAR(found.r, 10, 1.0);
}

TEST(CircleHoughTransform, NonFinitePixelsCastNoVotes)
{
	const HoughCircle disc{100, 80, 60};
	const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
	struct HostilePixel
	{
		int x, y;
		float value;
	};
	// The first three lie outside both the disc and the search region. The others sit inside the
	// disc: at its centre, about 14 pixels off it, and at 59 of the 60 pixels to the rim, where
	// the edge votes arise. Each is tried with and without smoothing, since smoothing can spread a
	// NaN to neighbouring pixels.
	for (const HostilePixel hostile : {HostilePixel{20, 20, nan}, HostilePixel{20, 20, inf}, HostilePixel{20, 20, -inf},
									   HostilePixel{100, 80, nan}, HostilePixel{110, 70, inf}, HostilePixel{159, 80, -inf}})
		for (const double smoothing : {0.0, 1.0})
		{
			SCOPED_TRACE(::testing::Message() << "value " << hostile.value << " at (" << hostile.x << ", " << hostile.y
											  << "), smoothing " << smoothing);
			auto image = discImage(220, 170, disc);
			image->at(hostile.x, hostile.y) = hostile.value;
			CircleHoughTransform hough(*image, Eigen::Vector4i(30, 30, 160, 110), Eigen::Vector2i(40, 80));
			ASSERT_TRUE(hough.compute(0.04, smoothing));
			const HoughCircle found = strongest(hough);
			EXPECT_NEAR(found.x, disc.x, 1.0);
			EXPECT_NEAR(found.y, disc.y, 1.0);
			EXPECT_NEAR(found.r, disc.r, 1.0);
		}
}
