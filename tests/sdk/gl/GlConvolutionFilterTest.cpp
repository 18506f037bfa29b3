// The GPU convolution with a full kernel, out(p) = Σ k(o)·in(p − o), against a CPU convolution
// with repeated border voxels.
#include "GlTestSupport.h"

#include "sdk/gl/GlConvolutionFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <random>

namespace Quorvane
{
	namespace
	{
		// The seed fixes the sequence, so a failing voxel index turns up again on the next run.
		// Values of both signs let terms of the sum cancel, which a filter that clamps or takes
		// magnitudes would not reproduce.
		std::unique_ptr<TypedImage<float>> convolutionTestNoise(const Eigen::Vector3i& size, unsigned seed)
		{
			std::mt19937 random(seed);
			std::uniform_real_distribution<float> u(-1.0f, 1.0f);
			auto image = TypedImage<float>::create(size, 1);
			for (size_t i = 0; i < image->elementCount(); ++i)
				image->pointer()[i] = u(random);
			return image;
		}

		// Direct sum in double precision, so that its own rounding stays far below the tolerance
		// of the comparison. The kernel's centre is at k / 2, a true centre for odd sizes alone:
		// size 5 gives r = 2 and offsets −2 … 2.
		std::vector<double> convolutionTestReference(const TypedImage<float>& in, const TypedImage<float>& kernel)
		{
			const Eigen::Vector3i d = in.descriptor().dimensions(), k = kernel.descriptor().dimensions(), r = k / 2;
			std::vector<double> out(in.elementCount());
			for (int z = 0; z < d.z(); ++z)
				for (int y = 0; y < d.y(); ++y)
					for (int x = 0; x < d.x(); ++x)
					{
						double sum = 0.0;
						for (int c = 0; c < k.z(); ++c)
							for (int b = 0; b < k.y(); ++b)
								for (int a = 0; a < k.x(); ++a)
								{
									// The offset is subtracted, which makes this a convolution and
									// not a correlation; random kernels have no symmetry to hide a
									// flipped sign. Clamping repeats the border voxel: with kernel
									// width 3, x = 0 and a = 2, the offset is 1 and position −1
									// reads voxel 0.
									const int qx = std::clamp(x - (a - r.x()), 0, d.x() - 1);
									const int qy = std::clamp(y - (b - r.y()), 0, d.y() - 1);
									const int qz = std::clamp(z - (c - r.z()), 0, d.z() - 1);
									sum += kernel.value(a, b, c) * in.value(qx, qy, qz);
								}
						out[in.index(x, y, z)] = sum;
					}
			return out;
		}
	}

	class GlConvolutionFilterTest : public Testing::GlTest
	{
	};

	TEST_F(GlConvolutionFilterTest, MatchesCpuConvolutionIn3DAnd2D)
	{
		struct Case
		{
			Eigen::Vector3i image;
			Eigen::Vector3i kernel;
		};
		// Unequal extents reveal swapped axes. The second case puts a flat kernel on a volume, and
		// the third has a single slice, hence a kernel of depth 1.
		for (const Case& c : {Case{{13, 11, 9}, {3, 3, 3}}, Case{{10, 12, 7}, {5, 3, 1}}, Case{{16, 9, 1}, {3, 5, 1}}})
		{
			const auto input = convolutionTestNoise(c.image, 1);
			const auto kernel = convolutionTestNoise(c.kernel, 2);
			GlImage in(*input);
			GlImage out(input->descriptor());
			// False leaves the weights as given, as the reference does. Dividing by the sum of
			// random signed weights could also blow the values up.
			GlConvolutionFilter filter(nullptr, false);
			filter.setKernel(*kernel);
			ASSERT_TRUE(filter.good());
			ASSERT_TRUE(filter.compute(in, out));
			const auto result = out.download();
			ASSERT_TRUE(result);
			const std::vector<double> expected = convolutionTestReference(*input, *kernel);
			for (size_t i = 0; i < expected.size(); ++i)
				ASSERT_NEAR(result->valueAt(i), expected[i], 1e-4) << i;
		}
	}

	// The 27-point kernel of the centerline speed map: its weights sum to 0, so a constant or
	// linear image gives 0 (the border repeats, so linear only inside), and a single bright voxel
	// gives −14 at its place and the weights around it.
	TEST_F(GlConvolutionFilterTest, ZeroSumKernelAnnihilatesConstantsAndSpreadsAPeak)
	{
		// The 8 corners give 2, the 12 edges 6 and the 6 faces 6, which the centre's −14 cancels.
		float table[27] = {0.25f, 0.5f, 0.25f, 0.5f, 1.0f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5f,  1.0f, 0.5f, 1.0f, -14.0f,
						   1.0f,  0.5f, 1.0f,  0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 1.0f,  0.5f, 0.25f, 0.5f, 0.25f};
		TypedImage<float> kernel(Eigen::Vector3i(3, 3, 3), 1, table);
		GlConvolutionFilter filter;
		filter.setKernel(kernel);
		ASSERT_TRUE(filter.good());
		auto image = TypedImage<float>::create(Eigen::Vector3i(8, 8, 8), 1);
		image->fill(3.0);
		// The image is a constant 3 plus a peak of 7. The constant part vanishes, so every
		// expected value below is 7 times one weight: −98 at the peak, 7 across a face, 3.5 across
		// an edge and 1.75 across a corner.
		image->setValue(10.0, 4, 4, 4);
		GlImage in(*image);
		GlImage out(image->descriptor());
		ASSERT_TRUE(filter.compute(in, out));
		const auto result = out.download();
		EXPECT_NEAR(result->value(4, 4, 4), -14.0 * 7.0, 1e-4);
		EXPECT_NEAR(result->value(5, 4, 4), 7.0, 1e-4);
		EXPECT_NEAR(result->value(5, 5, 4), 3.5, 1e-4);
		EXPECT_NEAR(result->value(5, 5, 5), 1.75, 1e-4);
		// Both voxels lie on the border, beyond the reach of the peak. They give 0 because the
		// repeated border continues the constant 3; a border of zeros would leave a remainder.
		EXPECT_NEAR(result->value(0, 0, 0), 0.0, 1e-4);
		EXPECT_NEAR(result->value(1, 7, 2), 0.0, 1e-4);
	}

	TEST_F(GlConvolutionFilterTest, RefusesUnsuitableKernelsAndNormalisesOnRequest)
	{
		// An even extent has no centre voxel, and a second channel has no place in a kernel of
		// scalar weights.
		for (const auto& [size, channels] : {std::pair{Eigen::Vector3i(2, 3, 3), 1}, std::pair{Eigen::Vector3i(3, 3, 3), 2}})
		{
			GlConvolutionFilter filter;
			filter.setKernel(*TypedImage<float>::create(size, channels));
			EXPECT_FALSE(filter.good());
		}
		// Normalised on request: a box of three ones averages along x.
		GlConvolutionFilter filter(nullptr, true);
		// Squares are used because the mean of a linear ramp equals its middle value and would
		// hide a filter that does nothing. At x = 2 the mean is 14 / 3 ≈ 4.67 against an input of
		// 4, and without normalisation the result would be 14.
		auto box = TypedImage<float>::create(Eigen::Vector3i(3, 1, 1), 1);
		box->fill(1.0);
		filter.setKernel(*box);
		ASSERT_TRUE(filter.good());
		auto ramp = TypedImage<float>::create(Eigen::Vector3i(6, 3, 3), 1);
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 3; ++y)
				for (int x = 0; x < 6; ++x)
					ramp->setValue(x * x, x, y, z);
		GlImage in(*ramp), out(ramp->descriptor());
		ASSERT_TRUE(filter.compute(in, out));
		EXPECT_NEAR(out.download()->value(2, 1, 1), (1.0 + 4.0 + 9.0) / 3.0, 1e-5);
		// The two images differ in depth alone, 4 slices against 3, and that is enough for a
		// refusal.
		GlImage a(ImageDescriptor(PixelType::Float, 4, 4, 4, 1)), b(ImageDescriptor(PixelType::Float, 4, 4, 3, 1));
		EXPECT_FALSE(filter.compute(a, b));
	}
}
