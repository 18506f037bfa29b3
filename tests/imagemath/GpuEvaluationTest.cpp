// The GPU path on the headless context, against the CPU path on the same data: every expression
// shape on random unsigned 8-bit and float frames (exact for integer results, within float
// tolerance otherwise), reductions, and the cases where the GPU path declines.

#include "imagemath/ImageMath.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/ImageProgram.h"
#include "tests/sdk/gl/GlTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>

namespace Quorvane
{
	using namespace ImageMath;
	using Testing::GlTest;

	namespace
	{
		constexpr int width = 7, height = 5, slices = 9;

		/// The same random frame twice: one with a GPU copy, one on the CPU only.
		struct FramePair
		{
			std::shared_ptr<SharedImage> gpu;
			std::shared_ptr<SharedImage> cpu;
		};

		FramePair randomPair(PixelType type, unsigned seed, int channels = 1, double low = 0.0, double high = 255.0)
		{
			const ImageDescriptor descriptor(type, width, height, slices, channels);
			auto cpu = std::make_shared<SharedImage>(descriptor);
			std::mt19937 engine(seed);
			std::uniform_real_distribution<double> values(low, high);
			MemImage* mem = cpu->mem();
			for (size_t i = 0; i < mem->elementCount(); ++i)
				mem->setValueAt(i, Utils::isIntegralPixelType(type) ? std::floor(values(engine)) : values(engine));
			auto gpu = std::shared_ptr<SharedImage>(cpu->clone());
			EXPECT_TRUE(gpu->gl());
			EXPECT_TRUE(gpu->hasGl());
			return {gpu, cpu};
		}

		/// Runs `assign(frames)` once on the GPU frames and once on the CPU frames, checks that the
		/// GPU took its target, and compares the targets.
		void expectSameResults(const FramePair& target, const std::function<void(bool gpu)>& assign, double tolerance)
		{
			assign(true);
			EXPECT_FALSE(target.gpu->hasMem()) << "the GPU path did not run";
			assign(false);
			const MemImage* g = target.gpu->mem();
			const MemImage* c = target.cpu->mem();
			ASSERT_TRUE(g && c);
			for (size_t i = 0; i < c->elementCount(); ++i)
			{
				const double expected = c->valueAt(i);
				ASSERT_NEAR(g->valueAt(i), expected, tolerance * std::max(1.0, std::abs(expected))) << "element " << i;
			}
		}

		SharedImage& pick(const FramePair& pair, bool gpu) { return gpu ? *pair.gpu : *pair.cpu; }
	} // namespace

	class ImageMathGpu : public GlTest
	{
	};

	TEST_F(ImageMathGpu, DifferenceAndClampedDifference)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const bool exact = type == PixelType::UByte;
			const FramePair a = randomPair(type, 1), b = randomPair(type, 2), d = randomPair(type, 3);
			expectSameResults(
			    d,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(d, gpu));
				    target = Array<SharedImage>(pick(a, gpu)) - Array<SharedImage>(pick(b, gpu));
			    },
			    exact ? 0.0 : 1e-5);

			const FramePair m = randomPair(type, 4);
			expectSameResults(
			    m,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(m, gpu));
				    Array<SharedImage> r(pick(a, gpu)), c(pick(b, gpu));
				    target = cast<uint8_t>(ImageMath::max(cast<float>(r) - cast<float>(c), Scalar<float>(0.0f)));
			    },
			    exact ? 0.0 : 1.0); // float inputs: truncation may fall either side of a whole number
		}
	}

	TEST_F(ImageMathGpu, IntensityBandAndAccumulation)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const FramePair v = randomPair(type, 5), labels = randomPair(PixelType::UByte, 6);
			expectSameResults(
			    labels,
			    [&](bool gpu)
			    {
				    Array<SharedImage, uint8_t> out(pick(labels, gpu));
				    if (type == PixelType::UByte)
				    {
					    Array<SharedImage, uint8_t> in(pick(v, gpu));
					    out = Scalar<int>(7) + Scalar<int>(3) * cast<int>((in > 40.5) && (in < 180.5));
					    out += Scalar<int>(100) * cast<int>((in > 90.5) && (in < 120.5));
				    }
				    else
				    {
					    Array<SharedImage, float> in(pick(v, gpu));
					    out = Scalar<int>(7) + Scalar<int>(3) * cast<int>((in > 40.5) && (in < 180.5));
					    out += Scalar<int>(100) * cast<int>((in > 90.5) && (in < 120.5));
				    }
			    },
			    0.0);
		}
	}

	TEST_F(ImageMathGpu, InPlaceProductWithStreamedChannels)
	{
		for (PixelType type : {PixelType::UByte, PixelType::Float})
		{
			const FramePair colour = randomPair(type, 7, 4), mask = randomPair(PixelType::UByte, 8, 1, 0.0, 2.0);
			expectSameResults(
			    colour,
			    [&](bool gpu)
			    {
				    Array<SharedImage> target(pick(colour, gpu));
				    target *= Array<SharedImage, uint8_t>(pick(mask, gpu)).streamChannels(4);
			    },
			    type == PixelType::UByte ? 0.0 : 1e-6);
		}
	}

	TEST_F(ImageMathGpu, ChannelNodesAndCoordinates)
	{
		const FramePair colour = randomPair(PixelType::Float, 9, 3, -50.0, 50.0);
		const FramePair out = randomPair(PixelType::Float, 10);
		expectSameResults(
		    out,
		    [&](bool gpu)
		    {
			    Array<SharedImage> S(pick(colour, gpu));
			    const auto L = internal::ChannelReductionTpl(S, ImgOps::length()).streamChannels(3) / 1.7320508075688772;
			    const auto C = (L - S).abs().channelSum();
			    const auto G = makeCoordinates(pick(colour, gpu), CoordinateType::Pixel);
			    Array<SharedImage> target(pick(out, gpu));
			    target = (C > 40.0) * (internal::ChannelSwizzleViewTpl(G, {0}) + internal::ChannelSwizzleViewTpl(G, {2})) +
			             internal::ChannelSwizzleViewTpl(S, {2});
		    },
		    1e-5);
	}

	// Integer casts on the GPU truncate into a saturated int and keep the low bits as the CPU
	// does; the results land in a float frame.
	TEST_F(ImageMathGpu, IntegerCastsSaturateLikeTheCpu)
	{
		const double nan = std::numeric_limits<double>::quiet_NaN();
		const std::array<double, 8> values = {1e10, -1e10, 2.7, -2.7, 200.0, 40000.0, 70000.0, nan};
		const auto floatFrame = [](const std::array<double, 8>& content)
		{
			SharedImage cpu(ImageDescriptor(PixelType::Float, 8, 1, 1, 1));
			for (size_t i = 0; i < content.size(); ++i)
				cpu.mem()->setValueAt(i, content[i]);
			auto gpu = std::shared_ptr<SharedImage>(cpu.clone());
			EXPECT_TRUE(gpu->gl());
			return gpu;
		};
		const auto source = floatFrame(values);
		struct Case
		{
			const char* name;
			std::function<void(Array<SharedImage, float>&, const Array<SharedImage, float>&)> assign;
			std::array<double, 8> expected;
		};
		const Case cases[] = {
		    {"int", [](auto& t, const auto& v) { t = cast<int>(v); },
		     {2147483647.0, -2147483648.0, 2, -2, 200, 40000, 70000, 0}},
		    {"uint8", [](auto& t, const auto& v) { t = cast<uint8_t>(v); }, {255, 0, 2, 254, 200, 64, 112, 0}},
		    {"int8", [](auto& t, const auto& v) { t = cast<int8_t>(v); }, {-1, 0, 2, -2, -56, 64, 112, 0}},
		    {"uint16", [](auto& t, const auto& v) { t = cast<uint16_t>(v); }, {65535, 0, 2, 65534, 200, 40000, 4464, 0}},
		    {"int16", [](auto& t, const auto& v) { t = cast<int16_t>(v); }, {-1, 0, 2, -2, 200, -25536, 4464, 0}},
		    {"uint32", [](auto& t, const auto& v) { t = cast<uint32_t>(v); },
		     {4294967295.0, 0, 2, 0, 200, 40000, 70000, 0}},
		};
		for (const Case& c : cases)
		{
			const auto out = floatFrame({});
			// Leaves of a declared element type: one typed loop per cast.
			Array<SharedImage, float> target(*out);
			c.assign(target, Array<SharedImage, float>(*source));
			EXPECT_FALSE(out->hasMem()) << c.name << ": the GPU path did not run";
			for (size_t i = 0; i < values.size(); ++i)
				EXPECT_EQ(out->mem()->valueAt(i), double(float(c.expected[i]))) << c.name << ", value " << values[i];
		}
	}

	TEST_F(ImageMathGpu, ReductionsAgreeWithTheCpu)
	{
		const FramePair colour = randomPair(PixelType::Float, 11, 2, -50.0, 50.0);
		const auto reduce = [&](bool gpu, std::vector<Eigen::Vector4i>* positions)
		{
			Array<SharedImage> leaf(pick(colour, gpu));
			return (leaf * Scalar<float>(2.0f)).max(positions);
		};
		std::vector<Eigen::Vector4i> gpuPositions, cpuPositions;
		const Eigen::VectorXd onGpu = reduce(true, &gpuPositions);
		const Eigen::VectorXd onCpu = reduce(false, &cpuPositions);
		ASSERT_EQ(onGpu.size(), 2);
		EXPECT_NEAR(onGpu[0], onCpu[0], 1e-4);
		EXPECT_NEAR(onGpu[1], onCpu[1], 1e-4);
		EXPECT_EQ(gpuPositions, cpuPositions);
		EXPECT_EQ(reduce(true, nullptr), onGpu);
	}

	TEST_F(ImageMathGpu, ProgramThatDoesNotBuildFallsBackToTheCpu)
	{
		const FramePair a = randomPair(PixelType::Float, 12), out = randomPair(PixelType::Float, 13);
		Array<SharedImage> target(*out.gpu);
		Log::Capture log(Log::Error);
		// GLSL has no max(float, vec4): the program does not compile.
		target = ImageMath::max(Scalar<float>(100.0f), Array<SharedImage>(*a.gpu));
		EXPECT_TRUE(out.gpu->hasMem());
		EXPECT_FALSE(out.gpu->hasGl());
		for (size_t i = 0; i < out.gpu->mem()->elementCount(); ++i)
			ASSERT_EQ(out.gpu->mem()->valueAt(i), std::max(100.0, a.cpu->mem()->valueAt(i)));
	}

	TEST_F(ImageMathGpu, DeclinesWithoutContextOrGpuCopyOrForCpuOnlyTypes)
	{
		const FramePair a = randomPair(PixelType::Float, 14), out = randomPair(PixelType::Float, 15);
		Array<SharedImage> target(*out.gpu);
		const auto expression = Array<SharedImage>(*a.gpu) * Scalar<float>(2.0f);
		bool onWorker = true;
		std::thread([&] { onWorker = target.assignGl(expression); }).join();
		EXPECT_FALSE(onWorker);

		Array<SharedImage> cpuTarget(*out.cpu); // no GPU copy, expression optional on the GPU
		EXPECT_FALSE(cpuTarget.assignGl(expression));

		auto ints = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Int, width, height, slices, 1));
		ASSERT_TRUE(ints->gl());
		Array<SharedImage> intTarget(*ints);
		EXPECT_FALSE(intTarget.assignGl(expression));

		EXPECT_TRUE(target.assignGl(expression));
		EXPECT_EQ(out.gpu->mem()->valueAt(3), float(2.0 * a.cpu->mem()->valueAt(3)));
	}

	TEST_F(ImageMathGpu, ConstantsSetTheirUniformUnderTheExchangedLeadingPrefix)
	{
		GL::ImageProgram program(GL::ShaderSource::fromText(
		    "uniform float tscalard0;\nuniform int tscalari0;\nout vec4 o;\n"
		    "void main() { o = vec4(tscalard0 + float(tscalari0)); }\n"));
		ASSERT_TRUE(program.isValid());
		const Scalar<double> d(2.5);
		const Scalar<int> i(3);
		internal::TaggingMap tags;
		internal::CounterMap counters;
		d.tagAndAssignNames(tags, counters, "s");
		i.tagAndAssignNames(tags, counters, "s");
		EXPECT_EQ(d.uniformName(), "sscalard0");
		ASSERT_TRUE(program.enable());
		EXPECT_TRUE(d.setArguments(program, {}, "t"));
		EXPECT_TRUE(i.setArguments(program, {}, "t"));
		float value = 0.0f;
		int integer = 0;
		glGetUniformfv(program.id(), glGetUniformLocation(program.id(), "tscalard0"), &value);
		glGetUniformiv(program.id(), glGetUniformLocation(program.id(), "tscalari0"), &integer);
		EXPECT_EQ(value, 2.5f);
		EXPECT_EQ(integer, 3);
		program.disable();
	}
} // namespace Quorvane
