/*
 * Checks textures, samplers, vertex buffers and the fixed-function pipeline by reading their
 * contents back from OpenGL. The texture tests clear or sample small textures and compare the
 * bytes or floats. The buffer tests look first at how spans are laid out in memory, then draw such
 * a buffer into a framebuffer and check which pixels it covers.
 */
#include "GlTestSupport.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"

#include <array>
#include <cstdint>
#include <cstring>

using namespace Quorvane;
using Quorvane::Testing::GlTest;

using GlTexture = GlTest;

TEST_F(GlTexture, ClearPicksThePixelFormatFromTheInternalFormat)
{
	// OpenGL accepts only an _INTEGER pixel format for integer textures, and depth and stencil
	// need formats of their own. Colour formats map to four components even when the texture has
	// one, as GL_R8UI and GL_R32F show.
	const std::pair<GLenum, GLenum> table[] = {
		{GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT}, {GL_STENCIL_INDEX8, GL_STENCIL_INDEX},
		{GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL},	{GL_R8UI, GL_RGBA_INTEGER},
		{GL_RGBA16I, GL_RGBA_INTEGER},				{GL_RGBA8, GL_RGBA},
		{GL_R32F, GL_RGBA},
	};
	for (auto [internal, format] : table)
	{
		GL::Texture texture(internal, {2, 2, 1});
		EXPECT_EQ(texture.clearFormat(), format) << internal;
	}
}

TEST_F(GlTexture, ClearFillsNormalisedAndIntegerTexturesWithTheBytes)
{
	GL::Texture rgba(GL_RGBA8, {3, 2, 2});
	rgba.clear(Eigen::Matrix<unsigned char, 4, 1>(1, 128, 254, 255));
	std::vector<std::uint8_t> bytes(3 * 2 * 2 * 4);
	ASSERT_TRUE(rgba.download(GL_RGBA, GL_UNSIGNED_BYTE, bytes.data(), bytes.size()));
	for (std::size_t i = 0; i < bytes.size(); i += 4)
		ASSERT_EQ((std::array<int, 4>{bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]}),
				  (std::array<int, 4>{1, 128, 254, 255}));

	GL::Texture integer(GL_R8UI, {5, 1, 1});
	// The texture has a red channel only, so of the four values just 200 is kept.
	integer.clear(Eigen::Matrix<unsigned char, 4, 1>(200, 0, 0, 0));
	std::vector<std::uint8_t> values(5);
	ASSERT_TRUE(integer.download(GL_RED_INTEGER, GL_UNSIGNED_BYTE, values.data(), values.size()));
	EXPECT_EQ(values, std::vector<std::uint8_t>(5, 200));

	// A buffer too small to hold the texture is refused.
	std::vector<std::uint8_t> small(4);
	// Five one-byte texels need 5 bytes and only 4 are offered.
	EXPECT_FALSE(integer.download(GL_RED_INTEGER, GL_UNSIGNED_BYTE, small.data(), small.size()));
}

TEST_F(GlTexture, SamplerFilterAndBorderDecideWhatIsRead)
{
	// A 2×1 texture read between and beyond its two texels.
	GL::Texture input(GL_R32F, {2, 1, 1});
	const float texels[2] = {0.0f, 1.0f};
	input.upload(GL_RED, GL_FLOAT, texels);
	// Texel centres lie at 0.25 and 0.75, so x = 0.5 reads halfway between the two and x = 1.5
	// reads outside the texture.
	GL::ImageProgram program(GL::ShaderSource::fromText(R"(
uniform sampler2D u_input;
out vec4 fragColor;
void main() { fragColor = vec4(texture(u_input, vec2(0.5, 0.5)).r, texture(u_input, vec2(1.5, 0.5)).r, 0, 0); }
)"));
	struct Case
	{
		unsigned int filter, wrap;
		float middle, beyond;
	};
	// Going from 9728 to 9729 changes the middle from 1 to 0.5, the mean of both texels. Going
	// from 33071 to 33069 changes the outside from the last texel's 1 to the sampler's border
	// value 0.75.
	for (Case c : {Case{9728, 33071, 1.0f, 1.0f}, Case{9729, 33071, 0.5f, 1.0f}, Case{9728, 33069, 1.0f, 0.75f}})
	{
		GL::Sampler sampler(c.filter, c.wrap, Eigen::Vector4f::Constant(0.75f));
		GL::Texture output(GL_RG32F, {1, 1, 1});
		ASSERT_TRUE(program.enable());
		ASSERT_TRUE(program.setArgument("u_input", input, sampler));
		ASSERT_TRUE(program.compute(output));
		// The sampler and the output end with this pass, so nothing may stay bound for the next
		// one.
		program.unbindImages();
		const auto v = Testing::readRgbaFloat(output);
		EXPECT_EQ(v[0], c.middle) << c.filter << " " << c.wrap;
		EXPECT_EQ(v[1], c.beyond) << c.filter << " " << c.wrap;
	}
}

using GlVertexBuffer = GlTest;

TEST_F(GlVertexBuffer, EmptySpansUploadNothingButKeepTheirAttribute)
{
	const std::vector<Eigen::Vector3d> positions = {{0, 0, 0}, {1, 0, 0}};
	const std::vector<Eigen::Vector3d> none;
	const std::vector<float> values = {2.5f, -1.0f};
	GL::VertexBuffer buffer;
	buffer.setDataFrom(positions, none, values);
	ASSERT_EQ(buffer.attributes().size(), 3u);
	// Two positions of three doubles and two floats: 48 + 8 = 56 bytes, with nothing for the empty
	// span.
	EXPECT_EQ(buffer.byteSize(), 2 * 24u + 2 * 4u);
	const auto& a = buffer.attributes();
	EXPECT_TRUE(a[0].present);
	EXPECT_EQ(a[0].componentCount, 3);
	EXPECT_EQ(a[0].type, GL_DOUBLE);
	EXPECT_EQ(a[0].elementSize, 24);
	// The empty span still takes index 1, so the floats stay attribute 2 instead of moving up.
	EXPECT_FALSE(a[1].present);
	EXPECT_EQ(a[1].elementCount, 0);
	EXPECT_EQ(a[2].type, GL_FLOAT);
	EXPECT_EQ(a[2].elementSize, 4);
	EXPECT_EQ(a[2].componentCount, 1);

	// The spans lie back to back: the floats right after the doubles.
	std::vector<unsigned char> stored(buffer.byteSize());
	glGetNamedBufferSubData(buffer.id(), 0, static_cast<GLsizeiptr>(stored.size()), stored.data());
	double second[3];
	float floats[2];
	// Offset 24 skips the first position; offset 48 is the end of both.
	std::memcpy(second, stored.data() + 24, sizeof(second));
	std::memcpy(floats, stored.data() + 48, sizeof(floats));
	EXPECT_EQ(second[0], 1.0);
	EXPECT_EQ(floats[0], 2.5f);
	EXPECT_EQ(floats[1], -1.0f);
}

TEST_F(GlVertexBuffer, FixedFunctionPipelineDrawsAColouredQuadWhereTheMatricesPutIt)
{
	GL::Texture target(GL_RGBA8, {8, 8, 1});
	target.clear(Eigen::Matrix<unsigned char, 4, 1>(0, 0, 0, 0));
	GL::Framebuffer framebuffer;
	ASSERT_TRUE(framebuffer.attach(target));

	// A unit square at the origin, moved by the model matrix into the right half of clip space.
	const std::vector<Eigen::Vector3f> square = {{0, -1, 0}, {1, -1, 0}, {0, 1, 0}, {1, 1, 0}};
	GL::VertexBuffer buffer;
	buffer.setDataFrom(square, square, std::vector<float>{});
	GL::FixedFunctionPipeline* pipeline = GL::InstanceManager<GL::FixedFunctionPipeline>::lookup();
	ASSERT_NE(pipeline, nullptr);
	// A second lookup must return the same instance and not build another.
	EXPECT_EQ(pipeline, GL::InstanceManager<GL::FixedFunctionPipeline>::lookup());
	{
		// Lives in its own block, so the earlier state is back before the binding is queried
		// below.
		GL::StateGuard guard;
		ASSERT_TRUE(framebuffer.bind());
		glViewport(0, 0, 8, 8);
		Eigen::Matrix4d model = Eigen::Matrix4d::Identity();
		// Halving y leaves -0.5 to 0.5, rows 2 to 5 of 8, while x from 0 to 1 fills columns 4 to
		// 7.
		model(1, 1) = 0.5; // the lower and upper quarter stay empty
		ASSERT_TRUE(pipeline->enable(Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity(), model,
									 Eigen::Vector4f(1.0f, 0.0f, 0.0f, 1.0f), 2.0f));
		buffer.draw(GL_TRIANGLE_STRIP);
		pipeline->disable();
	}
	GLint bound = -1;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
	EXPECT_EQ(bound, 0) << "the state guard restores the framebuffer";

	std::vector<std::uint8_t> pixels(8 * 8 * 4);
	ASSERT_TRUE(target.download(GL_RGBA, GL_UNSIGNED_BYTE, pixels.data(), pixels.size()));
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 8; ++x)
		{
			const bool inside = x >= 4 && y >= 2 && y < 6;
			// Only the red byte of each four-byte pixel is compared.
			EXPECT_EQ(pixels[(y * 8 + x) * 4], inside ? 255 : 0) << x << "," << y;
		}
}
