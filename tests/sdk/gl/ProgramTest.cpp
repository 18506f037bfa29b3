/*
 * Builds shader programs in a real OpenGL context and checks what they refuse and what they draw.
 * One test feeds broken sources to GL::Program and reads the captured log. The others draw with
 * GL::ImageProgram into float textures and compare the values read back, so uniforms, regions,
 * defines and samplers are judged by pixels. Tests that set uniforms enable the program first,
 * then set them, then compute.
 */
#include "GlTestSupport.h"

#include "sdk/core/Log.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/Program.h"

#include <Eigen/Core>

using namespace Quorvane;
using Quorvane::Testing::GlTest;
using Quorvane::Testing::readRgbaFloat;

namespace
{
	// Makes a quad from the vertex index alone, without a vertex buffer: indices 0 to 3 give
	// (-1,-1), (1,-1), (-1,1) and (1,1). Its output v_position is a vec2, which the interface
	// mismatch case contradicts with a vec3.
	const char* passVertex = R"(
out vec2 v_position;
void main()
{
	vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1) * 2.0 - 1.0;
	v_position = p;
	gl_Position = vec4(p, 0.0, 1.0);
})";
}

using ProgramFailure = GlTest;

TEST_F(ProgramFailure, BrokenStagesAreReportedWithTheShaderLogAndLeaveTheProgramUnusable)
{
	struct Case
	{
		const char* what;
		GL::ShaderSource vertex;
		GL::ShaderSource fragment;
		const char* message;
	};
	const Case cases[] = {
		{"syntax error", GL::ShaderSource::fromText(passVertex),
		 GL::ShaderSource::fromText("out vec4 c;\nvoid main() { c = vec4(1.0) +; }"), "Cannot compile the fragment stage"},
		{"undeclared name", GL::ShaderSource::fromText("void main() { gl_Position = undeclared; }"),
		 GL::ShaderSource::fromText("out vec4 c;\nvoid main() { c = vec4(1.0); }"), "Cannot compile the vertex stage"},
		{"interface mismatch", GL::ShaderSource::fromText(passVertex),
		 GL::ShaderSource::fromText("in vec3 v_position;\nout vec4 c;\nvoid main() { c = vec4(v_position, 1.0); }"),
		 "Cannot link the program"},
		{"missing resource", GL::ShaderSource("QuorvaneGL/NoSuchStage.frag"), GL::ShaderSource("QuorvaneGL/NoSuchStage.frag"),
		 "Cannot find the shader resource \"QuorvaneGL/NoSuchStage.frag\""},
		{"missing include", GL::ShaderSource::fromText(passVertex),
		 GL::ShaderSource::fromText("#include \"NoSuchInclude.glsl\"\nout vec4 c;\nvoid main() { c = vec4(1.0); }"),
		 "Cannot find the include 'NoSuchInclude.glsl'"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		Log::Capture capture;
		GL::Program program;
		EXPECT_FALSE(program.createVertexFragment(c.vertex, c.fragment));
		// A failed build has to stay visible to a caller who ignores the return value: the program
		// is invalid, cannot be enabled and takes no arguments.
		EXPECT_FALSE(program.isValid());
		EXPECT_FALSE(program.enable());
		EXPECT_FALSE(program.setArgument("c", 1.0f));
		EXPECT_TRUE(capture.contains(c.message, Log::Error));
	}
	// The compiler's own log is part of the message.
	Log::Capture capture;
	GL::Program program;
	program.createVertexFragment(GL::ShaderSource::fromText(passVertex),
								 GL::ShaderSource::fromText("out vec4 c;\nvoid main() { c = vec4(1.0) +; }"));
	// Heading and compiler log must arrive as one message; the assertion also guards the access to
	// element 0 below.
	ASSERT_EQ(capture.messages().size(), 1u);
	// The wording of the log depends on the driver, so the check only asks for more text than the
	// heading alone.
	EXPECT_GT(capture.messages()[0].text.size(), std::string("Cannot compile the fragment stage <source text>:\n").size());
}

using ImageProgramRender = GlTest;

TEST_F(ImageProgramRender, UniformsOfEveryKindReachTheShaderExactly)
{
	// Each pixel column shows a different group of uniforms, so one draw checks them all. Reading
	// u_preserveLabels[7], the last element, shows that the array is filled to its end.
	GL::ImageProgram program(GL::ShaderSource::fromText(R"(
uniform float u_float;
uniform int u_int;
uniform bool u_bool;
uniform vec3 u_vec3;
uniform vec4 u_vec4;
uniform ivec3 u_ivec3;
uniform mat4 u_matrix;
uniform uint u_preserveLabels[8];
uniform int u_ints[3];
out vec4 fragColor;
void main()
{
	int x = int(gl_FragCoord.x);
	if (x == 0)
		fragColor = vec4(u_float, float(u_int), u_bool ? 1.0 : 0.0, float(u_preserveLabels[7]));
	else if (x == 1)
		fragColor = vec4(u_vec3, float(u_preserveLabels[0] + u_preserveLabels[3]));
	else if (x == 2)
		fragColor = u_matrix * u_vec4 + vec4(u_ivec3, 0.0);
	else
		fragColor = vec4(u_ints[0], u_ints[1], u_ints[2], v_texCoord.y);
})"));
	ASSERT_TRUE(program.isValid());
	GL::Texture target(GL_RGBA32F, {4, 2, 1});
	ASSERT_TRUE(program.enable());

	Eigen::Matrix4d matrix = Eigen::Vector4d(2, 3, 4, 5).asDiagonal();
	// The ones above the diagonal make the matrix unsymmetric, so a transposed upload shows: x is
	// 2·1 + 1·1, plus 1 from u_ivec3, which gives the expected 4, while the transpose would give
	// 3.
	matrix.col(3).head<3>().setOnes();
	EXPECT_TRUE(program.setArgument("u_float", 0.25));
	EXPECT_TRUE(program.setArgument("u_int", -7));
	EXPECT_TRUE(program.setArgument("u_bool", true));
	EXPECT_TRUE(program.setArgument("u_vec3", Eigen::Vector3d(1.5, 2.5, -3)));
	EXPECT_TRUE(program.setArgument("u_vec4", Eigen::Vector4f(1, 2, 3, 1)));
	EXPECT_TRUE(program.setArgument("u_ivec3", Eigen::Vector3i(1, -2, 3)));
	EXPECT_TRUE(program.setArgument("u_matrix", matrix));
	EXPECT_TRUE(program.setArgument("u_preserveLabels", std::vector<std::uint32_t>{10, 0, 0, 20, 0, 0, 0, 123456}));
	EXPECT_TRUE(program.setArgument("u_ints", std::vector<int>{-1, 0, 65536}));
	// Unknown names and values of the wrong shape are refused, not guessed at.
	EXPECT_FALSE(program.setArgument("u_notThere", 1));
	// A refused call must leave the earlier value in place: column 1 still reads 1.5, 2.5, -3 and
	// 10 + 20 = 30 below.
	EXPECT_FALSE(program.setArgument("u_vec3", Eigen::Vector4f(1, 2, 3, 4)));
	EXPECT_FALSE(program.setArgument("u_preserveLabels", std::vector<std::uint32_t>(9, 1)));
	ASSERT_TRUE(program.compute(target));

	const std::vector<float> v = readRgbaFloat(target);
	for (int y = 0; y < 2; ++y)
	{
		const float* row = v.data() + y * 16;
		EXPECT_EQ(std::vector<float>(row, row + 4), (std::vector<float>{0.25f, -7, 1, 123456}));
		EXPECT_EQ(std::vector<float>(row + 4, row + 8), (std::vector<float>{1.5f, 2.5f, -3, 30}));
		EXPECT_EQ(std::vector<float>(row + 8, row + 12), (std::vector<float>{4, 5, 16, 5}));
		EXPECT_EQ(std::vector<float>(row + 12, row + 15), (std::vector<float>{-1, 0, 65536}));
		// Pixel centres lie at half steps, so v_texCoord.y is 0.25 in row 0 and 0.75 in row 1. It
		// is interpolated, hence the tolerance.
		EXPECT_NEAR(row[15], (y + 0.5) / 2.0, 1e-6);
	}
}

TEST_F(ImageProgramRender, RegionLimitsTheWrittenVoxelsOfA3DTarget)
{
	// Every voxel written receives its own indices: texture coordinates count in pixels here, with
	// centres at .5, so floor turns 1.5 into index 1.
	GL::ImageProgram program(GL::ShaderSource::fromText(
		"out vec4 fragColor;\nvoid main() { fragColor = vec4(floor(v_texCoord), float(u_slice)); }"), "", true,
							 GL::ImageProgram::PixelTexCoords);
	GL::Texture target(GL_RGBA32F, {5, 4, 3});
	// Both corners belong to the box, so it covers 3 × 2 × 2 = 12 of the 60 voxels.
	const Eigen::AlignedBox3i region(Eigen::Vector3i(1, 2, 1), Eigen::Vector3i(3, 3, 2));

	for (bool clear : {false, true})
	{
		SCOPED_TRACE(clear ? "clearing" : "keeping");
		// The shader never writes -1 and clearing writes 0, so a -1 read back marks a voxel that
		// compute left untouched.
		target.clear(Eigen::Vector4f(-1, -1, -1, -1));
		program.setClearOutputEnabled(clear);
		ASSERT_TRUE(program.compute(target, region));
		const std::vector<float> v = readRgbaFloat(target);
		for (int z = 0; z < 3; ++z)
			for (int y = 0; y < 4; ++y)
				for (int x = 0; x < 5; ++x)
				{
					const float* p = v.data() + ((z * 4 + y) * 5 + x) * 4;
					const bool inside = region.contains(Eigen::Vector3i(x, y, z));
					const float outside = clear ? 0.0f : -1.0f;
					const Eigen::Vector4f expected =
						inside ? Eigen::Vector4f(x, y, z, z) : Eigen::Vector4f::Constant(outside);
					ASSERT_EQ(Eigen::Vector4f(p[0], p[1], p[2], p[3]), expected) << x << "," << y << "," << z;
				}
	}

	Log::Capture capture;
	EXPECT_FALSE(program.compute(target, Eigen::AlignedBox3i(Eigen::Vector3i(7, 0, 0), Eigen::Vector3i(9, 1, 0))));
	EXPECT_TRUE(capture.contains("outside the target", Log::Warning));
}

TEST_F(ImageProgramRender, ReplacedDefinesRebuildTheProgram)
{
	GL::ImageProgram program(GL::ShaderSource::fromText("out vec4 fragColor;\nvoid main() { fragColor = vec4(VALUE); }"),
							 "#define VALUE 0.25");
	GL::Texture target(GL_R32F, {2, 2, 1});
	// The first round repeats the text given to the constructor, the second changes it and ends it
	// with a newline. The test never calls enable itself, so compute has to bring the rebuilt
	// program into use.
	for (auto [defines, expected] : {std::pair{"#define VALUE 0.25", 0.25f}, std::pair{"#define VALUE 0.75\n", 0.75f}})
	{
		ASSERT_TRUE(program.setDefines(defines, GL::CompileOnEnable));
		ASSERT_TRUE(program.compute(target));
		EXPECT_EQ(readRgbaFloat(target)[0], expected);
	}
	EXPECT_EQ(program.defines(), "#define VALUE 0.75\n");
}

TEST_F(ImageProgramRender, GenericSamplerDefineReadsTwoAndThreeDimensionalInputs)
{
	const char* fragment = R"(
uniform GENERIC_SAMPLER u_input;
out vec4 fragColor;
void main() { fragColor = texture(u_input, GENERIC_COORD(v_texCoord)); }
)";
	for (bool is3D : {false, true})
	{
		SCOPED_TRACE(is3D ? "3D" : "2D");
		const Eigen::Vector3i size(3, 2, is3D ? 2 : 1);
		std::vector<float> values(static_cast<std::size_t>(size.prod()));
		for (std::size_t i = 0; i < values.size(); ++i)
			values[i] = static_cast<float>(i) * 1.5f;
		GL::Texture input(GL_R32F, size);
		input.upload(GL_RED, GL_FLOAT, values.data());
		GL::Texture output(GL_R32F, size);
		GL::ImageProgram program(GL::ShaderSource::fromText(fragment), GL::ImageProgram::genericSamplerDefine(is3D));
		ASSERT_TRUE(program.enable());
		ASSERT_TRUE(program.setArgument("u_input", input));
		// Output and input have the same size, so each pixel samples the centre of its own texel
		// and the copy must be exact.
		ASSERT_TRUE(program.compute(output));
		program.disable();
		std::vector<float> read(values.size());
		ASSERT_TRUE(output.download(GL_RED, GL_FLOAT, read.data(), read.size() * sizeof(float)));
		EXPECT_EQ(read, values);
	}
}
