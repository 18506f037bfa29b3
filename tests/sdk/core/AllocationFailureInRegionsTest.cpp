// Memory that runs out inside an OpenMP region: this executable replaces the global allocation
// functions, so a test can make one allocation fail inside a parallel region (active or not: an
// exception cannot leave either). The operation must end with that std::bad_alloc on the calling
// thread, where its caller reports it, instead of ending the program.
#include "labelmap/LabelMapInterpolationAlgorithm.h"
#include "labelmap/LabelToMeshAlgorithm.h"
#include "sdk/lib/geometry/MarchingCubes.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Filters.h"
#include "sdk/lib/processing/ImagePyramid.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>

namespace
{
	/// While positive: allocations made inside a parallel region count down, and the one that
	/// brings it to zero fails.
	std::atomic<int> regionAllocationsBeforeFailure{0};

	void* allocateOrFail(std::size_t size)
	{
		if (omp_get_level() > 0)
		{
			int left = regionAllocationsBeforeFailure.load();
			while (left > 0 && !regionAllocationsBeforeFailure.compare_exchange_weak(left, left - 1))
			{
			}
			if (left == 1)
				throw std::bad_alloc();
		}
		if (void* p = std::malloc(size ? size : 1))
			return p;
		throw std::bad_alloc();
	}
}

void* operator new(std::size_t size) { return allocateOrFail(size); }
void* operator new[](std::size_t size) { return allocateOrFail(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
	try
	{
		return allocateOrFail(size);
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace Quorvane;

namespace
{
	/// A ball of label 1 (and a smaller one of label 2) in a cube of side n.
	std::shared_ptr<TypedImage<std::uint8_t>> allocationBalls(int n)
	{
		auto image = std::make_shared<TypedImage<std::uint8_t>>(Eigen::Vector3i(n, n, n));
		image->fill(0);
		const double c = 0.5 * (n - 1);
		for (int z = 0; z < n; ++z)
			for (int y = 0; y < n; ++y)
				for (int x = 0; x < n; ++x)
				{
					const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
					if (r < 0.35 * n)
						image->at(x, y, z) = 1;
					else if (x < n / 4 && y < n / 4 && z < n / 4)
						image->at(x, y, z) = 2;
				}
		return image;
	}
}

// Each operation allocates inside a parallel region; its first such allocation fails. It must
// end on the calling thread, with the std::bad_alloc or with its own report of the failure.
TEST(AllocationFailureInRegions, FirstAllocationFailingInARegionEndsTheOperationOnTheCallingThread)
{
	struct AllocationFailureCase
	{
		const char* name;
		std::function<bool()> succeeds; ///< runs the operation; whether it reports success
	};
	const std::shared_ptr<TypedImage<std::uint8_t>> balls = allocationBalls(48);
	const AllocationFailureCase cases[] = {
		{"marching cubes over slabs", [&] { return MarchingCubes::computeIsosurface(balls.get(), nullptr, 0.5) != nullptr; }},
		{"box filter over lines", [&] { return Filters::boxFilter3d(*balls, 3, 3, 3) != nullptr; }},
		{"image pyramid level",
		 [&] {
			 SharedImage frame(std::shared_ptr<MemImage>(balls->clone()));
			 ImagePyramid pyramid(&frame, false);
			 return pyramid.createLevels(2) == 2;
		 }},
		{"label maps to meshes",
		 [&] {
			 SharedImageSet set(std::shared_ptr<MemImage>(balls->clone()));
			 set.setModality(Data::LABEL);
			 LabelToMeshAlgorithm algorithm(&set);
			 algorithm.compute();
			 return algorithm.status() == Algorithm::Success;
		 }},
		{"slice interpolation across gaps",
		 [&] {
			 // The balls on every fourth slice along z: gaps filled in parallel, one per thread.
			 auto slices = std::shared_ptr<MemImage>(balls->clone());
			 auto* labels = static_cast<TypedImage<std::uint8_t>*>(slices.get());
			 for (int z = 0; z < labels->slices(); ++z)
				 if (z % 4)
					 for (int y = 0; y < labels->height(); ++y)
						 for (int x = 0; x < labels->width(); ++x)
							 labels->at(x, y, z) = 0;
			 SharedImageSet set(slices);
			 set.setModality(Data::LABEL);
			 LabelMapInterpolationAlgorithm algorithm(&set);
			 algorithm.compute();
			 return algorithm.status() == Algorithm::Success;
		 }},
	};
	// Several threads where the region runs in parallel, whatever the environment says.
	const int previousThreads = omp_get_max_threads();
	omp_set_num_threads(4);
	for (const AllocationFailureCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		regionAllocationsBeforeFailure = 1;
		bool reportedSuccess = true;
		try
		{
			reportedSuccess = c.succeeds();
		}
		catch (const std::bad_alloc&)
		{
			reportedSuccess = false;
		}
		EXPECT_FALSE(reportedSuccess);
		EXPECT_EQ(regionAllocationsBeforeFailure.load(), 0) << "no allocation inside a region";
		regionAllocationsBeforeFailure = 0;
		// Without the failure the same operation succeeds.
		EXPECT_TRUE(c.succeeds());
	}
	omp_set_num_threads(previousThreads);
}
