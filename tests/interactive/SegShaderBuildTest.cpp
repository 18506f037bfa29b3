// Every fragment shader of the plug-in's repository builds with each define text its users give
// it (2D and 3D), with and without a mask include.
#include "PaintTestSupport.h"

#include "interactive/ThresholdTool.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"

using namespace Quorvane;

namespace
{
	using SegShaderBuild = Testing::PaintTest;

	struct Case
	{
		const char* name;
		// Chooses how the program is built: true pairs the fragment shader with the fixed-function
		// vertex shader in a plain `GL::Program`, false hands it to `GL::ImageProgram`.
		bool overlay;
		// One entry per variant; each is compiled twice, without and with the mask.
		std::vector<std::string> defines;
	};
}

TEST_F(SegShaderBuild, EveryShaderBuildsForTwoAndThreeDimensions)
{
	// Each text ends in a newline because a preprocessor directive runs to the end of its line,
	// and some cases append further defines to it.
	const std::string use2D = "#define USE_2D\n", slice3D = "#define SLICE3D\n";
	// The threshold tool reads 32-bit integer images, and the bits of float images, through
	// integer samplers.
	const auto wide = [](PixelType type, bool is3D)
	{ return Seg::ThresholdTool::imageDefines(ImageDescriptor(type, Eigen::Vector3i(4, 4, is3D ? 2 : 1)), is3D); };
	// The rows hold 25 define texts, so the loops below compile 50 programs. Where `wide` is
	// joined to a sampler define or to `slice3D`, both parts must speak of the same dimension.
	const Case cases[] = {
		{"QuorvaneSeg/LabelPainter.frag", false, {"", use2D}},
		{"QuorvaneSeg/LabelPainterThreshold.frag", false, {"", use2D}},
		{"QuorvaneSeg/LabelPainterDrawLine.frag", false, {""}},
		{"QuorvaneSeg/LabelPainterMerge.frag", false, {"", use2D}},
		{"ThresholdToolApply.frag",
		 false,
		 {GL::ImageProgram::genericSamplerDefine(false), GL::ImageProgram::genericSamplerDefine(true),
		  GL::ImageProgram::genericSamplerDefine(false) + wide(PixelType::Int, false),
		  GL::ImageProgram::genericSamplerDefine(true) + wide(PixelType::UInt, true),
		  GL::ImageProgram::genericSamplerDefine(false) + wide(PixelType::Float, false),
		  GL::ImageProgram::genericSamplerDefine(true) + wide(PixelType::Double, true)}},
		{"QuorvaneSeg/GlLabelRenderer.frag", true, {"", slice3D}},
		{"QuorvaneSeg/GlIsolineRenderer.frag", true, {"", slice3D}},
		{"QuorvaneSeg/ThresholdToolPreview.frag",
		 true,
		 {"", slice3D, wide(PixelType::UInt, false), slice3D + wide(PixelType::Int, true), wide(PixelType::Float, false),
		  slice3D + wide(PixelType::Float, true)}},
		{"QuorvaneSeg/WatershedToolPreview.frag", true, {"", slice3D}},
	};
	// Nothing is drawn, so the voxel values do not affect the result; the mask is needed for the
	// include it adds to the shader.
	auto maskImage = Testing::makeLabels({4, 4, 2}, Eigen::Vector3d::Ones(), [](int x, int, int) { return x > 1 ? 1 : 0; });
	auto mask = ExplicitMask::convert(*maskImage->get()->gl());
	ASSERT_TRUE(mask);
	for (const Case& c : cases)
		for (const std::string& defines : c.defines)
			for (const bool withMask : {false, true})
			{
				SCOPED_TRACE(std::string(c.name) + " " + defines + (withMask ? " with mask" : ""));
				std::unique_ptr<GL::Program> program;
				if (c.overlay)
				{
					program = std::make_unique<GL::Program>();
					// Compilation is put off in both branches, because the mask include has to be
					// added before the source is compiled.
					program->createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", c.name, defines, GL::CompileManually);
				}
				else
					program = std::make_unique<GL::ImageProgram>(c.name, defines, true, 0, GL::CompileManually);
				// Declared outside the `if` so that it still exists when the program compiles, and
				// fresh for each build.
				GlMask::Inclusion inclusion;
				if (withMask)
					GlMask::useInclude(*program, inclusion, mask.get(), "mask");
				// A failed build does not stop the loops, so one run reports every failing
				// combination under its trace.
				EXPECT_TRUE(program->compile());
			}
}
