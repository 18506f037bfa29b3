// The GPU guided filter against a CPU computation of the same formulas.
#include "GlTestSupport.h"

#include "sdk/gl/GlGuidedFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <random>

namespace Quorvane
{
	namespace
	{
		using GuidedImage = TypedImage<float>;

		// Values fall into two bands, 0.2 to 0.4 and 0.8 to 1.0, switching within every 7
		// elements. Windows thus contain strong edges as well as mild noise, and the variance term
		// of the filter matters.
		std::unique_ptr<GuidedImage> noise(int w, int h, int d, unsigned seed)
		{
			std::mt19937 random(seed);
			std::uniform_real_distribution<float> u(0.0f, 1.0f);
			auto image = GuidedImage::create(ImageDescriptor(PixelType::Float, w, h, d, 1));
			for (size_t i = 0; i < image->elementCount(); ++i)
				image->pointer()[i] = (i % 7 < 3 ? 0.2f : 0.8f) + 0.2f * u(random);
			return image;
		}

		// Window means of f over the box of `radius` (clipped), z too for volumes.
		template <typename F>
		std::vector<double> boxMean(const GuidedImage& grid, int radius, F f)
		{
			const int w = grid.width(), h = grid.height(), d = grid.slices(), rz = d > 1 ? radius : 0;
			std::vector<double> out(grid.elementCount());
			for (int z = 0; z < d; ++z)
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
					{
						double sum = 0.0;
						int n = 0;
						// n counts the voxels that really lie in the clipped window, and the mean
						// divides by that. With radius 1 a corner averages 4 pixels in 2D and 8
						// voxels in 3D, not 9 or 27.
						for (int k = std::max(z - rz, 0); k <= std::min(z + rz, d - 1); ++k)
							for (int j = std::max(y - radius, 0); j <= std::min(y + radius, h - 1); ++j)
								for (int i = std::max(x - radius, 0); i <= std::min(x + radius, w - 1); ++i, ++n)
									sum += f(grid.index(i, j, k));
						out[grid.index(x, y, z)] = sum / n;
					}
			return out;
		}

		// Fits q = a·I + b in every window by least squares, then averages the coefficients of all
		// windows that cover a voxel. The guide is handed to boxMean for its dimensions; the
		// averaged values come from the lambdas, so guide and input must have the same layout.
		std::vector<double> guidedFilter(const GuidedImage& guide, const GuidedImage& input, int radius, double eps)
		{
			const float* I = guide.pointer();
			const float* p = input.pointer();
			const auto mI = boxMean(guide, radius, [&](size_t i) { return I[i]; });
			const auto mp = boxMean(guide, radius, [&](size_t i) { return p[i]; });
			// The products are formed in double, since the variance below is a small difference of
			// two nearly equal means.
			const auto mII = boxMean(guide, radius, [&](size_t i) { return double(I[i]) * I[i]; });
			const auto mIp = boxMean(guide, radius, [&](size_t i) { return double(I[i]) * p[i]; });
			std::vector<double> a(mI.size()), b(mI.size()), q(mI.size());
			for (size_t i = 0; i < a.size(); ++i)
			{
				// Covariance over variance plus eps. In a flat window both vanish, so a = 0 and b
				// is the plain mean of p; eps keeps the division defined there. When the image
				// guides itself, a variance of 0.09 with eps 0.01 gives a = 0.9, which keeps most
				// of an edge.
				a[i] = (mIp[i] - mI[i] * mp[i]) / (mII[i] - mI[i] * mI[i] + eps);
				b[i] = mp[i] - a[i] * mI[i];
			}
			const auto ma = boxMean(guide, radius, [&](size_t i) { return a[i]; });
			const auto mb = boxMean(guide, radius, [&](size_t i) { return b[i]; });
			for (size_t i = 0; i < q.size(); ++i)
				q[i] = ma[i] * I[i] + mb[i];
			return q;
		}

		class GlGuidedFilterTest : public Testing::GlTest
		{
		};
	}

	TEST_F(GlGuidedFilterTest, MatchesTheCpuFormulasIn2DAnd3D)
	{
		// size is a window width, turned into a radius by size / 2 for the reference: 3 gives 1, 5
		// gives 2, and the even 4 also gives 2.
		struct Case
		{
			int w, h, d, size;
			float eps;
			bool ownGuide;
		} cases[] = {{16, 12, 1, 3, 0.01f, false}, {16, 12, 1, 5, 0.1f, true}, {9, 8, 5, 3, 0.01f, false}, {7, 6, 4, 4, 0.05f, true}};
		for (const auto& c : cases)
		{
			auto input = noise(c.w, c.h, c.d, 3);
			// A seed other than the input's makes the guide a different image, so exchanging the
			// two would change the result.
			auto guideImage = noise(c.w, c.h, c.d, 5);
			GlImage in(*input);
			GlImage guide(*guideImage);
			GlImage out(ImageDescriptor(PixelType::Float, c.w, c.h, c.d, 1));
			GlGuidedFilter filter;
			filter.setSmoothingKernelSize(c.size);
			filter.setEpsilon(c.eps);
			// Without a guide the filter takes its input as the guide, which the reference mirrors
			// by passing the input twice.
			if (!c.ownGuide)
				filter.setGuide(&guide);
			ASSERT_TRUE(filter.compute(in, out));
			auto result = out.download();
			ASSERT_TRUE(result);
			const auto expected = guidedFilter(c.ownGuide ? *input : *guideImage, *input, c.size / 2, c.eps);
			for (size_t i = 0; i < expected.size(); ++i)
				ASSERT_NEAR(result->valueAt(i), expected[i], 1e-4) << c.w << "x" << c.h << "x" << c.d << " at " << i;
		}
	}

	TEST_F(GlGuidedFilterTest, RefusesImagesOfDifferentSizes)
	{
		// The output below is one pixel narrower than this input, and compute must report that by
		// returning false.
		auto input = noise(8, 8, 1, 1);
		GlImage in(*input);
		GlImage out(ImageDescriptor(PixelType::Float, 7, 8, 1, 1));
		GlGuidedFilter filter;
		EXPECT_FALSE(filter.compute(in, out));
	}
}
