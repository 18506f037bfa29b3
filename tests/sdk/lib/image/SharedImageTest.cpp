/*
 * Tests a single frame whose pixels may live in main memory, on the GPU or both, and the geometry
 * that places it in the world. The geometric tests set spacing and matrix and compare mapped
 * points with hand-computed ones. The others use a fake GPU side that counts downloads, to show
 * that pixels are fetched only when the CPU copy is out of date. Whoever writes pixels directly
 * must then mark that side as changed, because this makes the other side stale and notifies
 * listeners.
 */
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/image/TypedImage.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Quorvane;

namespace
{
	std::shared_ptr<SharedImage> makeFrame(const ImageDescriptor& d)
	{
		return std::make_shared<SharedImage>(MemImage::zeros(d));
	}

	// The rotation is applied before the translation. The axis is oblique, so all three
	// coordinates mix and a swapped axis or a missing transpose would show.
	Eigen::Matrix4d rotatedPose()
	{
		Eigen::Affine3d pose = Eigen::Translation3d(12.0, -7.0, 40.0) *
							   Eigen::AngleAxisd(0.7, Eigen::Vector3d(1.0, 2.0, -0.5).normalized());
		return pose.matrix();
	}

	// A GPU side whose "texture" is a CPU float image; counts downloads.
	class FakeGpu : public SharedImage::GpuSide
	{
	public:
		explicit FakeGpu(const ImageDescriptor& d)
			: texture(d, true)
		{
		}
		Image& image() override { return texture; }
		// Copies element by element into an image the caller provides, which must have as many
		// elements as the texture. Values pass through double, so the element types may differ.
		bool download(MemImage& target) override
		{
			++downloads;
			for (size_t i = 0; i < texture.elementCount(); ++i)
				target.setValueAt(i, texture.valueAt(i));
			return true;
		}
		TypedImage<float> texture;
		// Atomic because downloads can be started from the worker threads of the last test.
		std::atomic<int> downloads{0};
	};
}

TEST(SharedImage, PixelToWorldMatchesAHandComputedPose)
{
	ImageDescriptor d(PixelType::UByte, 5, 3, 1);
	d.setSpacing({2.0, 0.5, 1.0}, true);
	auto frame = makeFrame(d);
	// World to image: rotate by 90° about z, then move by (10, 0, 0).
	Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
	// Eigen fills the block row by row, so the first row is 0, −1, 0.
	m.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
	m(0, 3) = 10.0;
	frame->setMatrix(m);
	// Pixel (0, 0, 0) lies at image (−4, −0.5, 0); world = R⁻¹ · (image − t) = (−0.5, 14, 0).
	EXPECT_TRUE(frame->pixelToWorld({0, 0, 0}).isApprox(Eigen::Vector3d(-0.5, 14.0, 0.0)));
	// The centre pixel is the image origin: world = R⁻¹ · (−t).
	EXPECT_TRUE(frame->pixelToWorld({2, 1, 0}).isApprox(Eigen::Vector3d(0.0, 10.0, 0.0)));
	EXPECT_TRUE(frame->worldToPixel({0.0, 10.0, 0.0}).isApprox(Eigen::Vector3d(2, 1, 0)));
}

TEST(SharedImage, PixelWorldRoundTripsWithRotationAndAnisotropicSpacing)
{
	ImageDescriptor d(PixelType::Float, 7, 4, 9);
	d.setSpacing({0.3, 1.7, 2.5}, true);
	auto frame = makeFrame(d);
	frame->setMatrix(rotatedPose());
	// Fractional and far outside positions are included because the mapping is linear and must not
	// clamp to the image.
	const Eigen::Vector3d pixels[] = {{0, 0, 0}, {6, 3, 8}, {3.25, -1.5, 4.75}, {100, 200, -300}};
	for (const auto& p : pixels)
	{
		const Eigen::Vector3d w = frame->pixelToWorld(p);
		EXPECT_LT((frame->worldToPixel(w) - p).norm(), 1e-9) << p.transpose();
		const Eigen::Vector4d viaMatrix = frame->pixelToWorldMatrix() * p.homogeneous();
		EXPECT_LT((viaMatrix.head<3>() - w).norm(), 1e-9);
	}
	// Neighbouring voxels along z are one z-spacing apart in world space, whatever the rotation.
	EXPECT_NEAR((frame->pixelToWorld({1, 1, 2}) - frame->pixelToWorld({1, 1, 3})).norm(), 2.5, 1e-12);
	EXPECT_NEAR((frame->pixelToWorld({1, 1, 2}) - frame->pixelToWorld({2, 1, 2})).norm(), 0.3, 1e-12);
}

TEST(SharedImage, TextureCoordinatesPutVoxelCentresAtHalfTexels)
{
	ImageDescriptor d(PixelType::UByte, 5, 3, 4);
	d.setSpacing({0.8, 1.1, 3.0}, true);
	auto frame = makeFrame(d);
	frame->setMatrix(rotatedPose());
	// Along an axis of n voxels, voxel i lies at (i + 0.5) / n: for n = 5 the first is at 0.1 and
	// the last at 4.5 / 5 = 0.9.
	const Eigen::Matrix4d toTexture = frame->worldToTextureMatrix();
	auto texture = [&](const Eigen::Vector3d& p) {
		return Eigen::Vector3d((toTexture * frame->pixelToWorld(p).homogeneous()).head<3>());
	};
	EXPECT_TRUE(texture({0, 0, 0}).isApprox(Eigen::Vector3d(0.1, 1.0 / 6, 0.125)));
	EXPECT_TRUE(texture({4, 2, 3}).isApprox(Eigen::Vector3d(0.9, 5.0 / 6, 0.875)));
	EXPECT_TRUE((frame->textureToWorldMatrix() * toTexture).isIdentity(1e-12));
}

TEST(SharedImage, SampleInterpolatesAtContinuousPixelPositions)
{
	auto image = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 2, 2, 1, 2));
	const float values[] = {0, 100, 10, 100, 20, 100, 30, 100}; // channel 0: 0 10 / 20 30
	std::copy(std::begin(values), std::end(values), image->pointer());
	SharedImage frame(std::move(image));
	// Halfway between all four pixels the result is their mean, (0 + 10 + 20 + 30) / 4 = 15.
	EXPECT_DOUBLE_EQ(frame.sample({0.5, 0.5, 0}), 15.0);
	EXPECT_DOUBLE_EQ(frame.sample({0.25, 0, 0}), 2.5);
	EXPECT_DOUBLE_EQ(frame.sample({1, 1, 0}), 30.0);
	EXPECT_DOUBLE_EQ(frame.sample({-3, 0, 0}), 0.0);
	// Positions outside are clamped to the edge: x becomes 1 and z becomes 0, which leaves the
	// midpoint of 10 and 30.
	EXPECT_DOUBLE_EQ(frame.sample({5, 0.5, 7}), 20.0);
	// Without interpolation the nearest pixel counts: (0.6, 0.4) rounds to (1, 0).
	EXPECT_DOUBLE_EQ(frame.sample({0.6, 0.4, 0}, 0, false), 10.0);
	EXPECT_DOUBLE_EQ(frame.sample({0.6, 0.4, 0}, 1), 100.0);
	// A channel the image does not have reads as 0.
	EXPECT_DOUBLE_EQ(frame.sample({0.6, 0.4, 0}, 2), 0.0);
}

TEST(SharedImage, DirtyFlagsDecideWhichSideIsCurrent)
{
	ImageDescriptor d(PixelType::Float, 3, 2, 1);
	auto gpu = std::make_unique<FakeGpu>(d);
	// The frame takes ownership of the GPU side, so this plain pointer is valid only as long as
	// the frame lives.
	FakeGpu* fake = gpu.get();
	fake->texture.at(2, 1) = 5.0f;
	SharedImage frame(std::move(gpu));
	int changes = 0;
	frame.contentChanged.connect([&](const SharedImage* f) { changes += f == &frame; });

	EXPECT_FALSE(frame.hasMem());
	EXPECT_TRUE(frame.hasGl());
	EXPECT_EQ(frame.img(), &fake->texture);
	// The first access creates the CPU image and downloads into it. The second finds it current
	// and returns the same pointer without another download.
	MemImage* mem = frame.mem();
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(mem->value(2, 1), 5.0);
	EXPECT_EQ(frame.mem(), mem);
	EXPECT_EQ(fake->downloads, 1);
	EXPECT_EQ(frame.img(), mem);

	mem->setValue(1.0, 0, 0);
	// Writing through the pointer is not noticed by itself. This call makes the CPU side the
	// current one, marks the GPU side stale and raises the signal.
	frame.setDirtyMem();
	EXPECT_FALSE(frame.hasGl());
	EXPECT_TRUE(frame.hasMem());
	EXPECT_EQ(changes, 1);

	fake->texture.at(0, 1) = 9.0f;
	// The GPU side was stale, so it is declared current before the CPU side is marked out of date.
	// The two calls together raise one signal.
	frame.setGpuCurrent();
	frame.setDirtyGl();
	EXPECT_FALSE(frame.hasMem());
	EXPECT_EQ(changes, 2);
	// The existing CPU image is refilled, not replaced, so pointers to it stay usable across a
	// download.
	EXPECT_EQ(frame.mem(), mem);
	EXPECT_EQ(mem->value(0, 1), 9.0);
	EXPECT_EQ(fake->downloads, 2);
}

TEST(SharedImage, UpdateCopiesPixelsAndRefusesAnotherGrid)
{
	auto frame = makeFrame(ImageDescriptor(PixelType::UByte, 2, 2, 1));
	int changes = 0;
	frame->contentChanged.connect([&](const SharedImage*) { ++changes; });
	auto source = TypedImage<float>::create(ImageDescriptor(PixelType::Float, 2, 2, 1));
	source->fill(3.6);
	source->at(1, 1) = 500.0f;
	EXPECT_TRUE(frame->update(*source));
	// Values are converted to the type of the frame, which stays UByte: 3.6 rounds to 4 and 500 is
	// clamped to 255.
	EXPECT_EQ(frame->mem()->value(0, 0), 4.0);
	EXPECT_EQ(frame->mem()->value(1, 1), 255.0);
	EXPECT_EQ(frame->mem()->type(), PixelType::UByte);
	EXPECT_EQ(changes, 1);

	Log::Capture capture(Log::Error);
	auto other = TypedImage<uint8_t>::create(ImageDescriptor(PixelType::UByte, 3, 2, 1));
	EXPECT_FALSE(frame->update(*other));
	// A refused update must not tell listeners of a change.
	EXPECT_EQ(changes, 1);
	EXPECT_TRUE(capture.contains("another size"));
}

TEST(SharedImage, CloneCopiesPixelsMatrixAndSpacing)
{
	ImageDescriptor d(PixelType::Short, 3, 3, 2);
	d.setSpacing({0.5, 0.5, 4.0}, true);
	auto frame = makeFrame(d);
	frame->mem()->setValue(-12, 2, 2, 1);
	frame->setMatrix(rotatedPose());
	auto copy = frame->clone();
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->descriptor(), frame->descriptor());
	EXPECT_EQ(copy->matrix(), frame->matrix());
	EXPECT_EQ(copy->mem()->value(2, 2, 1), -12.0);
	EXPECT_NE(copy->mem(), frame->mem());

	// GeometryOnly keeps size, type and spacing, but the pixels start at zero instead of being
	// copied.
	auto empty = frame->clone(SharedImage::GeometryOnly);
	EXPECT_EQ(empty->descriptor(), frame->descriptor());
	EXPECT_EQ(empty->mem()->range(), Eigen::Vector2d(0, 0));
}

TEST(SharedImage, SetSpacingChangesTheGeometry)
{
	auto frame = makeFrame(ImageDescriptor(PixelType::UByte, 3, 1, 1));
	frame->setSpacing({2.0, 1.0, 1.0}, true);
	EXPECT_TRUE(frame->descriptor().isMetric);
	// The centre of three pixels is index 1, so pixel 2 lies (2 − 1) · 2.0 = 2 from the origin.
	EXPECT_TRUE(frame->pixelToWorld({2, 0, 0}).isApprox(Eigen::Vector3d(2.0, 0, 0)));
}

TEST(SharedImageConcurrency, WorkerThreadsShareOneDownload)
{
	ImageDescriptor d(PixelType::Float, 64, 64, 4);
	auto gpu = std::make_unique<FakeGpu>(d);
	FakeGpu* fake = gpu.get();
	fake->texture.fill(2.0);
	SharedImage frame(std::move(gpu));

	constexpr int threads = 8;
	// Sized before the threads start, so that each one writes its own element and no lock is
	// needed.
	std::vector<std::shared_ptr<MemImage>> seen(threads);
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; ++t)
		workers.emplace_back([&, t] {
			seen[size_t(t)] = frame.sharedMem();
			(void)frame.mem();
			(void)frame.hasMem();
			(void)frame.descriptor();
		});
	for (auto& w : workers)
		w.join();
	// Eight threads may ask at once, yet only one may download; the others must end up with the
	// same image. The count is read after all threads have been joined.
	EXPECT_EQ(fake->downloads, 1);
	for (const auto& s : seen)
	{
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s, seen[0]);
	}
	// The last voxel holds the value too, so the download had reached the end of the image.
	EXPECT_EQ(seen[0]->value(63, 63, 3), 2.0);
}
