// One NaN or infinite voxel must reach only the outputs whose window holds it, in every platform
// filter that smooths with running sums or in separable passes (the CPU box filter, the GPU
// Gaussian with either border, the GPU guided filter's box means, the CPU morphology's passes):
// beyond that reach the result equals the clean image's. The voxel sits at a corner, on an edge,
// on a face and inside the object, in a volume and in a 2D image.
#include "GlTestSupport.h"

#include "sdk/gl/GlGuidedFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlSmoothingFilter.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace Quorvane
{
	namespace
	{
		using FloatImage = TypedImage<float>;

		struct ReachFilter
		{
			std::string name;
			/// How far an output's window reaches towards lower and higher coordinates per axis.
			Eigen::Vector3i lower, upper;
			std::function<std::unique_ptr<MemImage>(const FloatImage&)> run;
		};

		/// A box of `size` voxels reaches size / 2 voxels down and the rest up.
		ReachFilter boxReach(int x, int y, int z)
		{
			const Eigen::Vector3i size(x, y, z);
			Eigen::Vector3i lower, upper;
			for (int a = 0; a < 3; ++a)
			{
				lower[a] = size[a] < 2 ? 0 : size[a] / 2;
				upper[a] = size[a] < 2 ? 0 : size[a] - 1 - size[a] / 2;
			}
			return {"box " + std::to_string(x) + "x" + std::to_string(y) + "x" + std::to_string(z), lower, upper,
					[=](const FloatImage& image) { return Filters::boxFilter3d(image, x, y, z); }};
		}

		std::unique_ptr<MemImage> gaussianOnGpu(const FloatImage& image, int taps, bool zeroBorder)
		{
			GlImage in(image);
			GlImage out(image.descriptor());
			GlSmoothingFilter filter(nullptr, taps);
			filter.setZeroBorder(zeroBorder);
			if (!filter.compute(in, out))
				return nullptr;
			return out.download();
		}

		std::unique_ptr<MemImage> guidedOnGpu(const FloatImage& image, int size)
		{
			GlImage in(image);
			GlImage out(image.descriptor());
			GlGuidedFilter filter;
			filter.setSmoothingKernelSize(size);
			if (!filter.compute(in, out))
				return nullptr;
			return out.download();
		}

		/// A ramp with a ball of higher values in its middle; small integers, so that every sum is exact.
		std::unique_ptr<FloatImage> reachTestImage(const Eigen::Vector3i& dims)
		{
			auto image = FloatImage::create(dims);
			const Eigen::Vector3d centre = 0.5 * (dims - Eigen::Vector3i::Ones()).cast<double>();
			for (int z = 0; z < dims.z(); ++z)
				for (int y = 0; y < dims.y(); ++y)
					for (int x = 0; x < dims.x(); ++x)
					{
						const bool ball = (Eigen::Vector3d(x, y, z) - centre).norm() < 3.2;
						image->at(x, y, z) = float(10 + x + 2 * y + 3 * z + (ball ? 100 : 0));
					}
			return image;
		}

		class NonFiniteVoxelFilterReach : public Testing::GlTest
		{
		};
	}

	TEST_F(NonFiniteVoxelFilterReach, BeyondItsWindowsTheResultEqualsTheCleanOne)
	{
		const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
		for (const Eigen::Vector3i& dims : {Eigen::Vector3i(14, 12, 9), Eigen::Vector3i(17, 13, 1)})
		{
			const bool volume = dims.z() > 1;
			const int zAll = volume ? 1 : 0;
			const auto same = [&](int r) { return Eigen::Vector3i(r, r, volume ? r : 0); };
			const std::vector<ReachFilter> filters = {
				boxReach(3, 3, 3),
				boxReach(5, 5, 5),
				boxReach(4, 2, 6),
				boxReach(7, 1, 3),
				{"GPU Gaussian, 5 taps", same(2), same(2), [](const FloatImage& i) { return gaussianOnGpu(i, 5, false); }},
				{"GPU Gaussian, 9 taps, zero border", same(4), same(4), [](const FloatImage& i) { return gaussianOnGpu(i, 9, true); }},
				{"GPU guided filter, 3", same(2), same(2), [](const FloatImage& i) { return guidedOnGpu(i, 3); }},
				{"dilation, cube of radius 2", Eigen::Vector3i(2, 2, 2 * zAll), Eigen::Vector3i(2, 2, 2 * zAll),
				 [](const FloatImage& i) {
					 return MorphologicalOperationsAlgorithm::apply(i, MorphologicalOperationsAlgorithm::Dilation, 2,
																	MorphologicalOperationsAlgorithm::Chebyshev);
				 }},
				{"erosion, ball of radius 1", Eigen::Vector3i(1, 1, zAll), Eigen::Vector3i(1, 1, zAll),
				 [](const FloatImage& i) {
					 return MorphologicalOperationsAlgorithm::apply(i, MorphologicalOperationsAlgorithm::Erosion, 1,
																	MorphologicalOperationsAlgorithm::Euclidean);
				 }},
			};
			const Eigen::Vector3i last = dims - Eigen::Vector3i::Ones();
			const Eigen::Vector3i middle = last / 2;
			const std::pair<const char*, Eigen::Vector3i> places[] = {{"corner", Eigen::Vector3i::Zero()},
																	 {"far corner", last},
																	 {"edge", Eigen::Vector3i(0, middle.y(), 0)},
																	 {"face", Eigen::Vector3i(middle.x(), middle.y(), last.z())},
																	 {"face x", Eigen::Vector3i(last.x(), middle.y(), middle.z())},
																	 {"inside the object", middle}};
			const auto clean = reachTestImage(dims);
			for (const ReachFilter& filter : filters)
			{
				const std::unique_ptr<MemImage> expected = filter.run(*clean);
				ASSERT_TRUE(expected) << filter.name;
				for (const auto& [where, p] : places)
					for (const double bad : {nan, inf, -inf})
					{
						SCOPED_TRACE(filter.name + " on " + std::to_string(dims.x()) + "x" + std::to_string(dims.y()) + "x" +
									 std::to_string(dims.z()) + ", " + std::to_string(bad) + " at the " + where);
						auto dirty = reachTestImage(dims);
						dirty->at(p.x(), p.y(), p.z()) = float(bad);
						const std::unique_ptr<MemImage> result = filter.run(*dirty);
						ASSERT_TRUE(result);
						int wrong = 0, compared = 0;
						for (int z = 0; z < dims.z(); ++z)
							for (int y = 0; y < dims.y(); ++y)
								for (int x = 0; x < dims.x(); ++x)
								{
									const Eigen::Vector3i q(x, y, z);
									// q reads p when p lies in q's window: p − upper ≤ q ≤ p + lower.
									if ((q.array() >= (p - filter.upper).array()).all() && (q.array() <= (p + filter.lower).array()).all())
										continue;
									++compared;
									const double want = expected->valueAt(expected->index(x, y, z));
									const double got = result->valueAt(result->index(x, y, z));
									if (!(std::abs(got - want) <= 1e-5 * (1.0 + std::abs(want))))
										++wrong;
								}
						EXPECT_GT(compared, 0);
						EXPECT_EQ(wrong, 0);
					}
			}
		}
	}
}
