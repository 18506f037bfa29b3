// The graph-based segmentation when memory for its copies of the frame runs out: this executable
// replaces the array allocation functions, so a test can fail every image-sized array while a
// run prepares its copies. The failed run changes nothing, and the next run, with memory again,
// segments from the frame as it stands, not from copies cut for another crop box.
#include "graph/GraphBasedSegmentation.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
	/// While positive: every array of at least this many bytes fails.
	std::atomic<std::size_t> failArraysFrom{0};

	void* allocateArray(std::size_t size)
	{
		const std::size_t limit = failArraysFrom.load();
		if (limit > 0 && size >= limit)
			throw std::bad_alloc();
		if (void* p = std::malloc(size ? size : 1))
			return p;
		throw std::bad_alloc();
	}
}

void* operator new[](std::size_t size) { return allocateArray(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
	try
	{
		return allocateArray(size);
	}
	catch (const std::bad_alloc&)
	{
		return nullptr;
	}
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace Quorvane;

namespace
{
	constexpr int kSide = 60;
	/// The object: a square of 100 in a background of 20, x and y from 20 to 39.
	bool inSquare(int x, int y) { return x >= 20 && x < 40 && y >= 20 && y < 40; }

	class FailingArrays
	{
	public:
		explicit FailingArrays(std::size_t from) { failArraysFrom = from; }
		~FailingArrays() { failArraysFrom = 0; }
		FailingArrays(const FailingArrays&) = delete;
		FailingArrays& operator=(const FailingArrays&) = delete;
	};
}

// Run 1 solves a box around seeds on the square's upper half; more background seeds below ask
// for a larger box, whose copies cannot be made (run 2 fails); run 3 must solve that larger box.
TEST(GraphBasedSegmentationCopyFailure, TheRunAfterAFailedCopySolvesTheBoxOfItsOwnSeeds)
{
	auto image = TypedImage<float>::create(Eigen::Vector3i(kSide, kSide, 1));
	for (int y = 0; y < kSide; ++y)
		for (int x = 0; x < kSide; ++x)
			image->at(x, y) = inSquare(x, y) ? 100.f : 20.f;
	const std::size_t imageBytes = image->byteSize();
	SharedImageSet images(std::shared_ptr<MemImage>(std::move(image)));
	SharedImageSet labels(std::shared_ptr<MemImage>(TypedImage<uint8_t>::zeros(ImageDescriptor(PixelType::UByte, kSide, kSide, 1))));
	labels.setModality(Data::LABEL);
	auto& frame = static_cast<TypedImage<uint8_t>&>(*labels.mem(0));
	for (int y = 21; y <= 23; ++y)
		for (int x = 28; x <= 31; ++x)
			frame.at(x, y) = 1;
	for (int x = 10; x <= 50; ++x)
		frame.at(x, 10) = 2;

	GraphBasedSegmentation seg(&images, &labels, nullptr);
	seg.settings.verbose = false;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);

	for (int x = 10; x <= 50; ++x)
		frame.at(x, 50) = 2;
	const std::vector<uint8_t> before(frame.pointer(), frame.pointer() + frame.elementCount());
	{
		const Log::Capture log(Log::Error);
		const FailingArrays failing(imageBytes);
		seg.compute();
		EXPECT_NE(seg.status(), Algorithm::Success);
		EXPECT_TRUE(log.contains("Not enough memory", Log::Error));
	}
	EXPECT_EQ(std::vector<uint8_t>(frame.pointer(), frame.pointer() + frame.elementCount()), before);

	seg.settings.autoAccept = true;
	seg.compute();
	ASSERT_EQ(seg.status(), Algorithm::Success);
	int wrong = 0;
	for (int y = 0; y < kSide; ++y)
		for (int x = 0; x < kSide; ++x)
			wrong += (frame.at(x, y) == 1) != inSquare(x, y);
	EXPECT_EQ(wrong, 0);
}
