/*
 * Fills an image on the GPU, then reads it from a thread that has no OpenGL context of its own.
 */
#include "GlTestSupport.h"

#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/lib/image/SharedImage.h"

#include <thread>

using namespace Quorvane;

TEST(SharedImageGpuConcurrency, WorkerWithoutContextReadsWhatTheGpuWrote)
{
	ASSERT_TRUE(GL::Context::makeCurrent()) << "no headless OpenGL context";
	auto mem = std::shared_ptr<MemImage>(MemImage::zeros(ImageDescriptor(PixelType::Float, 4, 4, 2, 1)));
	SharedImage frame(mem);
	GlImage* gl = frame.gl();
	ASSERT_NE(gl, nullptr);
	GL::ImageProgram fill(GL::ShaderSource::fromText("out vec4 c;\nvoid main() { c = vec4(v_texCoord.x * 8.0); }"));
	ASSERT_TRUE(fill.compute(*gl));
	// Without this mark the worker could be handed the zeros still held in main memory.
	frame.setDirtyGl();

	std::shared_ptr<MemImage> seen;
	bool contextAfter = true;
	std::thread worker([&] {
		seen = frame.sharedMem();
		contextAfter = GL::hasCurrentContext();
	});
	worker.join();
	ASSERT_NE(seen, nullptr);
	EXPECT_FALSE(contextAfter) << "the worker's context is released after the download";
	// Column x has v_texCoord.x = (x + 0.5) / 4, and times 8 that is 2x + 1: 1, 3, 5, 7.
	for (int z = 0; z < 2; ++z)
		for (int x = 0; x < 4; ++x)
			EXPECT_EQ(seen->value(x, 3, z), 2 * x + 1);
}
