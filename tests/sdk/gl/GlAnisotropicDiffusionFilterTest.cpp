// The GPU anisotropic diffusion against ITK's gradient anisotropic diffusion on the same images
// (fixtures/record_anisotropic_diffusion.cc): a volume and an image whose edge scale follows
// their mean gradient, and an image with a fixed edge scale.
#include "GlTestSupport.h"

#include "sdk/gl/GlAnisotropicDiffusionFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <cmath>
#include <fstream>

namespace Quorvane
{
	namespace
	{
		class GlAnisotropicDiffusionFilterTest : public Testing::GlTest
		{
		};

		float diffusionFixtureValue(int x, int y, int z)
		{
			return float((x >= 5 ? 100 : 0) + (7 * x + 13 * y + 29 * z) % 11 - 5);
		}
	}

	TEST_F(GlAnisotropicDiffusionFilterTest, MatchesTheGradientAnisotropicDiffusionOfItk)
	{
		std::ifstream file(std::string(QUORVANE_SOURCE_DIR) + "/tests/sdk/gl/fixtures/anisotropic_diffusion_itk.txt");
		ASSERT_TRUE(file.good());
		struct Case
		{
			Eigen::Vector3i size;
			double conductance;
			int iterations;
			double fixedRange; // 0: the edge scale follows the image's mean gradient
		};
		const Case cases[] = {{{10, 9, 7}, 0.5, 6, 0.0}, {{12, 11, 1}, 0.8, 8, 0.0}, {{12, 11, 1}, 0.6, 8, 150.0}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.size.transpose() << " conductance " << c.conductance);
			auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, c.size.x(), c.size.y(), c.size.z(), 1));
			for (int z = 0; z < c.size.z(); ++z)
				for (int y = 0; y < c.size.y(); ++y)
					for (int x = 0; x < c.size.x(); ++x)
						image->at(x, y, z) = diffusionFixtureValue(x, y, z);
			GlImage input(*image);
			GlImage output(image->descriptor(), GL_R32F);
			GlAnisotropicDiffusionFilter filter(nullptr, 0, c.iterations, c.conductance, 0, 0.5);
			filter.setValueRange(c.fixedRange);
			ASSERT_TRUE(filter.compute(input, output));
			auto result = output.download();
			ASSERT_TRUE(result);
			double worst = 0.0, moved = 0.0;
			for (size_t i = 0; i < image->elementCount(); ++i)
			{
				double expected = 0.0;
				ASSERT_TRUE(file >> expected);
				worst = std::max(worst, std::abs(result->valueAt(i) - expected));
				moved = std::max(moved, std::abs(expected - image->valueAt(i)));
			}
			EXPECT_LT(worst, 2e-3);
			EXPECT_GT(moved, 1.0); // the case does smooth
		}
		double extra = 0.0;
		EXPECT_FALSE(file >> extra);
	}
}
