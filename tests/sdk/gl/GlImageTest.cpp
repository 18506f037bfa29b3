/*
 * Checks the passage of pixels between CPU images and textures, and the bookkeeping that tells
 * which copy of a frame is current. The GlImage tests upload a MemImage and compare what comes
 * back, by bytes, by converted values or as a shader samples it. The SharedImage tests follow a
 * frame through writes on either side: the writer marks its side dirty, the other side then counts
 * as absent, and the next access to it transfers the pixels. The mark has to come after the write
 * and before the other side is asked for.
 */
#include "GlTestSupport.h"

#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/SharedImage.h"

#include <cstring>
#include <limits>

using namespace Quorvane;
using Quorvane::Testing::GlTest;

namespace
{
	/// Values every texture format of the type holds exactly, extremes included.
	std::vector<double> representableValues(PixelType type)
	{
		// The list for Double holds values that a 32-bit float represents exactly, so a float
		// texture can return them bit for bit. 65504 is the largest finite half float, and
		// 16777216 is 2^24.
		switch (type)
		{
		case PixelType::Byte: return {-128, 127, 0, -1, 5};
		case PixelType::UByte: return {0, 255, 1, 128, 254};
		case PixelType::Short: return {-32768, 32767, 0, -1, 1000};
		case PixelType::UShort: return {0, 65535, 1, 32768, 12345};
		case PixelType::Int: return {-2147483648.0, 2147483647.0, 0, -1, 123456789};
		case PixelType::UInt: return {0, 4294967295.0, 1, 2147483648.0, 987654321};
		case PixelType::HFloat: return {0.5, -2, 1024, 65504, -0.125};
		case PixelType::Float: return {-1.5e30, 3.25, 0, std::numeric_limits<float>::min(), 16777216};
		case PixelType::Double: return {static_cast<float>(0.1), -1e20f, 7.75, 0, 1};
		default: return {};
		}
	}

	std::unique_ptr<MemImage> patterned(PixelType type, const Eigen::Vector3i& size, int channels)
	{
		auto image = MemImage::create(ImageDescriptor(type, size, channels));
		const std::vector<double> values = representableValues(type);
		// The i / 3 term shifts the sequence as it goes, so the five values come in the order 0,
		// 2, 4, 2, 4, 1 and mixed-up channels or rows show. The type must be one listed above: an
		// empty list would make this a modulo by zero.
		for (std::size_t i = 0; i < image->elementCount(); ++i)
			image->setValueAt(i, values[(i * 7 + i / 3) % values.size()]);
		return image;
	}

	/// The fractions a task showed, in order.
	class FractionsProgress : public Progress
	{
	public:
		void onTaskUpdated(Task* task) override { fractions.push_back(task->fraction()); }
		std::vector<double> fractions;
	};
}

using GlImageTest = GlTest;

TEST_F(GlImageTest, EveryElementTypeAndChannelCountRoundTripsExactlyIn3D)
{
	const PixelType types[] = {PixelType::Byte,	 PixelType::UByte, PixelType::Short,  PixelType::UShort, PixelType::Int,
							   PixelType::UInt,	 PixelType::Float, PixelType::Double, PixelType::HFloat};
	// Three different extents reveal swapped axes. The odd width gives rows of 5 bytes for
	// one-channel byte images, which do not fit OpenGL's default row alignment of 4, so wrong
	// pixel store settings would show.
	const Eigen::Vector3i size(5, 3, 4);
	for (PixelType type : types)
		for (int channels = 1; channels <= 4; ++channels)
		{
			SCOPED_TRACE(std::string(Utils::pixelTypeName(type)) + " x" + std::to_string(channels));
			auto source = patterned(type, size, channels);
			GlImage gpu(*source);
			ASSERT_TRUE(gpu.isValid());
			EXPECT_TRUE(gpu.texture().is3D());
			EXPECT_EQ(gpu.descriptor(), source->descriptor());
			auto back = gpu.download();
			ASSERT_NE(back, nullptr);
			ASSERT_EQ(back->byteSize(), source->byteSize());
			EXPECT_EQ(std::memcmp(back->pointer(), source->pointer(), source->byteSize()), 0);
			// Slice by slice, a quarter of the bar per slice, to the same bytes.
			auto sliced = MemImage::create(source->descriptor());
			FractionsProgress progress;
			ASSERT_TRUE(gpu.download(*sliced, &progress));
			EXPECT_EQ(std::memcmp(sliced->pointer(), source->pointer(), source->byteSize()), 0);
			// Four slices advance the bar by quarters, which are exact in binary and can be
			// compared with ==.
			EXPECT_EQ(progress.fractions, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
		}
}

TEST_F(GlImageTest, LabelFramesAreNormalisedSingleChannelBytes)
{
	ImageDescriptor desc(PixelType::UByte, 4, 1, 1, 1);
	auto labels = MemImage::create(desc);
	const unsigned char values[4] = {0, 1, 200, 255};
	std::memcpy(labels->pointer(), values, 4);
	GlImage gpu(*labels);
	// A normalised format is read through a plain sampler2D, as the shader below does; an integer
	// format would need usampler2D.
	EXPECT_EQ(gpu.internalFormat(), static_cast<unsigned int>(GL_R8));
	EXPECT_FALSE(gpu.texture().is3D());

	// Sampling gives value / 255, so label 200 arrives as about 0.784 and the factor 255 restores
	// it.
	GL::ImageProgram program(GL::ShaderSource::fromText(
		"uniform sampler2D u_labels;\nout vec4 c;\nvoid main() { c = vec4(texture(u_labels, v_texCoord.xy).r * 255.0); }"));
	// The target is a float texture because a normalised one would clamp the restored labels to 1.
	GL::Texture read(GL_R32F, {4, 1, 1});
	ASSERT_TRUE(program.enable());
	ASSERT_TRUE(program.setArgument("u_labels", gpu));
	ASSERT_TRUE(program.compute(read));
	program.disable();
	std::vector<float> seen(4);
	ASSERT_TRUE(read.download(GL_RED, GL_FLOAT, seen.data(), seen.size() * sizeof(float)));
	for (int i = 0; i < 4; ++i)
		EXPECT_NEAR(seen[i], values[i], 1e-4);
}

TEST_F(GlImageTest, DownloadConvertsRoundsAndClampsIntoOtherTypes)
{
	ImageDescriptor desc(PixelType::Float, 4, 1, 1, 1);
	auto source = MemImage::create(desc);
	const float values[4] = {-3.6f, 2.5f, 300.0f, 41.4f};
	std::memcpy(source->pointer(), values, sizeof(values));
	GlImage gpu(*source);
	auto bytes = MemImage::create(ImageDescriptor(PixelType::Byte, 4, 1, 1, 1));
	ASSERT_TRUE(gpu.download(*bytes));
	// −3.6 rounds to −4, the tie 2.5 goes to the even 2, and 300 is clamped to 127, the largest
	// signed byte.
	EXPECT_EQ((std::vector<double>{bytes->valueAt(0), bytes->valueAt(1), bytes->valueAt(2), bytes->valueAt(3)}),
			  (std::vector<double>{-4, 2, 127, 41}));

	// Types are converted, sizes are not: a width of 3 against 4 is refused in both directions.
	auto wrongSize = MemImage::create(ImageDescriptor(PixelType::Float, 3, 1, 1, 1));
	EXPECT_FALSE(gpu.download(*wrongSize));
	EXPECT_FALSE(gpu.update(*wrongSize));
}

TEST_F(GlImageTest, SwapTexIdExchangesOnlyLikeTextures)
{
	auto a = patterned(PixelType::Float, {2, 2, 1}, 1);
	auto b = MemImage::zeros(a->descriptor());
	GlImage first(*a), second(*b);
	const unsigned int firstId = first.texID();
	// After the exchange the second image owns the first one's texture and therefore reads back
	// its pixels. Textures of another size are refused further down, since an image's descriptor
	// would no longer fit its texture.
	ASSERT_TRUE(first.swapTexID(second));
	EXPECT_EQ(second.texID(), firstId);
	EXPECT_EQ(std::memcmp(second.download()->pointer(), a->pointer(), a->byteSize()), 0);

	GlImage other(*MemImage::zeros(ImageDescriptor(PixelType::Float, 3, 2, 1, 1)));
	EXPECT_FALSE(first.swapTexID(other));
}

using SharedImageGpu = GlTest;

TEST_F(SharedImageGpu, EachSideIsBroughtUpToDateFromTheNewerOne)
{
	auto mem = std::shared_ptr<MemImage>(MemImage::zeros(ImageDescriptor(PixelType::UByte, 3, 2, 1, 1)));
	SharedImage frame(mem);
	// The texture is made on demand, by the first gl().
	EXPECT_FALSE(frame.hasGl());
	GlImage* gl = frame.gl();
	ASSERT_NE(gl, nullptr);
	EXPECT_TRUE(frame.hasGl());

	// The GPU writes: the CPU side follows on demand.
	GL::ImageProgram fill(GL::ShaderSource::fromText("out vec4 c;\nvoid main() { c = vec4(9.0 / 255.0); }"));
	// Both corners of the box are inclusive, so it covers column x = 1 in rows 0 and 1, and (0, 0)
	// keeps its 0.
	ASSERT_TRUE(fill.compute(*gl, Eigen::AlignedBox3i(Eigen::Vector3i(1, 0, 0), Eigen::Vector3i(1, 1, 0))));
	// The shader wrote straight to the texture, so the frame has to be told. From here the CPU
	// copy is stale until mem() downloads it.
	frame.setDirtyGl();
	EXPECT_FALSE(frame.hasMem());
	MemImage* cpu = frame.mem();
	ASSERT_NE(cpu, nullptr);
	EXPECT_EQ(cpu->value(0, 0), 0);
	EXPECT_EQ(cpu->value(1, 0), 9);
	EXPECT_EQ(cpu->value(1, 1), 9);

	// The CPU writes: the same texture is refreshed by the next gl().
	cpu->setValue(77, 2, 1);
	frame.setDirtyMem();
	EXPECT_FALSE(frame.hasGl());
	// The GlImage object is kept and refilled, so pointers obtained earlier stay usable. The 9
	// survives the upload because mem() had brought it to the CPU side before 77 was written.
	EXPECT_EQ(frame.gl(), gl);
	auto back = gl->download();
	EXPECT_EQ(back->value(2, 1), 77);
	EXPECT_EQ(back->value(1, 0), 9);
}

TEST_F(SharedImageGpu, AFrameWithoutPixelsHasNoTexture)
{
	// A default descriptor describes no pixels, so gl() returns null and callers have to check for
	// it.
	SharedImage frame(ImageDescriptor{});
	EXPECT_EQ(frame.gl(), nullptr);
}

TEST_F(SharedImageGpu, GpuOnlyFrameDownloadsOnFirstCpuAccess)
{
	auto source = patterned(PixelType::Short, {3, 3, 2}, 2);
	// The frame takes ownership of the image and starts without a CPU copy; sharedMem() makes one
	// by downloading.
	SharedImage frame(std::make_unique<GlImage>(*source));
	EXPECT_TRUE(frame.hasGl());
	EXPECT_FALSE(frame.hasMem());
	auto mem = frame.sharedMem();
	ASSERT_NE(mem, nullptr);
	EXPECT_EQ(std::memcmp(mem->pointer(), source->pointer(), source->byteSize()), 0);
}
